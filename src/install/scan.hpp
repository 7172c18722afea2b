#pragma once
// Walking game folders: listing their files, hashing them, finding a Ren'Py
// "game" folder and giving executables their execute bits. Every walk follows
// a symbolic link only when it resolves inside the walked root, and never
// enters a folder that is already one of the folders being walked.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/context/app_handle.hpp"
#include "core/json.hpp"
#include "engine/manifest.hpp"
#include "engine/progress.hpp"

namespace vzl::install {

using engine::manifest::FileEntry;

// Every regular file below `root`, in walk order (a folder's files where the
// folder was met), with its relative path ("/"-separated, lossy UTF-8,
// backslashes turned into "/"), its size (0 when unreadable), an empty sha256
// and no deltas. The root's own .vzl-installed.json and .vzl-game.json are
// left out; broken links, sockets, pipes and devices are skipped. Fails with
// the first folder that cannot be listed or entry that cannot be read.
std::vector<FileEntry> scan_folder_files(const std::filesystem::path& root);

// Fills in every entry's sha256 (engine::download::sha256_file of root/path),
// calling `on_file` with the count hashed so far after each file. Fails with
// the first file that cannot be hashed.
std::vector<FileEntry> hash_files(const std::filesystem::path& root, std::vector<FileEntry> files,
                                  const std::function<void(std::uint64_t)>& on_file = {});

// The callback of hash_files that reports hashing an existing folder:
// "install-progress" with done = count, total, label "Hashing".
std::function<void(std::uint64_t)> hashing_progress(commands::AppHandle& app, std::string slug, std::string platform,
                                                    std::uint64_t total);

// root/"game" when it is a folder; else the first folder named exactly "game"
// of a depth-first search at most 6 levels deep. Never fails.
std::optional<std::filesystem::path> find_game_dir(const std::filesystem::path& root);

// Adds execute for owner, group and others (0o111) to every regular file lying
// directly in a "Contents/MacOS" folder of an application bundle and to every
// regular file that begins with "#!" or the ELF magic. Symbolic links are never
// changed. Called after every install and adoption. Never fails.
void restore_mac_exec_bits(const std::filesystem::path& root);

}  // namespace vzl::install
