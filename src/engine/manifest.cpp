#include "engine/manifest.hpp"

namespace vzl::engine::manifest {

SyncPlan diff(const Manifest& manifest, const std::vector<FileEntry>& local) {
  const auto local_sha = sha_by_path(local);
  std::unordered_set<std::string> listed;
  listed.reserve(manifest.files.size());
  for (const auto& f : manifest.files) listed.insert(f.path);
  SyncPlan plan;
  for (const auto& f : manifest.files) {
    auto it = local_sha.find(f.path);
    if (it == local_sha.end() || it->second != f.sha256) plan.download.push_back(f);
  }
  for (const auto& f : local)
    if (!listed.count(f.path)) plan.delete_.push_back(f.path);
  return plan;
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
