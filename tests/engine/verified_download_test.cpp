// Verified resumable downloads against the fake service's file server: the
// resume matrix, the mismatch text, skips, cancel while stalled, a truncated
// body, permission bits, and a batch with at most 24 in flight.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "api/client.hpp"
#include "core/error.hpp"
#include "core/fd.hpp"
#include "engine/download.hpp"
#include "engine/install_fixture.hpp"

namespace fs = std::filesystem;

namespace vzl::engine {
namespace {

using testing::mode_of;
using testing::put_file;
using testing::slurp;

// Shared state for the download tests: a signed-in token, one client, a tracker whose reports are
// collected, and a cancel flag that a test may set from another thread while a download runs. The
// directory of dest is not created here, so a download may have to make it.
struct Download : testing::InstallTest {
  std::string token;
  progress::Tracker tracker{[this](progress::Transfer t) { reports.push_back(t); }};
  std::vector<progress::Transfer> reports;
  download::Client client;
  core::CancelFlag cancel = core::make_flag();
  fs::path dest = tmp.path / "out" / "file.bin";

  void SetUp() override {
    InstallTest::SetUp();
    token = sign_in();
  }
  std::string url(const std::string& path, const std::string& slug = "g") {
    return api::sign(token, slug, "pc", {path}).take().urls.at(path);
  }
  // Downloads with progress; answers "ok" or the error text.
  std::string fetch(const std::string& u, const std::string& sha, std::vector<std::uint64_t>* progress = nullptr,
                    std::optional<std::uint64_t> size = std::nullopt) {
    // The values are running totals, not increments: the first is the offset the transfer starts
    // from and the last is the full size.
    std::function<void(std::uint64_t)> on = [progress](std::uint64_t d) {
      if (progress) progress->push_back(d);
    };
    try {
      download::download_verified_progress(client, u, dest, sha, tracker, cancel, true, on, size);
      return "ok";
    } catch (const Error& e) {
      return e.what();
    }
  }
  // Lists the Range header of each file request in the service's log, in order, with "-" for a
  // request that had none. Clear the log first to see one download alone.
  std::vector<std::string> ranges() {
    std::vector<std::string> out;
    for (const auto& r : requests_to("/files/")) {
      const json::Value* range = r.find("headers")->find("range");
      out.push_back(range ? range->as_string() : "-");
    }
    return out;
  }
};

TEST_F(Download, ResumeMatrix) {
  std::string content;
  // The letters repeat every 26 bytes, so a body that starts 3 bytes off, as in the last row, does
  // not fit the partial file.
  for (int i = 0; i < 5000; ++i) content += static_cast<char>('a' + i % 26);
  build("g", {{"f", content}});
  const std::string want = sha(content);
  struct Case {
    std::string name;
    std::string partial;  // "" leaves no partial file; "<empty>" an empty one
    std::string fault;
    std::vector<std::string> ranges;
    std::uint64_t first_progress;
    std::string result;
  };
  const std::string ten = content.substr(0, 10);
  // An empty partial file counts as none. Ten bytes on disk ask for the rest from offset 10; if
  // the server answers 200 with the whole file instead, those ten are dropped and progress starts
  // from 0. A partial file of all 5000 bytes asks for a range past the end, and the 416 leads to a
  // second request without a range.
  for (const Case& c : std::vector<Case>{
           {"no partial file", "", "", {"-"}, 0, "ok"},
           {"empty partial file", "<empty>", "", {"-"}, 0, "ok"},
           {"206 appends", ten, "", {"bytes=10-"}, 10, "ok"},
           {"200 restarts", ten, R"({"path":"/files/","prefix":true,"ignoreRange":true})", {"bytes=10-"}, 0, "ok"},
           {"416 refetches whole", content, "", {"bytes=5000-", "-"}, 0, "ok"},
           {"wrong-offset 206",
            ten,
            R"({"path":"/files/","prefix":true,"rangeShift":3})",
            {"bytes=10-"},
            10,
            "mismatch"},
       }) {
    SCOPED_TRACE(c.name);
    // The fault of the row before must go first, or it would shape this row's answer too.
    service().control("DELETE", "/faults");
    if (!c.fault.empty()) fault(c.fault);
    // Removes the directory as well, so in the first row the download has to create it.
    fs::remove_all(dest.parent_path());
    if (!c.partial.empty()) put_file(dest.string() + ".part", c.partial == "<empty>" ? "" : c.partial);
    const std::string u = url("f");
    service().clear_log();
    std::vector<std::uint64_t> progress;
    std::string got = fetch(u, want, &progress);
    EXPECT_EQ(ranges(), c.ranges);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), c.first_progress);
    if (c.result == "ok") {
      EXPECT_EQ(got, "ok");
      EXPECT_EQ(slurp(dest), content);
      EXPECT_EQ(progress.back(), content.size());
    } else {
      // rfind at position 0 can match only at the start, so this is a test for a prefix.
      EXPECT_EQ(got.rfind("sha256 mismatch for file.bin: got ", 0), 0u) << got;
      EXPECT_FALSE(fs::exists(dest));
    }
    // Holds for both outcomes. A partial file kept after a mismatch would make the next attempt
    // resume from wrong bytes.
    EXPECT_FALSE(fs::exists(dest.string() + ".part"));
  }
}

