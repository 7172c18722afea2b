/*
 * Tests the files that record installations: the index of games, and the marker and state files in
 * each game folder. Most tests write a file by hand or through a mutator, then check both the raw
 * text and the parsed records. Readers answer damaged or unusual files with an empty list or a
 * fallback, while failed writes throw Error and leave the old content. Two tests fork a child
 * process, to kill it during a write or to limit its file size.
 */
#include "install/index.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <thread>

#include "commands/context/data_folder.hpp"
#include "core/error.hpp"
#include "support/files.hpp"
#include "support/recording_handle.hpp"

namespace fs = std::filesystem;

namespace vzl::install {
namespace {

using testing::put_file;
using testing::slurp;

struct IndexTest : ::testing::Test {
  testing::TempDir tmp;
  // Only the path is built here. The data folder does not exist yet, which the first upsert test
  // relies on.
  fs::path index = tmp.path / "data" / "installed.json";

  // Lists the copies set aside for unreadable indexes. The data folder must exist by then, because
  // directory_iterator throws on a missing one.
  std::vector<fs::path> kept_copies() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(index.parent_path()))
      if (e.path().filename().string().starts_with("installed.json.unreadable-")) out.push_back(e.path());
    return out;
  }
};

TEST_F(IndexTest, FirstUpsertCreatesTheFolderAndOneRecord) {
  EXPECT_TRUE(read_index(index).empty());
  upsert_index_p(index, "g", "/games/g", "1.0", "pc");
  // An unset launcher is left out of the JSON instead of being written as null.
  EXPECT_EQ(slurp(index), R"([{"slug":"g","installPath":"/games/g","version":"1.0","platform":"pc"}])");
}

TEST_F(IndexTest, InvalidIndexesReadEmpty) {
  // One fault discards the whole index: the truncated text starts with a complete record, yet
  // nothing is returned. A null platform is refused, although a null launchExe is accepted below.
  for (const char* bad : {
           R"([{"slug":"g","installPath":"/p","version":"1"}, )",    // truncated
           R"([{"slug":"g","version":"1"}])",                        // no installPath
           R"([{"slug":"g","installPath":"/p","version":"1"}] [])",  // trailing text
           R"([{"slug":"g","installPath":"/p","version":"1","platform":null}])",
           R"({"slug":"g"})",
       }) {
    put_file(index, bad);
    EXPECT_TRUE(read_index(index).empty()) << bad;
  }
  // Accepted forms: a record as an array in field order, a missing platform read as "pc", a null
  // launcher, and an unknown key, which is ignored.
  put_file(index, R"( [["g","/p","1"],{"slug":"h","installPath":"/q","version":"2","launchExe":null,"x":1}] )");
  EXPECT_EQ(read_index(index),
            (std::vector<InstallRecord>{{"g", "/p", "1", "pc", std::nullopt}, {"h", "/q", "2", "pc", std::nullopt}}));
}

TEST_F(IndexTest, UpsertMovesThePairToTheEndAndForgetsTheLauncher) {
  // Of these four records, the first and third are the pair a/pc and both go. "A" differs in case
  // and the last in platform, so they stay, in their old order.
  put_file(index, R"([{"slug":"a","installPath":"/a","version":"1","launchExe":"A.exe"},)"
                  R"({"slug":"A","installPath":"/A","version":"1"},)"
                  R"({"slug":"a","installPath":"/a2","version":"0"},)"
                  R"({"slug":"a","installPath":"/m","version":"1","platform":"mac"}])");
  upsert_index_p(index, "a", "/new", "2", "pc");
  EXPECT_EQ(slurp(index), R"([{"slug":"A","installPath":"/A","version":"1","platform":"pc"},)"
                          R"({"slug":"a","installPath":"/m","version":"1","platform":"mac"},)"
                          R"({"slug":"a","installPath":"/new","version":"2","platform":"pc"}])");
  EXPECT_TRUE(kept_copies().empty());
}

TEST_F(IndexTest, RemoveRetagAndLauncherChoice) {
  // Removing from an index that does not exist still writes one, as an empty list.
  remove_index_p(index, "none", "pc");
  EXPECT_EQ(slurp(index), "[]");

  fs::path folder = tmp.path / "game";
  fs::create_directories(folder);
  write_marker_p(folder, "g", "1", "pc", {{"G.exe", 1, "", std::nullopt}});
  // Two records for the same pair g/pc. Retagging and choosing a launcher change only the first,
  // while the removal at the end deletes both.
  put_file(index, R"([{"slug":"g","installPath":")" + folder.string() +
                      R"(","version":"1"},{"slug":"g","installPath":"/other","version":"1"}])");
  retag_version_p(index, "g", "pc", "1.1");
  set_launch_exe_p(index, "g", "pc", "G.exe");
  auto records = read_index(index);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].version, "1.1");
  EXPECT_EQ(records[0].launchExe, "G.exe");
  EXPECT_EQ(records[1].version, "1");
  EXPECT_EQ(records[1].launchExe, std::nullopt);
  // Retagging also rewrites the version in the marker of the game's folder, so index and marker
  // agree.
  EXPECT_EQ(read_marker(folder)->version, "1.1");

  set_launch_exe_p(index, "g", "pc", std::nullopt);
  EXPECT_EQ(slurp(index).find("launchExe"), std::string::npos);

  std::string before = slurp(index);
  // Unknown games change nothing: neither call adds a record.
  set_launch_exe_p(index, "other", "pc", "x.exe");
  retag_version_p(index, "other", "pc", "9");
  EXPECT_EQ(slurp(index), before);

  remove_index_p(index, "g", "pc");
  EXPECT_EQ(slurp(index), "[]");
}

