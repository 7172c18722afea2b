#pragma once
// Helpers for save-protection tests: an installed game with two save folders,
// the state of a folder tree, and the text of the error an operation ends with.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "commands/context/app_handle.hpp"
#include "commands/context/data_folder.hpp"
#include "core/error.hpp"
#include "install/index.hpp"
#include "saves/lease.hpp"
#include "saves/snapshot.hpp"
#include "support/files.hpp"
#include "support/recording_handle.hpp"

namespace vzl::testing {

// Installs game "g" for "pc" in `tmp`/game and fills two save folders: `first`
// with "slot1.save" holding `slot1`, a read-only "locked.save" and
// "dir/deep.save"; `second` with "global.save". Returns the game's database.
inline std::filesystem::path install_with_saves(const commands::AppHandle& app, const std::filesystem::path& tmp,
                                                const std::filesystem::path& first, const std::filesystem::path& second,
                                                const std::string& slot1) {
  std::filesystem::create_directories(tmp / "game");
  install::upsert_index_p(commands::index_path(app), "g", (tmp / "game").string(), "1.0", "pc");
  put_file(first / "slot1.save", slot1);
  put_file(first / "locked.save", "read-only", 0444);
  put_file(first / "dir" / "deep.save", "deep");
  put_file(second / "global.save", "global");
  return saves::commands::database(app, "g", "pc");
}

// Every entry below `root`: folders as "dir", files as "<mode> <content>".
inline std::map<std::string, std::string> tree(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec); !ec && it != decltype(it)();
       it.increment(ec)) {
    std::string rel = std::filesystem::relative(it->path(), root).string();
    if (it->is_directory())
      out[rel] = "dir";
    else
      out[rel] = std::to_string(mode_of(it->path())) + " " + slurp(it->path());
  }
  return out;
}

// The two save folders of install_with_saves configured through the save
// commands and backed up, then changed: the backup's id and both folders'
// contents as backed up and as they are now.
struct BackedUpThenChanged {
  std::string id;
  std::map<std::string, std::string> snapshot0, snapshot1, before0, before1;

  void back_up_then_change(commands::Context ctx, const std::filesystem::path& db, const std::filesystem::path& s0,
                           const std::filesystem::path& s1) {
    auto r = call(
        ctx, "saves_action",
        R"({"slug":"g","platform":"pc","action":"roots","roots":[")" + s0.string() + R"(",")" + s1.string() + "\"]}");
    ASSERT_TRUE(r.ok) << r.error;
    r = call(ctx, "saves_action", R"({"slug":"g","platform":"pc","action":"backup"})");
    ASSERT_TRUE(r.ok) << r.error;
    id = saves::snapshot::list(db).at(0).id;
    snapshot0 = tree(s0);
    snapshot1 = tree(s1);
    put_file(s0 / "slot1.save", "current slot");
    put_file(s0 / "slot2.save", "another slot");
    put_file(s1 / "global.save", "global, later");
    before0 = tree(s0);
    before1 = tree(s1);
  }
};

// A temporary folder in /dev/shm, when that is a mount other than the one of
// the temporary folder; empty otherwise.
struct OtherMountDir {
  std::filesystem::path path;
  OtherMountDir() {
    struct stat shm {
    }, tmp{};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(std::filesystem::temp_directory_path().c_str(), &tmp) != 0 ||
        shm.st_dev == tmp.st_dev)
      return;
    std::string pattern = "/dev/shm/vzl-test-XXXXXX";
    if (::mkdtemp(pattern.data())) path = pattern;
  }
  ~OtherMountDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  OtherMountDir(const OtherMountDir&) = delete;
  OtherMountDir& operator=(const OtherMountDir&) = delete;
};

// "ok" or the text of the error `f` ends with.
inline std::string outcome(const std::function<void()>& f) {
  try {
    f();
    return "ok";
  } catch (const std::exception& e) {
    return e.what();
  }
}

// The names in `dir` (not recursive), sorted.
inline std::vector<std::string> names(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace vzl::testing