TEST_F(Download, MismatchTextNamesTheFileAndBothDigests) {
  build("g", {{"f", "abc"}});
  const std::string u = url("f");
  // The digest of "abc" in upper case. The bytes are right, but digests are compared as exact
  // text, so this still is a mismatch. The error shows the wanted digest as it was given.
  const std::string upper = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
  EXPECT_EQ(fetch(u, upper),
            "sha256 mismatch for file.bin: got ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad want " +
                upper);
  EXPECT_FALSE(fs::exists(dest.string() + ".part"));
}

TEST_F(Download, InPlaceAlreadyMakesNoRequestAndTouchesNoTracker) {
  build("g", {{"f", "abc"}});
  const std::string u = url("f");
  put_file(dest, "abc");
  service().clear_log();
  std::vector<std::uint64_t> progress;
  EXPECT_EQ(fetch(u, sha("abc"), &progress), "ok");
  EXPECT_TRUE(requests_to("/files/").empty());
  EXPECT_TRUE(progress.empty());
  EXPECT_TRUE(reports.empty());
}

// A failure names the status and the file, never the signed address.
TEST_F(Download, RefusedStatusKeepsThePartialFile) {
  build("g", {{"f", "abcdef"}});
  put_file(dest.string() + ".part", "abc");
  std::string u = url("f");
  // A last character of 0 becomes 1 and any other becomes 0, so the address is certain to change.
  u.back() = u.back() == '0' ? '1' : '0';  // a signature that no longer matches
  std::string got = fetch(u, sha("abcdef"));
  EXPECT_EQ(got, "HTTP status client error (403 Forbidden) downloading file.bin");
  EXPECT_EQ(slurp(dest.string() + ".part"), "abc");
  // The scheme alone fails this one: a connection attempt to port 1 would give the sending error
  // checked below.
  EXPECT_EQ(fetch("http://127.0.0.1:1/f?sig=x", sha("abcdef")),
            "builder error: URL scheme is not allowed (downloading file.bin)");
  // Nothing listens on port 1: the transfer fails before any status.
  got = fetch("https://127.0.0.1:1/f?sig=secret", sha("abcdef"));
  EXPECT_EQ(got.rfind("error sending request: ", 0), 0u) << got;
  EXPECT_NE(got.find("(downloading file.bin)"), std::string::npos) << got;
  EXPECT_EQ(got.find("secret"), std::string::npos) << got;
}

TEST_F(Download, CancelWhileStalledEndsWithinASecondAndKeepsWhatArrived) {
  const std::string content(300000, 'z');
  build("g", {{"f", content}});
  // The server goes quiet for 20 seconds after 100000 bytes, so a download that looked at the flag
  // only when data arrives would miss the time limit below.
  fault(R"({"path":"/files/","prefix":true,"stallAfter":100000,"stallMs":20000})");
  const std::string u = url("f");
  std::thread canceller([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    cancel->store(true);
  });
  auto began = std::chrono::steady_clock::now();
  // This must not be an ASSERT: returning before the join would destroy a running thread object,
  // which ends the whole process.
  EXPECT_EQ(fetch(u, sha(content)), "cancelled");
  auto took = std::chrono::steady_clock::now() - began;
  canceller.join();
  // The flag is set after 800 ms, which leaves one second for the download to notice it.
  EXPECT_LT(took, std::chrono::milliseconds(1800));
  EXPECT_EQ(slurp(dest.string() + ".part"), content.substr(0, 100000));
}

TEST_F(Download, TruncatedBodyFailsAndTheNextAttemptResumes) {
  const std::string content(300000, 'q');
  build("g", {{"f", content}});
  // A count of 1 spends the fault on the first request, so the second attempt gets a full answer.
  fault(R"({"path":"/files/","prefix":true,"truncateAfter":120000,"count":1})");
  const std::string u = url("f");
  std::string got = fetch(u, sha(content));
  EXPECT_EQ(got.rfind("error ", 0), 0u) << got;
  EXPECT_EQ(fs::file_size(dest.string() + ".part"), 120000u);
  service().clear_log();
  EXPECT_EQ(fetch(u, sha(content)), "ok");
  // The 120000 bytes kept are not fetched again, only the 180000 after them.
  EXPECT_EQ(ranges(), std::vector<std::string>{"bytes=120000-"});
  EXPECT_EQ(slurp(dest), content);
}

