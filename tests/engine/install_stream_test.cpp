// install_game against the fake service for the bundle stream of a fresh
// install, zstd patches of an update and ZIP archive builds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <iostream>
#include <random>
#include <thread>

#include "engine/bundle_records.hpp"
#include "engine/install_fixture.hpp"
#include "install/index.hpp"
#include "support/memory.hpp"

namespace fs = std::filesystem;

namespace vzl {
namespace {

using testing::put_file;
using testing::slurp;

// Prefix of the service's endpoints as they appear in the request log. File contents are logged
// under "/files/" instead, so a count of one never includes the other.
const std::string kApi = "/wp-json/vzl-launcher/v1";

// Printable filler of n bytes that is the same for the same seed on every call, so expected
// contents can be rebuilt instead of stored. A shorter string is a prefix of a longer one with the
// same seed; texts that must not share content therefore need different seeds.
std::string noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() % 96 + 32);
  return s;
}

using testing::be;
using testing::kEnd;
using testing::record;

// Both helpers read the fake service's request log, which grows until clear_log(). A test that
// installs more than once has to clear it just before the install it wants to measure, or earlier
// requests are counted too.
struct InstallStream : testing::InstallTest {
  std::size_t count(const std::string& prefix) { return requests_to(prefix).size(); }
  // One string per signing request, in log order, holding just its "paths" array as JSON.
  // Comparing the whole vector checks which paths were signed, how they were grouped into
  // requests, and that nothing else was signed.
  std::vector<std::string> signed_paths() {
    std::vector<std::string> out;
    for (const auto& r : requests_to(kApi + "/sign"))
      out.push_back(json::dump(*json::parse(r.find("body")->as_string()).find("paths")));
    return out;
  }
};

// Built once and returned by reference. The map iterates in byte order of the paths ("Game.sh",
// "empty", "game/images/big.bin", "game/script.rpy"), and the set includes an empty file and
// nested folders because each takes its own way through bundle and disk.
const std::map<std::string, std::string>& game_files() {
  static const std::map<std::string, std::string> files = {
      {"Game.sh", "#!/bin/sh\nexit 0\n"},
      {"game/script.rpy", "label start:\n"},
      {"game/images/big.bin", noise(300000, 1)},
      {"empty", ""},
  };
  return files;
}

// A fresh install fetches all its files in one bundle request. The zero counts for signing and
// "/files/" matter as much as the contents, since the per-file fallback would produce the same
// files and hide a bundle that failed.
TEST_F(InstallStream, FreshInstallComesAsOneBundleWithoutSigning) {
  sign_in();
  json::Value m = build("g", game_files());
  // The answer is "ok " or "error " followed by the result; on success that is the installed
  // version as JSON, hence the quotes inside the raw string.
  ASSERT_EQ(install("g", games / "g"), R"(ok "1.0")");
  for (const auto& [path, content] : game_files()) EXPECT_EQ(slurp(games / "g" / path), content) << path;
  EXPECT_EQ(count(kApi + "/bundle"), 1u);
  EXPECT_EQ(count(kApi + "/sign"), 0u);
  EXPECT_EQ(count("/files/"), 0u);
  // The recorded state must equal the manifest's own file list entry by entry, order included,
  // because two vectors are compared.
  EXPECT_EQ(install::read_state(games / "g"),
            json::from_value<std::vector<engine::manifest::FileEntry>>(*m.find("files")));
  EXPECT_TRUE(install::read_marker(games / "g").has_value());
  const auto body = json::parse(requests_to(kApi + "/bundle").at(0).find("body")->as_string());
  // Compared as text, so the order of the request counts. It is not plain path order, which would
  // put "game/images/big.bin" before "game/script.rpy", nor size order, which would put "empty"
  // first.
  EXPECT_EQ(json::dump(*body.find("paths")), R"(["Game.sh","empty","game/script.rpy","game/images/big.bin"])");
}

