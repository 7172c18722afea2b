// File synchronisation: brings the install folder in line with the manifest's
// file list, fetching as few bytes as it can, and checkpoints the local file
// state as it goes so that an interrupted update resumes where it stopped.
#include <filesystem>
#include <unordered_set>
#include <vector>

#include "api/client.hpp"
#include "core/error.hpp"
#include "engine/engine.hpp"
#include "engine/steps.hpp"
#include "install/index.hpp"
#include "install/scan.hpp"
#include "paths/paths.hpp"

namespace vzl::engine {
namespace {

// What the folder holds now: the local file state (or the marker's list);
// without either, the folder's files freshly hashed (marked as adopted: the
// launcher did not write them, so no update deletes them); else nothing.
std::vector<FileEntry> local_list(const InstallArgs& args) {
  auto local = install::read_state(args.folder);
  if (!local.empty()) return local;
  std::vector<FileEntry> scanned;
  try {
    scanned = install::scan_folder_files(args.folder);
  } catch (const Error&) {
    return {};
  }
  if (scanned.empty()) return {};
  args.report(LABEL_CHECKING, 0, 0);
  try {
    return manifest::mark_adopted(install::hash_files(args.folder, std::move(scanned)));
  } catch (const Error&) {
    return {};
  }
}

// The local entries the plan deletes, which every checkpoint keeps until
// they are gone, so that an update stopped before its end still deletes them.
std::vector<FileEntry> to_delete(const std::vector<FileEntry>& local, const SyncPlan& plan) {
  const std::unordered_set<std::string> paths(plan.delete_.begin(), plan.delete_.end());
  std::vector<FileEntry> out;
  for (const auto& f : local)
    if (paths.count(f.path) && !f.is_adopted()) out.push_back(f);
  return out;
}

}  // namespace

std::string install_sync(const InstallArgs& args, const Manifest& manifest, download::Client& client) {
  // Every path is checked before anything is written.
  {
    std::vector<std::filesystem::path> relative;
    std::size_t unclean = 0;
    for (; unclean < manifest.files.size(); ++unclean) {
      auto r = paths::clean_relative(manifest.files[unclean].path);
      if (!r) break;
      relative.push_back(std::move(*r));
    }
    const std::size_t first = paths::Folder(args.folder).first_outside(relative).value_or(unclean);
    if (first < manifest.files.size()) throw Error("unsafe path " + manifest.files[first].path);
  }

  auto local = local_list(args);
  args.tracker->phase("preparing");
  SyncPlan plan = manifest::diff(manifest, local);

  // When the bundle fails and the install goes on, every planned file is
  // fetched file by file, and one already on disk with its digest is kept
  // without a transfer; what the bundle recorded is not trusted on its own.
  if (local.empty() && sync_download_bundle(args, manifest, plan, client)) return manifest.version;
  const std::vector<FileEntry> pending = to_delete(local, plan);

  args.tracker->remaining(std::nullopt);
  std::uint64_t full = 0, planned = 0;
  for (const auto& f : manifest.files) full += f.size;
  for (const auto& f : plan.download) planned += f.size;
  std::uint64_t done_bytes = full - planned;
  args.report("", done_bytes, full);

  std::unordered_set<std::string> planned_paths;
  for (const auto& f : plan.download) planned_paths.insert(f.path);
  std::vector<FileEntry> done = manifest::entries_outside(manifest.files, planned_paths);
  const auto local_sha = manifest::sha_by_path(local);
  std::vector<const FileEntry*> fetch;
  std::vector<std::string> written;  // since the last checkpoint
  // Records what is in place, with the entries still to delete, once the
  // files written since the last checkpoint are on disk.
  auto checkpoint = [&] {
    std::vector<FileEntry> state = done;
    state.insert(state.end(), pending.begin(), pending.end());
    steps::checkpoint(args, state, written);
    written.clear();
  };

  for (const auto& entry : plan.download) {
    const DeltaEntry* delta = nullptr;
    if (auto it = local_sha.find(entry.path); it != local_sha.end() && entry.deltas) {
      for (const auto& d : *entry.deltas)
        if (d.fromSha256 == it->second) {
          delta = &d;
          break;
        }
    }
    if (!delta) {
      fetch.push_back(&entry);
      continue;
    }
    try {
      apply_delta(args, entry, *delta, client);
    } catch (const Error& e) {
      if (is_cancel(e.what())) throw;
      fetch.push_back(&entry);
      continue;
    }
    done_bytes += entry.size;
    args.report("", done_bytes, full);
    done.push_back(entry);
    written.push_back(entry.path);
    checkpoint();
  }

  for (std::size_t start = 0; start < fetch.size(); start += SIGN_BATCH) {
    if (args.cancelled()) throw Error("cancelled");
    const std::size_t end = std::min(fetch.size(), start + SIGN_BATCH);
    std::vector<std::string> batch_paths;
    for (std::size_t i = start; i < end; ++i) batch_paths.push_back(fetch[i]->path);
    const std::vector<std::string> urls = steps::signed_urls(args, batch_paths, "no url for ");
    std::vector<download::Job> jobs;
    for (std::size_t i = start; i < end; ++i) {
      const FileEntry& entry = *fetch[i];
      auto dest = paths::safe_join(args.folder, entry.path);
      if (!dest) throw Error("unsafe path " + entry.path);
      jobs.push_back(download::Job{urls[i - start], *dest, entry.sha256, entry.size});
    }
    // The bar moves with the bytes received: finished files count whole,
    // unfinished ones by what they hold.
    download::download_files(
        jobs, client, *args.tracker, args.cancel, [&](std::uint64_t size) { done_bytes += size; },
        [&](std::uint64_t partial) { args.report("", done_bytes + partial, full); });
    for (std::size_t i = start; i < end; ++i) {
      done.push_back(*fetch[i]);
      written.push_back(fetch[i]->path);
    }
    checkpoint();
  }

  args.tracker->phase("finalizing");
  steps::remove_listed(args, plan.delete_);
  return finish(args, manifest, manifest.files, plan.delete_);
}

}  // namespace vzl::engine
