// install_game through the dispatcher against the fake service: the checks
// before anything starts, the "file" distribution with its exact events, file
// synchronisation in signed batches, deletions, cancel and resume, and
// hostile or malformed answers.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "commands/context/data_folder.hpp"
#include "core/files.hpp"
#include "engine/bundle_records.hpp"
#include "engine/install_fixture.hpp"
#include "install/index.hpp"
#include "saves/lease.hpp"

namespace fs = std::filesystem;

// The file system's flushes, as this test binary makes them: every fsync and
// syncfs of the launcher's code comes here first, and is then made.
namespace flush_log {
std::mutex mutex;
bool on = false;
int syncfs_calls = 0;
std::vector<std::string> fsynced;  // the files and folders flushed, in order
// Each local file state as it was flushed, with how many flushes came before.
std::vector<std::pair<std::string, std::size_t>> states;
// Write-back errors: the error the flush of a path reports (0: none).
std::function<int(const std::string& path)> fault;
}  // namespace flush_log

extern "C" int fsync(int fd) {
  std::lock_guard lock(flush_log::mutex);
  if (flush_log::on || flush_log::fault) {
    char buf[4096];
    ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf);
    std::string path = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
    if (flush_log::fault) {
      if (int err = flush_log::fault(path)) {
        errno = err;
        return -1;
      }
    }
    if (flush_log::on) {
      if (fs::path(path).filename().string().starts_with("..vzl-installed.json.")) {
        flush_log::states.emplace_back(vzl::testing::slurp(path), flush_log::fsynced.size());
      }
      flush_log::fsynced.push_back(path);
    }
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

// Sets the write-back errors of the flushes for the rest of the scope.
struct FlushFault {
  explicit FlushFault(std::function<int(const std::string&)> f) {
    std::lock_guard lock(flush_log::mutex);
    flush_log::fault = std::move(f);
  }
  ~FlushFault() {
    std::lock_guard lock(flush_log::mutex);
    flush_log::fault = nullptr;
  }
  FlushFault(const FlushFault&) = delete;
  FlushFault& operator=(const FlushFault&) = delete;
};

extern "C" int syncfs(int fd) {
  {
    std::lock_guard lock(flush_log::mutex);
    if (flush_log::on) ++flush_log::syncfs_calls;
  }
  return static_cast<int>(::syscall(SYS_syncfs, fd));
}

namespace vzl {
namespace {

using testing::mode_of;
using testing::put_file;
using testing::slurp;

// Two versions of `n` files "<prefix>0", "<prefix>1", ..., every file changed.
std::pair<std::map<std::string, std::string>, std::map<std::string, std::string>> two_versions(
    int n, const std::string& prefix = "f") {
  std::map<std::string, std::string> v1, v2;
  for (int i = 0; i < n; ++i) {
    v1[prefix + std::to_string(i)] = "one " + std::to_string(i);
    v2[prefix + std::to_string(i)] = "two " + std::to_string(i);
  }
  return {v1, v2};
}

struct InstallGame : testing::InstallTest {
  // The events as text, the attempt id replaced by "ID".
  std::vector<std::string> event_lines() {
    std::vector<std::string> out;
    static const std::regex id(R"("attemptId":"[0-9]+")");
    for (const auto& e : app.events())
      out.push_back(e.name + " " + std::regex_replace(json::dump(e.payload), id, R"("attemptId":"ID")"));
    return out;
  }
  std::vector<std::string> signed_paths() {
    std::vector<std::string> out;
    for (const auto& r : requests_to("/wp-json/vzl-launcher/v1/sign"))
      out.push_back(json::dump(*json::parse(r.find("body")->as_string()).find("paths")));
    return out;
  }
};

TEST_F(InstallGame, RefusesBeforeTakingAnything) {
  build("g", {{"a.txt", "a"}});
  struct Case {
    bool offline, signed_in;
    std::string dir, want;
  };
  const std::string abs = (games / "g").string();
  for (const Case& c : std::vector<Case>{
           {true, false, abs, "error Reconnect to download or update games."},
           {true, true, abs, "error Reconnect to download or update games."},
           {false, false, abs, "error not logged in"},
           {false, true, "relative/g", "error The install folder must be an absolute path: relative/g"},
       }) {
    state.offline = c.offline;
    {
      std::lock_guard lock(state.token.mutex);
      state.token.value.reset();
    }
    if (c.signed_in) sign_in();
    EXPECT_EQ(install("g", c.dir), c.want);
  }
  EXPECT_TRUE(state.busy->value.empty());
  EXPECT_FALSE(fs::exists(games));
  EXPECT_FALSE(fs::exists("relative"));
  EXPECT_TRUE(app.events().empty());

  state.offline = false;
  auto held = saves::commands::acquire(app, state, "g", "pc", false);
  EXPECT_EQ(install("g", abs), "error Close the game or wait for its current operation to finish.");
  EXPECT_TRUE(state.installs.value.empty());
}

TEST_F(InstallGame, SingleFileReportsEveryStepAndIsRecorded) {
  sign_in();
  const std::string body(3000, 'x');
  json::Value m = build("g", {{"Game.exe", body}, {"other.txt", "o"}, {"third.txt", "t"}}, "2.5", "file");
  put_file(games / "g" / "keep.me", "mine");
  ASSERT_EQ(install("g", games / "g"), R"(ok "2.5")");

  EXPECT_EQ(
      event_lines(),
      (std::vector<std::string>{
          R"(install-transfer {"attemptId":"ID","phase":"preparing","platform":"pc","slug":"g","transferTotal":null,"transferred":0})",
          R"(install-progress {"slug":"g","platform":"pc","done":0,"total":3000,"label":"Downloading…"})",
          R"(install-progress {"slug":"g","platform":"pc","done":0,"total":3000,"label":"Downloading…"})",
          R"(install-transfer {"attemptId":"ID","phase":"downloading","platform":"pc","slug":"g","transferTotal":3000,"transferred":3000})",
          R"(install-progress {"slug":"g","platform":"pc","done":3000,"total":3000,"label":"Downloading…"})",
          R"(install-transfer {"attemptId":"ID","phase":"verifying","platform":"pc","slug":"g","transferTotal":3000,"transferred":3000})",
          R"(install-progress {"slug":"g","platform":"pc","done":3000,"total":3000,"label":""})",
          R"(install-transfer {"attemptId":"ID","phase":"finalizing","platform":"pc","slug":"g","transferTotal":3000,"transferred":3000})",
      }));
  EXPECT_EQ(slurp(games / "g" / "Game.exe"), body);
  EXPECT_FALSE(fs::exists(games / "g" / "other.txt"));
  EXPECT_EQ(slurp(games / "g" / "keep.me"), "mine");
  const std::string first =
      json::write(json::from_value<engine::manifest::FileEntry>(m.find("files")->as_array().at(0)));
  EXPECT_EQ(slurp(games / "g" / ".vzl-installed.json"), "[" + first + "]");
  EXPECT_EQ(slurp(games / "g" / ".vzl-game.json"),
            R"({"slug":"g","version":"2.5","platform":"pc","files":[)" + first + "]}");
  EXPECT_EQ(install::read_index(commands::index_path(app)),
            (std::vector<install::InstallRecord>{{"g", (games / "g").string(), "2.5", "pc", std::nullopt}}));
  EXPECT_TRUE(state.installs.value.empty());
  EXPECT_TRUE(state.busy->value.empty());

  // In place already: signed again, nothing downloaded, state and marker rewritten.
  service().clear_log();
  fs::remove(games / "g" / ".vzl-game.json");
  ASSERT_EQ(install("g", games / "g"), R"(ok "2.5")");
  EXPECT_EQ(signed_paths(), std::vector<std::string>{R"(["Game.exe"])"});
  EXPECT_TRUE(requests_to("/files/").empty());
  EXPECT_TRUE(fs::exists(games / "g" / ".vzl-game.json"));
}

TEST_F(InstallGame, SynchronisesFilesAndVerifiesIntact) {
  sign_in();
  build("g", {{"Game.exe", "MZ"}, {"Game.sh", "#!/bin/sh\nexit 0\n"}, {"game/a.rpy", "a"}, {"empty", ""}});
  ASSERT_EQ(install("g", games / "g"), R"(ok "1.0")");
  EXPECT_EQ(slurp(games / "g" / "game" / "a.rpy"), "a");
  EXPECT_EQ(mode_of(games / "g" / "Game.sh") & 0111, 0111u);  // execute bits restored
  EXPECT_EQ(mode_of(games / "g" / "Game.exe") & 0111, 0u);
  EXPECT_EQ(answer("verify_game", R"({"slug":"g","platform":"pc"})"), R"(ok {"missing":0,"mismatched":0})");
  EXPECT_EQ(answer("launch_targets", R"({"slug":"g","platform":"pc"})"),
            R"(ok [{"exe":"Game.exe","arch":"x64","label":"64-bit"}])");
}

TEST_F(InstallGame, UpdateSignsInBatchesOf48AndDeletesUnlistedFiles) {
  sign_in();
  auto [v1, v2] = two_versions(49);
  v1["same"] = v2["same"] = "unchanged";
  v1["gone"] = "old";
  v1["dir/gone"] = "old";
  build("g", v1, "1");
  ASSERT_EQ(install("g", games / "g"), R"(ok "1")");
  put_file(games / "g" / "mine.sav", "not listed anywhere");
  put_file(tmp.path / "outside", "keep");
  // A local state naming a path outside the folder must not lead to a deletion there.
  auto state_list = install::read_state(games / "g");
  state_list.push_back({"../outside", 4, "x", std::nullopt});
  install::write_state(games / "g", state_list);

  build("g", v2, "2");
  service().clear_log();
  ASSERT_EQ(install("g", games / "g"), R"(ok "2")");
  auto batches = signed_paths();
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(json::parse(batches[0]).as_array().size(), 48u);
  EXPECT_EQ(batches[1], R"(["f9"])");  // manifest order: f0, f1, f10, ... f9
  EXPECT_EQ(requests_to("/files/").size(), 49u);
  EXPECT_EQ(slurp(games / "g" / "f7"), "two 7");
  EXPECT_FALSE(fs::exists(games / "g" / "gone"));
  EXPECT_FALSE(fs::exists(games / "g" / "dir" / "gone"));
  EXPECT_TRUE(fs::is_directory(games / "g" / "dir"));  // folders stay
  EXPECT_EQ(slurp(games / "g" / "mine.sav"), "not listed anywhere");
  EXPECT_EQ(slurp(tmp.path / "outside"), "keep");
  EXPECT_EQ(install::read_state(games / "g").size(), 50u);
}

// An update deletes only files an install wrote: what adoption found, and
// what the folder held before the first install, stays; a state written
// without the adoption mark keeps deleting what the update drops.
TEST_F(InstallGame, UpdatesDeleteOnlyFilesAnInstallWrote) {
  sign_in();
  const std::map<std::string, std::string> v1 = {{"Game.exe", "MZ1"}, {"game/old.rpyc", "old"}};
  const std::map<std::string, std::string> mine = {
      {"game/saves/1-1-LT1.save", "save"}, {"game/saves/persistent", "p"}, {"notes.txt", "my notes"}};
  const fs::path folder = games / "g";
  auto locate = [&] {
    json::Value args = json::Value::object();
    args.set("slug", "g");
    args.set("platform", "pc");
    args.set("folder", folder.string());
    ASSERT_EQ(answer("locate_existing", args).rfind("ok ", 0), 0u);
  };
  struct Case {
    const char* name;
    std::function<void()> prepare;
    bool old_build_file_stays;  // the earlier build's file the update drops
  };
  for (const Case& c : std::vector<Case>{
           {"adopted with locate_existing",
            [&] {
              for (const auto& [path, content] : v1) put_file(folder / path, content);
              for (const auto& [path, content] : mine) put_file(folder / path, content);
              locate();
            },
            true},
           {"adopted, then found again by a scan",
            [&] {
              for (const auto& [path, content] : v1) put_file(folder / path, content);
              for (const auto& [path, content] : mine) put_file(folder / path, content);
              locate();
              fs::remove(folder / ".vzl-installed.json");
              json::Value args = json::Value::object();
              args.set("root", games.string());
              ASSERT_EQ(answer("scan_installs", args).rfind("ok ", 0), 0u);
            },
            true},
           {"in the folder before the first install",
            [&] {
              for (const auto& [path, content] : mine) put_file(folder / path, content);
              build("g", v1, "1");
              ASSERT_EQ(install("g", folder), R"(ok "1")");
            },
            false},
           {"in the folder before a first archive install",
            [&] {
              for (const auto& [path, content] : mine) put_file(folder / path, content);
              put_file(tmp.path / "zip-src" / "game" / "old.rpyc", "old");
              ASSERT_EQ(testing::run_shell("cd '" + (tmp.path / "zip-src").string() + "' && zip -q -r -X ../v1.zip ."),
                        0);
              build("g", {{"v1.zip", slurp(tmp.path / "v1.zip")}}, "1", "archive");
              ASSERT_EQ(install("g", folder), R"(ok "1")");
            },
            false},
       }) {
    SCOPED_TRACE(c.name);
    fs::remove_all(games);
    fs::remove_all(tmp.path / "zip-src");
    c.prepare();
    build("g", {{"Game.exe", "MZ2"}}, "2");
    ASSERT_EQ(install("g", folder), R"(ok "2")");
    EXPECT_EQ(slurp(folder / "Game.exe"), "MZ2");
    for (const auto& [path, content] : mine) EXPECT_EQ(slurp(folder / path), content) << path;
    EXPECT_EQ(fs::exists(folder / "game/old.rpyc"), c.old_build_file_stays);

    // And the update after it keeps them too.
    build("g", {{"Game.exe", "MZ3"}}, "3");
    ASSERT_EQ(install("g", folder), R"(ok "3")");
    for (const auto& [path, content] : mine) EXPECT_EQ(slurp(folder / path), content) << path;
  }
}

// A located folder whose program was deleted and whose note changed verifies
// as damaged; the repair brings back the build's program, and from then on
// the marker lists the build's files, so the note is reported that once.
TEST_F(InstallGame, ALocatedFolderIsVerifiedAndItsUsersFilesReportedOnce) {
  sign_in();
  const fs::path folder = games / "g";
  put_file(folder / "Game.exe", "MZ");
  put_file(folder / "notes.txt", "my notes");
  json::Value args = json::Value::object();
  args.set("slug", "g");
  args.set("platform", "pc");
  args.set("folder", folder.string());
  ASSERT_EQ(answer("locate_existing", args), R"(ok {"version":"","files":2})");
  fs::remove(folder / "Game.exe");
  put_file(folder / "notes.txt", "my notes, changed");
  const std::string pair = R"({"slug":"g","platform":"pc"})";
  EXPECT_EQ(answer("verify_game", pair), R"(ok {"missing":1,"mismatched":1})");

  build("g", {{"Game.exe", "MZ"}}, "1");
  ASSERT_EQ(install("g", folder), R"(ok "1")");
  EXPECT_EQ(slurp(folder / "Game.exe"), "MZ");
  EXPECT_EQ(slurp(folder / "notes.txt"), "my notes, changed");
  EXPECT_EQ(answer("verify_game", pair), R"(ok {"missing":0,"mismatched":0})");
}

// An update that stops after a checkpoint still deletes, on its next run,
// the files the new build dropped.
TEST_F(InstallGame, AnUpdateStoppedAfterACheckpointStillDeletesDroppedFiles) {
  sign_in();
  auto [v1, v2] = two_versions(49);
  v1["gone"] = "old";
  v1["game/stale.rpyc"] = "compiled by the old build";
  build("g", v1, "1");
  ASSERT_EQ(install("g", games / "g"), R"(ok "1")");
  put_file(games / "g" / "game" / "saves" / "1.save", "mine");

  build("g", v2, "2");
  fault(R"({"path":"/files/g/pc/f9","status":500})");  // the second batch fails
  EXPECT_EQ(install("g", games / "g").rfind("error ", 0), 0u);
  EXPECT_EQ(slurp(games / "g" / "f0"), "two 0");  // the first batch is in place
  std::vector<std::string> listed;
  for (const auto& e : install::read_state(games / "g")) listed.push_back(e.path);
  EXPECT_NE(std::find(listed.begin(), listed.end(), "gone"), listed.end());
  EXPECT_NE(std::find(listed.begin(), listed.end(), "game/stale.rpyc"), listed.end());

  service().control("DELETE", "/faults");
  ASSERT_EQ(install("g", games / "g"), R"(ok "2")");
  EXPECT_FALSE(fs::exists(games / "g" / "gone"));
  EXPECT_FALSE(fs::exists(games / "g" / "game" / "stale.rpyc"));
  EXPECT_EQ(slurp(games / "g" / "f9"), "two 9");
  EXPECT_EQ(slurp(games / "g" / "game" / "saves" / "1.save"), "mine");
}

// A checkpoint flushes the files it names that the install wrote since the
// one before, and their folders, never the whole file system.
TEST_F(InstallGame, CheckpointsFlushTheFilesTheyNameNotTheFileSystem) {
  sign_in();
  auto [v1, v2] = two_versions(60, "game/f");
  v1["same"] = v2["same"] = "unchanged";
  build("g", v1, "1");
  ASSERT_EQ(install("g", games / "g"), R"(ok "1")");
  build("g", v2, "2");
  {
    std::lock_guard lock(flush_log::mutex);
    flush_log::on = true;
  }
  ASSERT_EQ(install("g", games / "g"), R"(ok "2")");
  std::lock_guard lock(flush_log::mutex);
  flush_log::on = false;
  EXPECT_EQ(flush_log::syncfs_calls, 0);
  ASSERT_GE(flush_log::states.size(), 3u);  // two batches and the end
  const std::string folder = fs::canonical(games / "g").string();
  for (const auto& [text, before] : flush_log::states) {
    const std::set<std::string> flushed(flush_log::fsynced.begin(), flush_log::fsynced.begin() + before);
    for (const auto& e : engine::manifest::read_files(text)) {
      if (e.path == "same") continue;  // not written by this update
      EXPECT_TRUE(flushed.count(folder + "/" + e.path)) << e.path << " recorded before it was flushed";
    }
    EXPECT_TRUE(flushed.count(folder + "/game"));
  }
  EXPECT_EQ(std::count(flush_log::fsynced.begin(), flush_log::fsynced.end(), folder + "/same"), 0);
}

// The folders an install made go with an uninstall, or with the discarded
// first install, once they are empty; a folder the user made, or one holding
// anything else, stays.
TEST_F(InstallGame, UninstallAndDiscardRemoveTheEmptyFoldersTheInstallMade) {
  sign_in();
  build("g", {{"game.exe", "MZ"}, {"data/a.bin", std::string(300000, 'a')}}, "1");
  auto uninstall = [&] { return answer("uninstall_game", R"({"slug":"g","platform":"pc"})"); };
  auto discard = [&](const fs::path& folder) {
    json::Value args = json::Value::object();
    args.set("installDir", folder.string());
    return answer("discard_partial", args);
  };
  fs::create_directories(games);

  // Made by the install: games/new/g/pc, all three gone after the uninstall.
  ASSERT_EQ(install("g", games / "new" / "g" / "pc"), R"(ok "1")");
  EXPECT_EQ(uninstall(), "ok null");
  EXPECT_FALSE(fs::exists(games / "new"));
  EXPECT_TRUE(fs::exists(games));

  // The user's own empty folder stays; the install's folder below it goes.
  fs::create_directories(games / "mine");
  ASSERT_EQ(install("g", games / "mine" / "pc"), R"(ok "1")");
  EXPECT_EQ(uninstall(), "ok null");
  EXPECT_FALSE(fs::exists(games / "mine" / "pc"));
  EXPECT_TRUE(fs::is_directory(games / "mine"));

  // A file the user put in the game folder keeps that folder.
  ASSERT_EQ(install("g", games / "kept" / "pc"), R"(ok "1")");
  put_file(games / "kept" / "notes.txt", "mine");
  EXPECT_EQ(uninstall(), "ok null");
  EXPECT_FALSE(fs::exists(games / "kept" / "pc"));
  EXPECT_EQ(slurp(games / "kept" / "notes.txt"), "mine");

  // A first install cancelled midway, then discarded: nothing of it is left.
  fault(R"({"endpoint":"/bundle","delayMs":3000})");
  auto running = std::async(std::launch::async, [&] { return install("g", games / "cut" / "g" / "pc"); });
  for (int i = 0; i < 500 && !fs::exists(games / "cut" / "g" / "pc"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(answer("cancel_install", R"({"slug":"g","platform":"pc"})"), "ok null");
  EXPECT_EQ(running.get(), "error cancelled");
  EXPECT_TRUE(fs::exists(games / "cut" / "g" / "pc"));
  EXPECT_EQ(discard(games / "cut" / "g" / "pc"), "ok null");
  EXPECT_FALSE(fs::exists(games / "cut"));
  EXPECT_EQ(std::distance(fs::directory_iterator(games), fs::directory_iterator()), 2);  // mine, kept
}

// A fresh install stopped in the middle of its bundle stream: every state it
// recorded names only files flushed before it, each whole; the next install
// fetches only the files it does not name and ends with every file right.
TEST_F(InstallGame, AFreshInstallStoppedMidStreamResumesFromTheFlushedFiles) {
  sign_in();
  std::map<std::string, std::string> files = {
      {"data/one.bin", std::string(40 << 20, 'a')},
      {"data/two.bin", std::string(30 << 20, 'b')},
      {"more/late.bin", std::string(1 << 20, 'c')},
      {"more/small.txt", "small"},
  };
  build("g", files);
  // The stream (in the order of the manifest) stops inside the third record,
  // after the first two (past the 64 MiB checkpoint) have arrived.
  const std::size_t at = testing::record("data/one.bin", files["data/one.bin"]).size() +
                         testing::record("data/two.bin", files["data/two.bin"]).size() + 1000;
  fault(R"({"endpoint":"/bundle","stallAfter":)" + std::to_string(at) + R"(,"stallMs":5000})");
  {
    std::lock_guard lock(flush_log::mutex);
    flush_log::on = true;
  }
  auto running = std::async(std::launch::async, [&] { return install("g", games / "g"); });
  for (int i = 0; i < 1000 && install::read_state(games / "g").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(answer("cancel_install", R"({"slug":"g","platform":"pc"})"), "ok null");
  ASSERT_EQ(running.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  EXPECT_EQ(running.get(), "error cancelled");
  {
    std::lock_guard lock(flush_log::mutex);
    flush_log::on = false;
    ASSERT_FALSE(flush_log::states.empty());
    const std::string folder = fs::canonical(games / "g").string();
    for (const auto& [text, before] : flush_log::states) {
      const std::set<std::string> flushed(flush_log::fsynced.begin(), flush_log::fsynced.begin() + before);
      for (const auto& e : engine::manifest::read_files(text))
        EXPECT_TRUE(flushed.count(folder + "/" + e.path)) << e.path << " recorded before it was flushed";
      EXPECT_TRUE(flushed.count(folder + "/data"));
    }
  }
  std::vector<std::string> recorded;
  for (const auto& e : install::read_state(games / "g")) {
    recorded.push_back(e.path);
    EXPECT_EQ(slurp(games / "g" / e.path), files[e.path]) << e.path;
  }
  EXPECT_EQ(recorded, (std::vector<std::string>{"data/one.bin", "data/two.bin"}));

  service().control("DELETE", "/faults");
  service().clear_log();
  ASSERT_EQ(install("g", games / "g"), R"(ok "1.0")");
  for (const auto& [path, content] : files) EXPECT_EQ(slurp(games / "g" / path), content) << path;
  std::set<std::string> fetched;
  for (const auto& r : requests_to("/files/")) fetched.insert(r.find("path")->as_string());
  EXPECT_EQ(fetched, (std::set<std::string>{"/files/g/pc/more/late.bin", "/files/g/pc/more/small.txt"}));
  EXPECT_TRUE(requests_to("/wp-json/vzl-launcher/v1/bundle").empty());
}

// A bundle that sends a file twice rewrites it only once the recorded state
// no longer names it. When that state cannot be written (a full disk), the
// install ends with the write's error before the file is opened again: every
// file the state names is whole, and the next install completes it.
TEST_F(InstallGame, ARepeatedRecordIsNotRewrittenWhileTheStateNamesIt) {
  sign_in();
  const std::string big(64 << 20, 'a');  // a checkpoint records it
  const fs::path root = tmp.path / "root", folder = games / "g";
  put_file(root / "big.bin", big);
  put_file(root / "Game.exe", "MZ");
  const std::string first = testing::record("big.bin", big);
  const std::size_t header = first.size() - big.size();
  // The stream pauses after the first copy, while it is recorded, and the
  // second copy stalls once past the 1 MiB that has the writer take it.
  post_build("g", "1", root, json::Array{entry("big.bin", big), entry("Game.exe", "MZ")},
             first + first.substr(0, header + (2 << 20)), true);
  fault(R"({"endpoint":"/bundle","pauseAfter":)" + std::to_string(first.size()) + R"(,"pauseMs":3000,"stallAfter":)" +
        std::to_string(first.size() + header + (3 << 19)) + R"(,"stallMs":30000})");
  std::string answered;
  {
    // Every state write that leaves the file out finds the disk full.
    FlushFault full([](const std::string& path) {
      const bool state = fs::path(path).filename().string().starts_with("..vzl-installed.json.");
      return state && slurp(path).find("\"big.bin\"") == std::string::npos ? ENOSPC : 0;
    });
    auto running = std::async(std::launch::async, [&] { return install("g", folder); });
    if (running.wait_for(std::chrono::seconds(25)) != std::future_status::ready) {
      EXPECT_EQ(answer("cancel_install", R"({"slug":"g","platform":"pc"})"), "ok null");
    }
    answered = running.get();
  }
  EXPECT_EQ(answered, "error " + core::os_error(ENOSPC));
  const auto recorded = install::read_state(folder);
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].path, "big.bin");
  EXPECT_TRUE(slurp(folder / "big.bin") == big);

  service().control("DELETE", "/faults");
  ASSERT_EQ(install("g", folder), R"(ok "1")");
  EXPECT_EQ(answer("verify_game", R"({"slug":"g","platform":"pc"})"), R"(ok {"missing":0,"mismatched":0})");
}

// A game file whose flush fails (a write-back error) is not whole on disk:
// whatever the route, the install ends with an error that names it, no state
// records it, no marker of the new build is written, and the next install
// completes the game.
TEST_F(InstallGame, AFailedFlushOfAGameFileEndsTheInstallUnrecorded) {
  sign_in();
  auto [v1, v2] = two_versions(6, "game/f");
  struct Case {
    const char* name;
    std::string distribution;
    bool installed_first;  // an update of v1
    std::string service_fault;
    bool big;  // the failing file brings the bundle to a checkpoint of its own
  } cases[] = {
      {"bundle stream", "files", false, "", false},
      {"bundle stream, at a checkpoint", "files", false, "", true},
      {"per-file downloads after the bundle is refused", "files", false, R"({"endpoint":"/bundle","status":500})",
       false},
      {"per-file update", "files", true, "", false},
      {"single file", "file", false, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(games);
    service().control("DELETE", "/faults");
    const fs::path folder = games / "g";
    if (c.installed_first) {
      build("g", v1, "1");
      ASSERT_EQ(install("g", folder), R"(ok "1")");
    }
    // The single file build is its first file.
    const std::string failing = c.distribution == "file" ? "game/f0" : "game/f3";
    auto files = v2;
    if (c.big) files[failing] = std::string(64 << 20, 'b');
    build("g", files, "2", c.distribution);
    if (!c.service_fault.empty()) fault(c.service_fault);
    {
      const std::string target = fs::weakly_canonical(folder).string() + "/" + failing;
      FlushFault eio([&](const std::string& path) { return path == target ? EIO : 0; });
      EXPECT_EQ(install("g", folder), "error could not flush " + failing + ": " + core::os_error(EIO));
    }
    for (const auto& e : install::read_state(folder))
      EXPECT_FALSE(e.path == failing && e.sha256 == sha(files[failing])) << "recorded";
    const auto marker = install::read_marker(folder);
    EXPECT_EQ(marker ? marker->version : "", c.installed_first ? "1" : "");

    service().control("DELETE", "/faults");
    ASSERT_EQ(install("g", folder), R"(ok "2")");
    EXPECT_TRUE(slurp(folder / failing) == files[failing]);
    EXPECT_EQ(answer("verify_game", R"({"slug":"g","platform":"pc"})"), R"(ok {"missing":0,"mismatched":0})");
  }
}

TEST_F(InstallGame, CancelMidBatchKeepsPartialFilesThatTheNextInstallResumes) {
  sign_in();
  std::map<std::string, std::string> files;
  for (int i = 0; i < 4; ++i) files["big" + std::to_string(i)] = std::string(400000, static_cast<char>('a' + i));
  build("g", files, "1");
  put_file(games / "g" / "big0", "stale");  // an earlier install: per-file path
  install::write_state(games / "g", {{"big0", 5, "", std::nullopt}});
  fault(R"({"path":"/files/","prefix":true,"bytesPerSecond":200000})");

  auto running = std::async(std::launch::async, [&] { return install("g", games / "g"); });
  // Wait until bytes flow, then cancel; the answer must come within a second.
  for (int i = 0; i < 200 && state.installs.value.empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(answer("cancel_install", R"({"slug":"g","platform":"pc"})"), "ok null");
  ASSERT_EQ(running.wait_for(std::chrono::seconds(1)), std::future_status::ready);
  EXPECT_EQ(running.get(), "error cancelled");
  EXPECT_TRUE(state.installs.value.empty());
  EXPECT_TRUE(state.busy->value.empty());
  int partial = 0;
  for (int i = 0; i < 4; ++i) {
    auto part = games / "g" / ("big" + std::to_string(i) + ".part");
    if (fs::exists(part) && fs::file_size(part) > 0) ++partial;
  }
  EXPECT_EQ(partial, 4);

  service().control("DELETE", "/faults");
  service().clear_log();
  ASSERT_EQ(install("g", games / "g"), R"(ok "1")");
  for (const auto& r : requests_to("/files/")) {
    const json::Value* range = r.find("headers")->find("range");
    ASSERT_NE(range, nullptr);
    EXPECT_NE(range->as_string(), "bytes=0-");
  }
  EXPECT_EQ(slurp(games / "g" / "big3"), files["big3"]);
  EXPECT_FALSE(fs::exists(games / "g" / "big3.part"));
}

TEST_F(InstallGame, HostileOrMalformedManifestsFailBeforeWriting) {
  sign_in();
  put_file(games / "g" / "Game.exe", "installed");
  const std::string sha_a = sha("a");
  struct Case {
    std::string manifest, want;
  };
  for (
      const Case& c : std::vector<Case>{
          {R"({"game":"g","version":"1","platform":"pc","distribution":"files","files":[{"path":"a","size":1,"sha256":")" +
               sha_a + R"("},{"path":"../escape","size":1,"sha256":")" + sha_a + R"("}]})",
           "error unsafe path ../escape"},
          {R"({"game":"g","version":"1","platform":"pc","distribution":"file","files":[{"path":"/etc/x","size":1,"sha256":")" +
               sha_a + R"("}]})",
           "error unsafe path /etc/x"},
          {R"({"game":"g","version":"1","platform":"pc","files":[]})", "error error decoding response body"},
          {R"({"game":"g","version":"1","platform":"pc","distribution":"files","files":[{"path":"a","size":"1","sha256":"x"}]})",
           "error error decoding response body"},
          {R"({"game":"g","version":"1","platform":"pc","distribution":"file","files":[]})",
           "error file manifest has no entry"},
      }) {
    raw_build("g", json::parse(c.manifest));
    EXPECT_EQ(install("g", games / "g"), c.want) << c.manifest;
  }
  EXPECT_TRUE(requests_to("/files/").empty());
  EXPECT_FALSE(fs::exists(games / "escape"));
  EXPECT_FALSE(fs::exists(games / "g" / "a"));
  EXPECT_EQ(slurp(games / "g" / "Game.exe"), "installed");
  EXPECT_TRUE(install::read_index(commands::index_path(app)).empty());
}