TEST_F(Download, ReplacedFileKeepsItsPermissionBits) {
  build("g", {{"f", "new"}});
  // A newly created file would not normally have execute bits, so 0750 afterwards must come from
  // the file that was replaced.
  put_file(dest, "old", 0750);
  EXPECT_EQ(fetch(url("f"), sha("new")), "ok");
  EXPECT_EQ(slurp(dest), "new");
  EXPECT_EQ(mode_of(dest), 0750u);
}

TEST_F(Download, PartialFileThatIsALinkIsNeverWrittenThrough) {
  build("g", {{"f", "payload"}});
  put_file(tmp.path / "victim", "precious");
  fs::create_directories(dest.parent_path());
  // Following this link would write into victim, or take its 8 bytes for the start of the body.
  // The download must still succeed, so the link may not block it either.
  fs::create_symlink(tmp.path / "victim", dest.string() + ".part");
  EXPECT_EQ(fetch(url("f"), sha("payload")), "ok");
  EXPECT_EQ(slurp(tmp.path / "victim"), "precious");
  EXPECT_EQ(slurp(dest), "payload");
}

// A partial file another download is writing (it holds the file's lock) is
// neither written to nor removed; this download fails instead.
TEST_F(Download, APartialFileAnotherDownloadWritesIsLeftAlone) {
  build("g", {{"f", "payload"}});
  const fs::path part = dest.string() + ".part";
  put_file(part, "other");
  // An flock belongs to the open file, not to the process, so this second descriptor conflicts
  // with the download's own just as another process would. It stays in scope to hold the lock
  // until the test ends.
  core::Fd other(::open(part.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(other);
  ASSERT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(fetch(url("f"), sha("payload")), "file.bin.part is being written by another download");
  EXPECT_EQ(slurp(part), "other");
  EXPECT_FALSE(fs::exists(dest));
}

TEST_F(Download, ClientStreamsOneRequestThroughItsPool) {
  build("g", {{"f", "0123456789"}});
  http::Request req;
  req.url = url("f");
  // The file has ten bytes, so this asks for the six at offsets 4 to 9.
  req.headers = {{"Range", "bytes=4-"}};
  std::string body;
  long seen = 0;
  auto res = client.stream(
      req, [&](std::string_view piece) { body += piece; }, cancel, [&](const http::Response& r) { seen = r.status; });
  ASSERT_TRUE(res.ok()) << res.error().text;
  EXPECT_EQ(seen, 206);
  EXPECT_EQ(body, "456789");
  EXPECT_EQ(res.value().header("content-range"), "bytes 4-9/10");
  req.url.back() = req.url.back() == '0' ? '1' : '0';
  // A refusal comes back as a result that carries the status, whereas the download functions throw
  // an Error.
  auto refused = client.stream(
      req, [&](std::string_view) {}, cancel);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().status, 403);
}

TEST_F(Download, BatchKeepsAtMost24InFlightAndStopsAtTheFirstFailure) {
  std::map<std::string, std::string> files;
  // Each file is filled with its own character, so a body written to the wrong path fails the
  // comparison.
  for (int i = 0; i < 30; ++i) files["f" + std::to_string(i)] = std::string(60000, static_cast<char>('A' + i));
  build("g", files);
  std::vector<std::string> paths;
  for (const auto& [p, _] : files) paths.push_back(p);
  auto signed_urls = api::sign(token, "g", "pc", paths).take();
  // Every file pauses early on, so the first 24 are all in flight together.
  fault(R"({"path":"/files/","prefix":true,"stallAfter":1000,"stallMs":2000})");
  std::vector<download::Job> jobs;
  // The map sorts names as text: f0, f1, f10 to f19, f2, f20 to f29, f3 and on to f9. So the first
  // job is f0, the 24th is f3 and the last is f9, which the checks on the failing batch rely on.
  for (const auto& [p, c] : files) jobs.push_back({signed_urls.urls.at(p), tmp.path / "b" / p, sha(c), c.size()});
  // The callback adds to plain integers without a lock, so its calls must not overlap.
  std::uint64_t done = 0, calls = 0;
  download::download_files(jobs, client, tracker, cancel, [&](std::uint64_t size) {
    done += size;
    ++calls;
  });
  EXPECT_EQ(calls, 30u);
  EXPECT_EQ(done, 30u * 60000);
  // Exactly 24 shows both that the limit holds and that the batch fills it.
  EXPECT_EQ(files_in_flight_max(), 24u);
  for (const auto& [p, c] : files) EXPECT_EQ(slurp(tmp.path / "b" / p), c);

  // One refused address among them: the batch fails with it at once, the
  // others are abandoned where they stand and the last ones never start.
  fs::remove_all(tmp.path / "b");
  jobs[0].url.back() = jobs[0].url.back() == '0' ? '1' : '0';
  try {
    download::download_files(jobs, client, tracker, cancel, [](std::uint64_t) {});
    ADD_FAILURE() << "no failure";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "HTTP status client error (403 Forbidden) downloading f0");
  }
  EXPECT_FALSE(fs::exists(tmp.path / "b" / "f9"));
  EXPECT_FALSE(fs::exists(tmp.path / "b" / "f9.part"));
  // f1 was in flight and paused when f0 was refused, so it has no finished file. It may have left
  // a partial one, which is not checked.
  EXPECT_FALSE(fs::exists(tmp.path / "b" / "f1"));
}

