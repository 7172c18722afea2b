/*
 * Turns file lists into decisions: check_files refuses a list whose entries could not stand side
 * by side in one folder, diff compares a manifest with the local list to find what to fetch and
 * what to delete, and the helpers index, filter or mark lists. The functions share no state and
 * work on the given lists alone, without looking at the disk. Paths are compared as exact text,
 * except in check_files, which first turns backslashes into slashes.
 */
#include "engine/manifest.hpp"

#include <limits>

#include "core/error.hpp"
#include "core/names.hpp"

namespace vzl::engine::manifest {
namespace {

[[noreturn]] void refuse(const std::string& why) { throw Error("invalid manifest: " + why); }

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

// The path with "/" for every separator; refused when a component is empty
// or "." (a trailing slash is an empty last component). An absolute path is
// left as it is.
std::string plain_form(const std::string& path) {
  std::string text = path;
  for (char& c : text)
    if (c == '\\') c = '/';
  if (text.starts_with('/')) return text;  // absolute: the safe join refuses it
  std::size_t start = 0;
  // Runs once more at start == size, so "a/" yields an empty last component; the empty path is
  // refused the same way.
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view part(text.data() + start, end - start);
    if (part.empty() || part == ".") refuse(quoted(path) + " is not a plain relative path");
    start = end + 1;
  }
  return text;
}

}  // namespace

void check_files(const std::vector<FileEntry>& files) {
  // Keyed by the plain form, with pointers into `files` so that errors can quote the path as
  // listed.
  std::unordered_map<std::string, const FileEntry*> by_form;
  std::uint64_t total = 0;
  for (const auto& f : files) {
    const std::string form = plain_form(f.path);
    if (form == core::kMarkerFile || form == core::kStateFile)
      refuse(quoted(f.path) + " is a file of the launcher's own");
    if (!by_form.emplace(form, &f).second) refuse(quoted(f.path) + " is listed twice");
    // Compares with the room left, since the sum itself would wrap around unnoticed.
    if (f.size > std::numeric_limits<std::uint64_t>::max() - total)
      refuse("the sizes add up past 2^64 at " + quoted(f.path));
    total += f.size;
  }
  // A second pass, because the conflicting entry may come later in the list. The map has no order,
  // so which of several conflicts is named is not fixed.
  for (const auto& [form, f] : by_form) {
    // Looks up every parent: for "a/b/c", first "a" and then "a/b".
    for (std::size_t slash = form.find('/'); slash != std::string::npos; slash = form.find('/', slash + 1))
      if (by_form.count(form.substr(0, slash))) refuse(quoted(form.substr(0, slash)) + " is both a file and a folder");
    // "X.delta.part" matches both suffixes and is tested against "X.delta" as well as "X".
    for (const char* suffix : {".part", ".delta.part"}) {
      const std::string_view s(suffix);
      if (form.size() > s.size() && form.ends_with(s)) {
        auto other = by_form.find(form.substr(0, form.size() - s.size()));
        if (other != by_form.end())
          refuse(quoted(f->path) + " is the partial download of " + quoted(other->second->path));
      }
    }
  }
}

SyncPlan diff(const Manifest& manifest, const std::vector<FileEntry>& local) {
  const auto local_sha = sha_by_path(local);
  std::unordered_set<std::string> listed;
  listed.reserve(manifest.files.size());
  for (const auto& f : manifest.files) listed.insert(f.path);
  SyncPlan plan;
  for (const auto& f : manifest.files) {
    auto it = local_sha.find(f.path);
    // An adopted file is fetched too when its digest differs; the mark only spares it from
    // deletion.
    if (it == local_sha.end() || it->second != f.sha256) plan.download.push_back(f);
  }
  for (const auto& f : local)
    if (!listed.count(f.path) && !f.is_adopted()) plan.delete_.push_back(f.path);
  return plan;
}

std::vector<FileEntry> mark_adopted(std::vector<FileEntry> files) {
  for (auto& f : files) f.adopted = true;
  return files;
}

std::vector<std::string> entry_paths(const std::vector<FileEntry>& files) {
  std::vector<std::string> out;
  out.reserve(files.size());
  for (const auto& f : files) out.push_back(f.path);
  return out;
}

std::vector<FileEntry> entries_outside(const std::vector<FileEntry>& files,
                                       const std::unordered_set<std::string>& paths) {
  std::vector<FileEntry> out;
  for (const auto& f : files)
    if (!paths.count(f.path)) out.push_back(f);
  return out;
}

std::unordered_map<std::string, std::string> sha_by_path(const std::vector<FileEntry>& files) {
  std::unordered_map<std::string, std::string> out;
  out.reserve(files.size());
  // Assignment lets the later of two equal paths win; emplace would keep the first.
  for (const auto& f : files) out[f.path] = f.sha256;
  return out;
}

std::unordered_map<std::string, FileEntry> entry_by_path(const std::vector<FileEntry>& files) {
  std::unordered_map<std::string, FileEntry> out;
  out.reserve(files.size());
  for (const auto& f : files) out[f.path] = f;
  return out;
}

}  // namespace vzl::engine::manifest