TEST_F(IndexTest, AMutatorKeepsADamagedIndexBesideTheNewOne) {
  const std::string damaged = R"([{"slug":"g","installPath":"/p","version":"1"},{"slug":"h")";
  put_file(index, damaged);
  upsert_index_p(index, "n", "/n", "1", "pc");
  // The complete record g in the damaged text is not rescued into the new index; it survives only
  // in the kept copy, byte for byte.
  EXPECT_EQ(read_index(index).size(), 1u);
  auto kept = kept_copies();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(slurp(kept[0]), damaged);

  // A valid index is not copied again.
  upsert_index_p(index, "m", "/m", "1", "pc");
  EXPECT_EQ(kept_copies().size(), 1u);
}

TEST_F(IndexTest, ConcurrentUpsertsOfDifferentGamesKeepEveryRecord) {
  constexpr int kRounds = 150;
  // Each upsert reads the index, changes it and writes it back. If two could interleave, the later
  // write would drop the other's record, and fewer than three slugs or an old version would
  // remain.
  auto worker = [&](std::string slug) {
    for (int i = 0; i < kRounds; ++i) upsert_index_p(index, slug, "/" + slug, std::to_string(i), "pc");
  };
  std::thread a(worker, "a"), b(worker, "b"), c(worker, "c");
  a.join();
  b.join();
  c.join();
  auto records = read_index(index);
  ASSERT_EQ(records.size(), 3u);
  // The last round writes version 149 for each game.
  for (const auto& r : records) EXPECT_EQ(r.version, std::to_string(kRounds - 1)) << r.slug;
  EXPECT_TRUE(kept_copies().empty());
}

// Big enough that a write takes a while, so a kill lands inside it.
std::vector<InstallRecord> many_records(int n, const std::string& version) {
  std::vector<InstallRecord> out;
  // Each path has 200 filler characters, so 500 records make more than 100,000 bytes of JSON.
  for (int i = 0; i < n; ++i)
    out.push_back({"game-" + std::to_string(i), "/games/" + std::string(200, 'x'), version, "pc", std::nullopt});
  return out;
}

TEST_F(IndexTest, SurvivesAProcessKilledWhileWriting) {
  write_index(index, many_records(500, "old"));
  // The fixed seed repeats the same delays, although the exact point of each kill still depends on
  // scheduling.
  std::mt19937 rng(42);
  for (int round = 0; round < 25; ++round) {
    // The child writes until it is killed and has no normal way out. An exception ends it through
    // _exit(3), so it never returns into the test framework or runs the fixture's destructors.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0;; ++i) {
        try {
          // The count varies from 500 to 506 and the version grows, so successive texts differ in
          // length and a mix of two would not parse.
          write_index(index, many_records(500 + i % 7, "v" + std::to_string(i)));
        } catch (...) {
          ::_exit(3);
        }
      }
    }
    // Waits between 0 and 19999 microseconds, so kills fall at different stages of a write.
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Fails if the child ended by itself with code 3, which would mean that a write threw.
    ASSERT_TRUE(WIFSIGNALED(status));
    auto text = slurp(index);
    // Parsed directly, because read_index would turn a torn file into an empty list and blur the
    // cause.
    auto records = json::read<std::vector<InstallRecord>>(text);  // throws if torn
    EXPECT_GE(records.size(), 500u);
  }
}