// File lists whose paths collide, or that name the launcher's own files, are
// refused before anything is written, with the path named.
TEST_F(InstallGame, CollidingFileListsAreRefusedBeforeWriting) {
  sign_in();
  put_file(games / "g" / "Game.exe", "installed");
  install::write_state(games / "g", {{"Game.exe", 9, sha("installed"), std::nullopt}});
  auto entry = [&](const std::string& path, std::uint64_t size = 1) {
    return R"({"path":")" + path + R"(","size":)" + std::to_string(size) + R"(,"sha256":")" + sha("a") + R"("})";
  };
  struct Case {
    std::string distribution, files, want;
  };
  for (const Case& c : std::vector<Case>{
           {"files", entry("a") + "," + entry("a.part"), R"("a.part" is the partial download of "a")"},
           {"files", entry("d/a") + "," + entry("d/a.delta.part"),
            R"("d/a.delta.part" is the partial download of "d/a")"},
           {"files", entry("a") + "," + entry("a"), R"("a" is listed twice)"},
           {"files", entry("d\\\\a") + "," + entry("d/a"), R"("d/a" is listed twice)"},
           {"files", entry("d") + "," + entry("d/"), R"("d/" is not a plain relative path)"},
           {"files", entry("d") + "," + entry("d/x"), R"("d" is both a file and a folder)"},
           {"files", entry("a/./b"), R"("a/./b" is not a plain relative path)"},
           {"files", entry("a//b"), R"("a//b" is not a plain relative path)"},
           {"files", entry(".vzl-game.json"), R"(".vzl-game.json" is a file of the launcher's own)"},
           {"files", entry("x") + "," + entry(".vzl-installed.json"),
            R"(".vzl-installed.json" is a file of the launcher's own)"},
           {"file", entry(".vzl-installed.json"), R"(".vzl-installed.json" is a file of the launcher's own)"},
           {"files", entry("a", 9223372036854775808u) + "," + entry("b", 9223372036854775808u),
            R"(the sizes add up past 2^64 at "b")"},
       }) {
    raw_build("g", json::parse(R"({"game":"g","version":"1","platform":"pc","distribution":")" + c.distribution +
                               R"(","files":[)" + c.files + "]}"));
    EXPECT_EQ(install("g", games / "g"), "error invalid manifest: " + c.want) << c.files;
  }
  EXPECT_TRUE(requests_to("/files/").empty());
  EXPECT_TRUE(requests_to("/wp-json/vzl-launcher/v1/bundle").empty());
  EXPECT_EQ(slurp(games / "g" / "Game.exe"), "installed");
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(games)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".vzl-installed.json", "Game.exe", "g"}));
}