// Each hostile or incomplete bundle ends the stream; the install completes
// through per-file downloads of what the bundle did not deliver verified (a
// file already on disk with its digest is kept), and nothing is written
// outside the folder.
TEST_F(InstallStream, HostileBundlesFallBackToPerFileDownloads) {
  sign_in();
  const auto& files = game_files();
  // Most streams start with this correct record, so a bad record after it must not cost the file
  // already delivered: of four files, one is kept and three are downloaded.
  const std::string good = record("Game.sh", files.at("Game.sh"));
  const std::string script = files.at("game/script.rpy"), script_record = record("game/script.rpy", script);
  struct Case {
    const char* name;
    std::string stream;
    // Four minus the files the stream delivered verified. With "Game.sh" and "empty" delivered it
    // is 2, with only the end mark it is 4. In the repeated-record cases the first good copy of
    // the script does not count, so only "Game.sh" is saved and 3 remain.
    std::size_t downloads;  // files fetched one by one afterwards
  } cases[] = {
      {"parent path", good + record("../evil", "x") + kEnd, 3},
      {"planned path climbing out", good + record("game/../../evil", "x") + kEnd, 3},
      {"absolute path", good + record("/tmp/vzl-bundle-evil", "x") + kEnd, 3},
      {"invalid UTF-8", good + record("game/\xff", "x") + kEnd, 3},
      {"path not in the plan", good + record("extra.txt", "x") + kEnd, 3},
      {"size differs from the plan", good + record("empty", "not empty") + kEnd, 3},
      {"content differs from the plan", good + record("game/script.rpy", "label stArt:\n") + kEnd, 3},
      {"path over 4096 bytes", good + be(5000, 4) + std::string(5000, 'a') + kEnd, 3},
      {"end mark with files missing", good + record("empty", "") + kEnd, 2},
      {"no end mark", good + record("empty", ""), 2},
      {"only the end mark", kEnd, 4},
      // A repeated record's file is done only once its last copy is verified.
      {"repeated record cut short", good + script_record + script_record.substr(0, script_record.size() - 5), 3},
      {"repeated record wrong",
       good + script_record + record("game/script.rpy", std::string(script.size(), 'x')) + kEnd, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path root = tmp.path / "root", folder = games / "g";
    fs::remove_all(root);
    // Files left by the previous case would match their digests and be kept, which would lower the
    // number of downloads counted below.
    fs::remove_all(games);
    json::Array listed;
    for (const auto& [path, content] : files) {
      put_file(root / path, content);
      listed.push_back(entry(path, content));
    }
    // The service gets the case's stream along with the correct files under root, so the stream is
    // bad while the per-file fallback still finds good content.
    post_build("g", "1.0", root, listed, c.stream, true);
    service().clear_log();
    ASSERT_EQ(install("g", folder), R"(ok "1.0")");
    for (const auto& [path, content] : files) EXPECT_EQ(slurp(folder / path), content) << path;
    EXPECT_EQ(count("/files/"), c.downloads);
    // From games/g both "../evil" and "game/../../evil" lead to games/evil, so any neighbour of
    // the game's folder means that a record was written outside it.
    for (const auto& e : fs::directory_iterator(games)) EXPECT_EQ(e.path(), folder);
    EXPECT_FALSE(fs::exists(tmp.path / "evil"));
    EXPECT_FALSE(fs::exists("/tmp/vzl-bundle-evil"));
    EXPECT_EQ(install::read_state(folder).size(), files.size());
  }
}

struct Patched {
  std::string from, to, patch;
};

// Patches made by the zstd tool against `made_from`.
std::string make_patch(const fs::path& dir, const std::string& made_from, const std::string& to) {
  // The three fixed names are reused by every call with the same dir, so calls must not overlap.
  // The patch is returned as bytes, which lets the next call overwrite the file.
  put_file(dir / "from", made_from);
  put_file(dir / "to", to);
  // -f replaces the patch of an earlier call, and --long=31 allows a match window of 2 GiB, far
  // above the sizes used here. A missing zstd tool also ends in the exception, so it cannot pass
  // for a patch that fails to apply.
  if (testing::run_shell("zstd -q -f --patch-from='" + (dir / "from").string() + "' '" + (dir / "to").string() +
                         "' --long=31 -o '" + (dir / "p.zst").string() + "'") != 0)
    throw std::runtime_error("zstd failed");
  return slurp(dir / "p.zst");
}

// Each changed file is first tried through its patch. One patch that does not fit must cost only
// its own file a full download, while the other file is still patched.
TEST_F(InstallStream, UpdatePatchesChangedFilesOrDownloadsThemWhenThePatchIsWrong) {
  sign_in();
  const std::string a1 = noise(400000, 2), b1 = noise(250000, 3);
  // 150000 old bytes, 7 new ones and the old tail from 200000 on: 350007 bytes, so the new file is
  // shorter than the old one and its tail has moved.
  const std::string a2 = a1.substr(0, 150000) + "changed" + a1.substr(200000);
  // The wrong old file shares with the new one a stretch the installed one lacks.
  const std::string stretch = noise(50000, 8);
  // Same length as b1, but bytes 100000 to 149999 are replaced. A patch made from this file can
  // refer to the stretch as old data; applied to b1, it would copy b1's bytes from there and
  // cannot give b2.
  const std::string wrong_b1 = b1.substr(0, 100000) + stretch + b1.substr(150000);
  const std::string b2 = noise(1000, 4) + wrong_b1;
  struct Case {
    const char* name;
    bool wrong_old;  // the second patch was made from another file than the installed one
  } cases[] = {{"both patches apply", false}, {"patch made from the wrong old file", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case from a fresh install of version 1, so that a1 and b1 are really the files
    // on disk when the patches are tried.
    fs::remove_all(games);
    build("g", {{"a.bin", a1}, {"b.bin", b1}, {"same.txt", "same"}}, "1");
    ASSERT_EQ(install("g", games / "g"), R"(ok "1")");

    fs::path root = tmp.path / (std::string("v2-") + (c.wrong_old ? "wrong" : "right"));
    put_file(root / "a.bin", a2);
    put_file(root / "b.bin", b2);
    put_file(root / "same.txt", "same");
    put_file(root / "patches/a.zst", make_patch(tmp.path / "tool", a1, a2));
    put_file(root / "patches/b.zst", make_patch(tmp.path / "tool", c.wrong_old ? wrong_b1 : b1, b2));
    json::Array listed;
    for (auto [path, content, from] : {std::tuple{"a.bin", a2, a1}, std::tuple{"b.bin", b2, b1}}) {
      json::Value e = entry(path, content);
      json::Value d = json::Value::object();
      // The digest is that of the installed file even when the patch was made from another one.
      // The patch therefore looks applicable and is tried, and the mistake shows only when it is
      // applied.
      d.set("fromSha256", sha(from));
      // The first letter of the path picks the patch: "a.bin" gives "patches/a.zst".
      d.set("patchUrl", std::string("patches/") + path[0] + ".zst");
      d.set("patchSize",
            static_cast<std::uint64_t>(fs::file_size(root / "patches" / (std::string(1, path[0]) + ".zst"))));
      e.set("deltas", json::Array{d});
      listed.push_back(e);
    }
    // Unchanged between the versions, so it must appear neither among the signed paths nor in the
    // download count.
    listed.push_back(entry("same.txt", "same"));
    post_build("g", "2", root, listed);
    service().clear_log();
    ASSERT_EQ(install("g", games / "g"), R"(ok "2")");

    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both strings, which are hundreds
    // of kilobytes long.
    EXPECT_TRUE(slurp(games / "g" / "a.bin") == a2);
    EXPECT_TRUE(slurp(games / "g" / "b.bin") == b2);
    if (c.wrong_old) {
      EXPECT_EQ(signed_paths(),
                (std::vector<std::string>{R"(["patches/a.zst"])", R"(["patches/b.zst"])", R"(["b.bin"])"}));
      // Both patches and then the whole "b.bin"; "a.bin" is not fetched whole, because its patch
      // applied.
      EXPECT_EQ(count("/files/"), 3u);
    } else {
      EXPECT_EQ(signed_paths(), (std::vector<std::string>{R"(["patches/a.zst"])", R"(["patches/b.zst"])"}));
      EXPECT_EQ(count("/files/"), 2u);
    }
    EXPECT_EQ(answer("verify_game", R"({"slug":"g","platform":"pc"})"), R"(ok {"missing":0,"mismatched":0})");
  }
}

// A patch without bounds ends and the file comes whole: a body longer than
// its listed size (or without end), a frame that decodes past the file's
// listed size, or a listed size above the file's own, which is not fetched
// at all; no ".delta.part" stays, and no body is held past the file's size.
TEST_F(InstallStream, PatchesPastTheirBoundsFallBackToTheWholeFile) {
  sign_in();
  const std::string a1 = noise(100000, 2), a2 = a1 + noise(20000, 3);
  const std::string patch = make_patch(tmp.path / "tool", a1, a2);
  struct Case {
    const char* name;
    std::string patch;     // served as the patch
    // Zero means the real size of the patch, filled in at the start of the loop. The new file has
    // 120000 bytes, so a listed size of 120000 is still fetched and 120001 is not.
    std::uint64_t listed;  // patchSize
    std::string fault;     // on the patch's address
    bool fetched;          // whether the patch is asked for at all
  } cases[] = {
      {"body longer than listed", patch, patch.size() - 10, "", true},
      {"body without end", patch, patch.size(), R"("endless":true)", true},
      {"body without end, listed as the file's size", patch, a2.size(), R"("endless":true)", true},
      {"decodes past the listed size", make_patch(tmp.path / "tool", a1, std::string(8 << 20, '\0')), 0, "", true},
      {"listed above the file's size", patch, a2.size() + 1, "", false},
      {"listed as 2^62, body without end", patch, std::uint64_t{1} << 62, R"("endless":true)", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.listed == 0) c.listed = c.patch.size();
    fs::remove_all(games);
    // Every case serves its patch at the same address, so an endless body set for one case would
    // otherwise also hit the next.
    service().control("DELETE", "/faults");
    build("g", {{"a.bin", a1}}, "1");
    ASSERT_EQ(install("g", games / "g"), R"(ok "1")");
    fs::path root = tmp.path / ("v2-" + std::string(c.name));
    put_file(root / "a.bin", a2);
    put_file(root / "patches/a.zst", c.patch);
    json::Value e = entry("a.bin", a2);
    json::Value d = json::Value::object();
    d.set("fromSha256", sha(a1));
    d.set("patchUrl", "patches/a.zst");
    d.set("patchSize", c.listed);
    e.set("deltas", json::Array{d});
    post_build("g", "2", root, json::Array{e});
    // The case holds only the last member of the JSON object, spliced in after the comma. An empty
    // one would leave that comma dangling, so it sets no fault at all.
    if (!c.fault.empty()) fault(R"({"path":"/files/g/pc/patches/a.zst",)" + c.fault + "}");
    service().clear_log();
    // Measures from here on, after the case's own files and patches have been made, so the growth
    // is that of the install.
    testing::PeakGrowth peak;
    ASSERT_EQ(install("g", games / "g"), R"(ok "2")");
    EXPECT_LT(peak.mib(), 64u + testing::kSanitizerSlackMiB);
    std::cout << "[ peak     ] " << c.name << ": " << peak.mib() << " MiB above the start\n";
    EXPECT_TRUE(slurp(games / "g" / "a.bin") == a2);
    std::vector<std::string> asked{R"(["patches/a.zst"])", R"(["a.bin"])"};
    // A patch refused for its listed size is never signed, which leaves only the request for the
    // whole file.
    if (!c.fetched) asked.erase(asked.begin());
    EXPECT_EQ(signed_paths(), asked);
    EXPECT_FALSE(fs::exists(games / "g" / "a.bin.delta.part"));
  }
}

// A pipe in place of a partial file or of a game file never hangs the
// install: it is replaced like a link is.
TEST_F(InstallStream, PipesInPlaceOfFilesAreReplacedWithoutWaiting) {
  sign_in();
  const std::string a1 = noise(100000, 2), a2 = a1 + noise(20000, 3);
  struct Case {
    const char* name;
    std::string distribution;
    std::string pipe;  // below the folder
    bool installed_first;
  } cases[] = {
      {"partial file of a single file", "file", "a.bin.part", false},
      {"game file of a fresh install", "files", "a.bin", false},
      {"partial file of an update", "files", "a.bin.part", true},
      {"game file of an update", "files", "a.bin", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(games);
    fs::path folder = games / "g";
    // The pipe has to be in place before the install starts, so in the fresh cases the folder is
    // made here.
    fs::create_directories(folder);
    if (c.installed_first) {
      build("g", {{"a.bin", a1}, {"b", "b"}}, "1");
      ASSERT_EQ(install("g", folder), R"(ok "1")");
    }
    build("g", {{"a.bin", a2}, {"b", "b"}}, "2", c.distribution);
    // mkfifo fails on an existing path, such as the "a.bin" of version 1. Removing a path that
    // does not exist is no error.
    fs::remove(folder / c.pipe);
    ASSERT_EQ(::mkfifo((folder / c.pipe).c_str(), 0644), 0);
    // Opening a pipe blocks until the other end is opened, so the install runs on its own thread
    // while this one keeps the time limit.
    auto running = std::async(std::launch::async, [&] { return install("g", folder); });
    if (running.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "the install waits on the pipe";
      // A reader that drains the pipe lets it go on.
      int reader = ::open((folder / c.pipe).c_str(), O_RDONLY | O_NONBLOCK);
      char buf[65536];
      // Without this loop a stuck install would also hang the test, since get() and the future's
      // destructor both wait for it. The inner loop stops when no data is there or no writer is
      // connected, and the outer one then checks the install again.
      while (running.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        while (::read(reader, buf, sizeof buf) > 0) {
        }
      ::close(reader);
    }
    EXPECT_EQ(running.get(), R"(ok "2")");
    EXPECT_TRUE(slurp(folder / "a.bin") == a2);
    EXPECT_FALSE(fs::exists(folder / "a.bin.part"));
  }
}

// A cancel while the bundle or a patch is on its way ends the install; no
// fallback follows it.
TEST_F(InstallStream, CancelDuringTheBundleOrAPatchEndsTheInstall) {
  sign_in();
  // Waits up to 3 seconds for the install to be registered, then half a second more so that its
  // transfer is under way. After the cancel the install has 2 seconds to end; its answer is
  // returned.
  auto cancel_midway = [&](const fs::path& folder) {
    auto running = std::async(std::launch::async, [&] { return install("g", folder); });
    for (int i = 0; i < 300 && state.installs.value.empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(answer("cancel_install", R"({"slug":"g","platform":"pc"})"), "ok null");
    EXPECT_EQ(running.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    return running.get();
  };

  build("g", {{"a.bin", noise(1000, 1)}}, "1");
  // The answer is held back for 3 seconds, while the cancel comes about half a second in and
  // allows 2 more. The install must therefore end without waiting for the bundle to arrive.
  fault(R"({"endpoint":"/bundle","delayMs":3000})");
  service().clear_log();
  EXPECT_EQ(cancel_midway(games / "g"), "error cancelled");
  EXPECT_EQ(count("/files/"), 0u);
  // The delay must be gone before version 1 is installed for the second half of the test.
  service().control("DELETE", "/faults");

  // The 600000 appended bytes are not in the old file and compress little, so the patch has to
  // carry them. At 100000 bytes per second it takes well over the half second before the cancel.
  const std::string a1 = noise(100000, 2), a2 = a1 + noise(600000, 3);
  build("g", {{"a.bin", a1}}, "1");
  ASSERT_EQ(install("g", games / "g"), R"(ok "1")");
  fs::path root = tmp.path / "v2";
  put_file(root / "a.bin", a2);
  put_file(root / "patches/a.zst", make_patch(tmp.path / "tool", a1, a2));
  json::Value e = entry("a.bin", a2);
  json::Value d = json::Value::object();
  d.set("fromSha256", sha(a1));
  d.set("patchUrl", "patches/a.zst");
  d.set("patchSize", static_cast<std::uint64_t>(fs::file_size(root / "patches/a.zst")));
  e.set("deltas", json::Array{d});
  post_build("g", "2", root, json::Array{e});
  fault(R"({"path":"/files/","prefix":true,"bytesPerSecond":100000})");
  service().clear_log();
  EXPECT_EQ(cancel_midway(games / "g"), "error cancelled");
  EXPECT_EQ(signed_paths(), std::vector<std::string>{R"(["patches/a.zst"])"});
  // The old file must still be whole: an unfinished patch may not touch the installed game.
  EXPECT_EQ(slurp(games / "g" / "a.bin"), a1);
}

// The folder ends up holding the archive's files with their modes, and the recorded state lists
// files on disk rather than the archive that brought them.
TEST_F(InstallStream, ArchiveBuildIsExtractedRecordedAndRemoved) {
  sign_in();
  fs::path src = tmp.path / "zip-src";
  put_file(src / "Game.sh", "#!/bin/sh\nexit 0\n", 0755);
  put_file(src / "game/data.txt", noise(100000, 5));
  // Run from inside src so that entry names are relative to the game's folder. With -r the zip
  // also gets an entry for the folder "game/", which the recorded list below does not contain.
  ASSERT_EQ(testing::run_shell("cd '" + src.string() + "' && zip -q -r -X ../game.zip ."), 0);
  // Already in the folder before the install; it must survive the extraction and is recorded with
  // the new files.
  put_file(games / "g" / "old-build.txt", "stays");
  build("g", {{"game.zip", slurp(tmp.path / "game.zip")}}, "3", "archive");
  ASSERT_EQ(install("g", games / "g"), R"(ok "3")");
  EXPECT_EQ(slurp(games / "g" / "game/data.txt"), slurp(src / "game/data.txt"));
  EXPECT_EQ(testing::mode_of(games / "g" / "Game.sh"), 0755u);
  EXPECT_FALSE(fs::exists(games / "g" / "game.zip"));
  std::vector<std::string> recorded;
  for (const auto& e : install::read_state(games / "g")) {
    recorded.push_back(e.path);
    // Files of an archive build are recorded without a digest, including the one that was there
    // before.
    EXPECT_EQ(e.sha256, "");
  }
  // Sorted so that the comparison does not depend on the order in which the files were recorded.
  std::sort(recorded.begin(), recorded.end());
  EXPECT_EQ(recorded, (std::vector<std::string>{"Game.sh", "game/data.txt", "old-build.txt"}));
}

// No entry can take the archive's place: one with the archive's own name, or
// with the name it is downloaded under, is extracted and stays.
TEST_F(InstallStream, ArchiveEntriesNamedLikeTheArchiveStay) {
  sign_in();
  fs::path src = tmp.path / "zip-src";
  put_file(src / "Game.sh", "#!/bin/sh\nexit 0\n", 0755);
  put_file(src / "game.zip", "an entry, not the archive");
  put_file(src / ".vzl-archive.zip", "another entry");
  // The archive is written next to src, not into it, so the "game.zip" packed here is the small
  // text file above and not the archive itself.
  ASSERT_EQ(testing::run_shell("cd '" + src.string() + "' && zip -q -r -X ../game.zip ."), 0);
  build("g", {{"game.zip", slurp(tmp.path / "game.zip")}}, "3", "archive");
  ASSERT_EQ(install("g", games / "g"), R"(ok "3")");
  // Checking the content, not just that the file exists, tells the extracted entry from a
  // downloaded archive left under the same name. Cleaning up by name after the extraction would
  // delete one of these two entries.
  EXPECT_EQ(slurp(games / "g" / "game.zip"), "an entry, not the archive");
  EXPECT_EQ(slurp(games / "g" / ".vzl-archive.zip"), "another entry");
  std::vector<std::string> recorded;
  for (const auto& e : install::read_state(games / "g")) recorded.push_back(e.path);
  std::sort(recorded.begin(), recorded.end());
  EXPECT_EQ(recorded, (std::vector<std::string>{".vzl-archive.zip", "Game.sh", "game.zip"}));
}

// A hostile archive is refused before anything is extracted: an entry that
// leaves the folder, or one that would take the place of the launcher's own
// files of the folder (as a file list naming them is refused).
TEST_F(InstallStream, HostileArchiveIsRefusedAndKeptForTheNextAttempt) {
  sign_in();
  struct Case {
    std::string entry;
    // The whole answer is compared. The message quotes the entry as the archive spells it, so "./"
    // in front or "/" at the end neither hides a reserved name nor disappears from the error.
    std::string error;
  } cases[] = {
      {"../evil.txt", "error unsafe path in archive: ../evil.txt"},
      {".vzl-installed.json", R"(error invalid archive: ".vzl-installed.json" is a file of the launcher's own)"},
      {"./.vzl-game.json", R"(error invalid archive: "./.vzl-game.json" is a file of the launcher's own)"},
      {".vzl-game.json/", R"(error invalid archive: ".vzl-game.json/" is a file of the launcher's own)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    fs::remove_all(games);
    fs::remove(tmp.path / "evil.zip");
    // Python's zipfile stores the name as given, including "../". "ok.txt" comes before the bad
    // entry, so an extraction that checked entries one at a time would leave it behind.
    ASSERT_EQ(testing::run_shell("cd '" + tmp.path.string() +
                                 "' && python3 -c \"import sys, zipfile\nz=zipfile.ZipFile('evil.zip','w')\n"
                                 "z.writestr('ok.txt','fine')\nz.writestr(sys.argv[1],'x')\nz.close()\" '" +
                                 c.entry + "'"),
              0);
    build("g", {{"game.zip", slurp(tmp.path / "evil.zip")}}, "1", "archive");
    EXPECT_EQ(install("g", games / "g"), c.error);
    EXPECT_FALSE(fs::exists(games / "evil.txt"));
    EXPECT_FALSE(fs::exists(games / "g" / "ok.txt"));
    // The download is kept under its working name, while the checks after this one make sure that
    // the folder has neither a recorded state nor a marker and so does not pass for an installed
    // game.
    EXPECT_TRUE(fs::exists(games / "g" / ".vzl-archive.zip"));
    EXPECT_FALSE(fs::exists(games / "g" / ".vzl-installed.json"));
    EXPECT_FALSE(install::read_marker(games / "g").has_value());
  }
  // The same names one folder down are game files like any other.
  fs::remove_all(games);
  fs::path src = tmp.path / "nested-src";
  put_file(src / "Game.sh", "#!/bin/sh\nexit 0\n", 0755);
  put_file(src / "sub/.vzl-game.json", "a game's own file");
  ASSERT_EQ(testing::run_shell("cd '" + src.string() + "' && zip -q -r -X ../nested.zip ."), 0);
  build("g", {{"game.zip", slurp(tmp.path / "nested.zip")}}, "2", "archive");
  ASSERT_EQ(install("g", games / "g"), R"(ok "2")");
  EXPECT_EQ(slurp(games / "g" / "sub/.vzl-game.json"), "a game's own file");
}

}  // namespace
}  // namespace vzl