TEST_F(IndexTest, AFullDiskLeavesEveryFileAsItWas) {
  fs::path folder = tmp.path / "game";
  fs::create_directories(folder);
  // The index, state and marker get valid content first, so the comparison afterwards can show
  // that a failed write left each one alone.
  upsert_index_p(index, "g", "/g", "1", "pc");
  write_state(folder, {{"a", 1, "h", std::nullopt}});
  write_marker_p(folder, "g", "1", "pc", {{"a", 1, "h", std::nullopt}});
  const std::string index_before = slurp(index), state_before = slurp(folder / ".vzl-installed.json"),
                    marker_before = slurp(folder / ".vzl-game.json");

  // The limit is set in a child because a lowered hard limit cannot be raised again without
  // privileges and would hinder the rest of the test run.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // No file may grow beyond 64 bytes. With SIGXFSZ ignored, a write past that fails with an
    // error instead of killing the process, much as on a full disk.
    rlimit limit{64, 64};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    int failures = 0;
    auto big = many_records(50, "2");
    // 50 paths of 100 characters each, far beyond the limit for both the state and the marker.
    std::vector<FileEntry> files(50, FileEntry{std::string(100, 'f'), 1, "h", std::nullopt});
    try {
      write_index(index, big);
    } catch (const Error&) {
      ++failures;
    }
    try {
      // The 100-character slug alone takes the new index over 64 bytes, whatever the existing
      // record adds.
      upsert_index_p(index, std::string(100, 'n'), "/n", "2", "pc");
    } catch (const Error&) {
      ++failures;
    }
    try {
      write_state(folder, files);
    } catch (const Error&) {
      ++failures;
    }
    try {
      write_marker_p(folder, "g", "2", "pc", files);
    } catch (const Error&) {
      ++failures;
    }
    ::_exit(failures);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  // The exit code is the number of caught Errors, one for each of the four writers.
  EXPECT_EQ(WEXITSTATUS(status), 4);  // every write reported its failure
  EXPECT_EQ(slurp(index), index_before);
  EXPECT_EQ(slurp(folder / ".vzl-installed.json"), state_before);
  EXPECT_EQ(slurp(folder / ".vzl-game.json"), marker_before);
  for (const auto& e : fs::directory_iterator(folder))
    EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
}

TEST_F(IndexTest, StateFallsBackToTheMarker) {
  fs::path folder = tmp.path / "game";
  fs::create_directories(folder);
  // The two lists differ, so each result shows which file it was read from.
  const std::vector<FileEntry> marker_files = {{"m", 2, "mh", std::nullopt}};
  const std::vector<FileEntry> state_files = {{"s", 1, "", std::nullopt}};

  EXPECT_TRUE(read_state(folder).empty());
  write_marker_p(folder, "g", "1", "pc", {});
  EXPECT_TRUE(read_state(folder).empty());  // a marker without files
  write_marker_p(folder, "g", "1", "pc", marker_files);
  // An empty list, text that is not JSON and an entry lacking its size and hash all lead back to
  // the marker.
  for (const char* state : {"[]", "not json", R"([{"path":"s"}])"}) {
    put_file(folder / ".vzl-installed.json", state);
    EXPECT_EQ(read_state(folder), marker_files) << state;
  }
  write_state(folder, state_files);
  EXPECT_EQ(slurp(folder / ".vzl-installed.json"), R"([{"path":"s","size":1,"sha256":""}])");
  EXPECT_EQ(read_state(folder), state_files);

  put_file(folder / ".vzl-game.json", R"({"slug":"g","version":"1","files":[]})");
  EXPECT_EQ(read_marker(folder)->platform, "pc");
  // 37 is the length of the text written above: reading fills in the platform in memory but does
  // not rewrite the file.
  EXPECT_EQ(slurp(folder / ".vzl-game.json").size(), 37u);
}

TEST_F(IndexTest, ReadersPassOverFilesThatAreNotRegular) {
  fs::path folder = tmp.path / "game";
  fs::create_directories(folder);
  const std::vector<FileEntry> marker_files = {{"m", 2, "mh", std::nullopt}};
  write_marker_p(folder, "g", "1", "pc", marker_files);
  fs::create_directories(index.parent_path());
  // Opening a pipe without a writer would block, /dev/zero never ends, and a folder cannot be read
  // as a file. A reader that did not check the file type could hang on the first two.
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
      {"endless device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }},
  };
  for (const auto& c : cases) {
    // Clears the object of the previous case. remove deletes a link itself, not its target, and
    // does nothing on the first pass, when no file is there.
    fs::remove(folder / ".vzl-installed.json");
    c.make(folder / ".vzl-installed.json");
    EXPECT_EQ(read_state(folder), marker_files) << c.what;
    fs::remove(index);
    c.make(index);
    EXPECT_TRUE(read_index(index).empty()) << c.what;
  }
}

TEST_F(IndexTest, PerGameWritesNeedTheirFolder) {
  fs::path missing = tmp.path / "missing";
  EXPECT_THROW(write_state(missing, {}), Error);
  EXPECT_THROW(write_marker_p(missing, "g", "1", "pc", {}), Error);
  // The writers must not create the game folder, otherwise a failed call would leave an empty
  // installation behind.
  EXPECT_FALSE(fs::exists(missing));
}

TEST(IndexPath, IsInstalledJsonInTheDataFolder) {
  testing::TempDir tmp;
  testing::RecordingHandle app(tmp.path / "data");
  EXPECT_EQ(commands::index_path(app), tmp.path / "data" / "installed.json");
  // Asking for the path must not create the data folder.
  EXPECT_FALSE(fs::exists(tmp.path / "data"));
}

}  // namespace
}  // namespace vzl::install