TEST_F(InstallGame, RefusesAnInstallFolderWithDotComponents) {
  sign_in();
  build("g", {{"a.txt", "a"}});
  put_file(games / "other" / "pc" / "Game.exe", "another game");
  for (const std::string& dir :
       {(games / "x" / "pc" / "..").string(), (games / "." / "g").string(), (games / "g" / "..").string() + "/"}) {
    EXPECT_EQ(install("g", dir), "error The install folder must not contain \".\" or \"..\": " + dir);
  }
  EXPECT_TRUE(requests_to("/wp-json/vzl-launcher/v1/manifest").empty());
  EXPECT_FALSE(fs::exists(games / "x"));
  EXPECT_FALSE(fs::exists(games / "g"));
  EXPECT_EQ(slurp(games / "other" / "pc" / "Game.exe"), "another game");
}

TEST_F(InstallGame, SigningAnswerWithoutTheAddressFails) {
  sign_in();
  fs::create_directories(games / "g");
  install::write_state(games / "g", {{"old", 1, "", std::nullopt}});  // per-file path
  struct Case {
    std::string distribution, answer, want;
  };
  for (const Case& c : std::vector<Case>{
           {"files", R"({"expiresAt":1,"urls":{}})", "error no url for a"},
           {"file", R"({"expiresAt":1,"urls":{"other":"https://x/"}})", "error no url"},
           {"files", R"({"expiresAt":1,"urls":["a"]})", "error error decoding response body"},
       }) {
    build("g", {{"a", "a"}}, "1", c.distribution);
    service().control("DELETE", "/faults");
    fault(R"({"endpoint":"/sign","body":)" + json::dump(json::Value(c.answer)) + "}");
    EXPECT_EQ(install("g", games / "g"), c.want) << c.answer;
  }
  EXPECT_FALSE(fs::exists(games / "g" / "a"));
}

TEST_F(InstallGame, ServedSizeThatDisagreesWithTheManifestFails) {
  sign_in();
  const std::string sha_a = sha("abc");
  auto root = tmp.path / "served";
  put_file(root / "a", "abcdef");  // six bytes served for an entry of three
  raw_build(
      "g",
      json::parse(
          R"({"game":"g","version":"1","platform":"pc","distribution":"file","files":[{"path":"a","size":3,"sha256":")" +
          sha_a + R"("}]})"),
      root.string());
  std::string got = install("g", games / "g");
  EXPECT_EQ(got.rfind("error size mismatch for a: ", 0), 0u) << got;
  EXPECT_NE(got.find("more than 3 bytes"), std::string::npos) << got;
  EXPECT_FALSE(fs::exists(games / "g" / "a"));
  EXPECT_FALSE(fs::exists(games / "g" / "a.part"));
}

}  // namespace
}  // namespace vzl