// A pause during a resume answers at once: the partial file being hashed
// (2 GiB here, sparse, which takes seconds to hash) does not hold it up.
TEST_F(Download, CancelWhileAPartialFileIsHashedEndsAtOnce) {
  // The file is 1 MiB longer than the partial one, so there is something left to ask for.
  constexpr std::uint64_t part = std::uint64_t{2} << 30, size = part + (1 << 20);
  auto root = tmp.path / "sparse";
  fs::create_directories(root);
  fs::create_directories(dest.parent_path());
  put_file(root / "big");
  put_file(dest.string() + ".part");
  // Growing a file with truncate writes no data, so both files get their full length at once and
  // take almost no disk space.
  ASSERT_EQ(::truncate((root / "big").c_str(), static_cast<off_t>(size)), 0);
  ASSERT_EQ(::truncate((dest.string() + ".part").c_str(), static_cast<off_t>(part)), 0);
  // The digest need not fit the content, as the download is cancelled before there is one to
  // compare.
  raw_build("g",
            json::parse(R"({"game":"g","version":"1","platform":"pc","distribution":"files","files":[{"path":"big",)"
                        R"("size":)" +
                        std::to_string(size) + R"(,"sha256":")" + std::string(64, '0') + R"("}]})"),
            root.string());
  const std::string u = url("big");
  service().clear_log();
  std::chrono::steady_clock::time_point cancelled_at;
  std::thread canceller([&] {
    // Waits up to 5 seconds (500 times 10 ms) for the file request to show in the log. The 300 ms
    // after it put the cancel in the middle of the hashing.
    for (int i = 0; i < 500 && requests_to("/files/").empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Must be stored before the flag is set: the main thread reads it once fetch has seen the
    // flag, which is before the join.
    cancelled_at = std::chrono::steady_clock::now();
    cancel->store(true);
  });
  EXPECT_EQ(fetch(u, std::string(64, '0'), nullptr, size), "cancelled");
  const auto waited = std::chrono::steady_clock::now() - cancelled_at;
  canceller.join();
  EXPECT_LT(waited, std::chrono::milliseconds(400));
  EXPECT_EQ(fs::file_size(dest.string() + ".part"), part);  // kept for the next resume
}

// A large file's bytes count while they arrive, not only once the file is
// done; after it is done, the unfinished bytes are none again.
TEST_F(Download, BatchReportsTheBytesOfUnfinishedFilesAsTheyArrive) {
  const std::string content(900000, 'q');
  build("g", {{"big", content}});
  // 900000 bytes at 600000 a second take about 1.5 seconds, time enough for reports while the file
  // is unfinished.
  fault(R"({"path":"/files/","prefix":true,"bytesPerSecond":600000})");
  std::vector<download::Job> jobs{{url("big"), tmp.path / "b" / "big", sha(content), content.size()}};
  // One list for both callbacks keeps their order: 'd' is the size of a finished file, 'p' the
  // bytes so far of unfinished ones.
  std::vector<std::pair<char, std::uint64_t>> calls;
  download::download_files(
      jobs, client, tracker, cancel, [&](std::uint64_t size) { calls.emplace_back('d', size); },
      [&](std::uint64_t partial) { calls.emplace_back('p', partial); });
  // The checks below read the last two calls, so the list must not be shorter.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls.back(), std::make_pair('p', std::uint64_t{0}));
  // The finished size comes before the reset to 0. In the other order, a total made of both would
  // fall back for a moment.
  EXPECT_EQ(calls[calls.size() - 2], std::make_pair('d', std::uint64_t{content.size()}));
  std::uint64_t before = 0;
  int between = 0;
  // Covers the calls before the last two: all are partial counts, and they never go down. Adding 2
  // to i avoids a subtraction that could wrap.
  for (std::size_t i = 0; i + 2 < calls.size(); ++i) {
    ASSERT_EQ(calls[i].first, 'p');
    EXPECT_GE(calls[i].second, before);
    before = calls[i].second;
    if (calls[i].second > 0 && calls[i].second < content.size()) ++between;
  }
  EXPECT_GE(between, 1);
}

}  // namespace
}  // namespace vzl::engine
