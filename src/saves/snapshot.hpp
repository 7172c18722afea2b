#pragma once
// Snapshots: hash-checked copies of a game's save folders in its save
// database (snapshots/<id>/manifest.json and one numbered folder per save
// folder), built in a staging folder and moved into place by one rename.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace vzl::saves::snapshot {

struct Backup {
  std::string id;
  std::uint64_t createdAt = 0;
  std::string version;
  std::uint64_t bytes = 0;
  std::string kind;
  VZL_JSON_FIELDS(Backup, required("id", &Backup::id), required("createdAt", &Backup::createdAt),
                  required("version", &Backup::version), required("bytes", &Backup::bytes),
                  required("kind", &Backup::kind))
};

struct Entry {
  std::uint64_t root = 0;
  std::string path;
  std::string sha256;
  std::uint64_t size = 0;
  VZL_JSON_FIELDS(Entry, required("root", &Entry::root), required("path", &Entry::path),
                  required("sha256", &Entry::sha256), required("size", &Entry::size))
};

struct Manifest {
  std::uint32_t schema = 1;
  Backup backup;
  std::vector<std::string> roots;
  std::vector<Entry> files;
  VZL_JSON_FIELDS(Manifest, required("schema", &Manifest::schema), required("backup", &Manifest::backup),
                  required("roots", &Manifest::roots), required("files", &Manifest::files))
};

// What a snapshot file that differs from its manifest entry fails with.
inline constexpr const char* kVerifyFailed = "Backup verification failed. No saves were changed.";

// Whether `id` is a non-empty run of ASCII digits and hyphens.
bool valid_id(const std::string& id);

// db/snapshots/<id>; "Invalid backup ID." for anything but digits and hyphens.
std::filesystem::path folder(const std::filesystem::path& db, const std::string& id);

// The snapshot's manifest; "Unsupported or damaged backup." for another schema
// or an id that is not the folder's name.
Manifest load(const std::filesystem::path& db, const std::string& id);

// Every complete snapshot, newest first; one that cannot be loaded fails the list.
std::vector<Backup> list(const std::filesystem::path& db);

// Copies every regular file of the save folders into a new snapshot of `kind`
// ("automatic", "manual" or "pre-restore"), each file hashed as it is copied
// and then read and hashed again; a source whose second hash differs from the
// bytes copied, or whose size, inode, modification or change time differ
// after the copy, fails with "Saves changed during backup. Close the game and
// retry.". Files are copied in parallel and flushed at once before the
// snapshot is published. An automatic snapshot then prunes all but the five
// newest automatic ones (never the new one; none while a restore is pending).
Backup create(const std::filesystem::path& db, const std::vector<std::string>& roots, const std::string& version,
              const std::string& kind);

#ifdef VZL_TEST_BUILD
// Test builds only: called by create() with each save file (its save folder's
// index and its path) once it is copied, before it is read again; empty: none.
// Set while no snapshot is being taken.
void set_copied_hook(std::function<void(std::uint64_t root, const std::string& path)> hook);
#endif

// Checks a snapshot without reading its files' contents: the manifest's
// entries ("Invalid backup manifest." for a save folder index out of range, a
// path listed twice or not as a walk of the saves writes it: an empty or "."
// component, a name too long for a file; "Unsafe path in backup." for a path
// that is not plainly relative), then the store: every numbered folder and
// every listed file present, each file a regular one of its listed size
// (kVerifyFailed), no link in place of either (the link error).
void check(const std::filesystem::path& db, const Manifest& manifest);

// check(), then every file of the snapshot against its SHA-256 (kVerifyFailed).
void verify(const std::filesystem::path& db, const Manifest& manifest);

// Creates `target` (which must not exist) and copies the files of save folder
// `root` into it, each checked against its size and SHA-256 as it is copied
// (kVerifyFailed for a snapshot file that differs from its entry), then all
// flushed at once. What was copied before an error stays in `target`.
void copy_to(const std::filesystem::path& db, const Manifest& manifest, std::uint64_t root,
             const std::filesystem::path& target);

// Moves a complete staged snapshot folder into the store as snapshot `id` by
// one rename, flushing both folders.
void publish(const std::filesystem::path& db, const std::filesystem::path& staging, const std::string& id);

// Deletes one snapshot: checked like remove_tree, then renamed out of the
// snapshots folder before its files are removed, so that a crash never leaves
// a snapshot without its manifest. An id without a snapshot is no error.
void remove(const std::filesystem::path& db, const std::string& id);

}  // namespace vzl::saves::snapshot
