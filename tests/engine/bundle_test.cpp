/*
 * Drives the bundle parser and writer with streams built in memory. The parser cuts the bytes into
 * records and calls a handler; Seen supplies one that collects the records, and the writer
 * supplies one that checks records against the plan and writes them below the folder. run_writer
 * joins parser and writer and turns a thrown Error into text, so a test can compare one string and
 * then look at the disk.
 */
#include "engine/bundle.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/sha256.hpp"
#include "engine/bundle_records.hpp"
#include "support/files.hpp"

namespace vzl::engine {
namespace {

namespace fs = std::filesystem;
using manifest::FileEntry;

using testing::be;
using testing::kEnd;
using testing::record;

FileEntry entry(const std::string& path, const std::string& content) {
  return {path, content.size(), core::sha256_hex(content), std::nullopt};
}

struct Seen {
  std::vector<std::pair<std::string, std::string>> records;
  // The callbacks capture this, so the Seen must stay in place while the parser runs. Content may
  // come in several pieces and is appended to the last record, which the first callback must have
  // opened.
  bundle::Handler handler() {
    return {[this](const std::string& p, std::uint64_t) {
              records.push_back({p, ""});
            },
            [this](const char* d, std::size_t n) { records.back().second.append(d, n); }, [] {}};
  }
};

TEST(BundleParser, ParsesRecordsWhateverTheChunkingAndStopsAtTheEndMark) {
  std::string stream = record("a/b.txt", "hello") + record("empty", "") + record("big", std::string(70000, 'x')) +
                       kEnd + "ignored after the end mark";
  // One byte at a time splits every field, 3 cuts the first 4-byte path length, 4096 spreads the
  // 70000-byte content over many calls, and the last size sends all at once.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{4096}, stream.size()}) {
    SCOPED_TRACE(chunk);
    Seen seen;
    bundle::Parser parser(seen.handler());
    for (std::size_t i = 0; i < stream.size(); i += chunk) parser.feed(std::string_view(stream).substr(i, chunk));
    EXPECT_NO_THROW(parser.finish());
    ASSERT_EQ(seen.records.size(), 3u);
    EXPECT_EQ(seen.records[0], (std::pair<std::string, std::string>{"a/b.txt", "hello"}));
    EXPECT_EQ(seen.records[1].second, "");
    EXPECT_EQ(seen.records[2].second.size(), 70000u);
  }
}

TEST(BundleParser, RefusesLongOrInvalidPathsAndAStreamWithoutEndMark) {
  struct Case {
    const char* name;
    std::string stream;
    const char* error;
  } cases[] = {
      {"path over 4096 bytes", be(4097, 4) + std::string(4097, 'a'), "path too long in stream"},
      {"huge announced path", be(0xffffffff, 4), "path too long in stream"},
      {"invalid UTF-8", record("bad\xff", "x"), "bad path in stream"},
      {"no end mark", record("a", "x"), "unexpected end of stream"},
      {"cut inside content", record("a", "xyz").substr(0, 14), "unexpected end of stream"},
  };
  // The huge length is refused though no path bytes follow it, so the announced number alone
  // decides. The last case is cut from 4 + 1 + 8 + 3 = 16 bytes to 14, which leaves one of its
  // three content bytes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Seen seen;
    bundle::Parser parser(seen.handler());
    try {
      parser.feed(c.stream);
      parser.finish();
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
  // 4096 bytes is the longest path accepted, one less than the refused case above.
  Seen seen;
  bundle::Parser parser(seen.handler());
  parser.feed(be(4096, 4) + std::string(4096, 'a') + be(0, 8) + kEnd);
  EXPECT_TRUE(parser.finished());
}

// Feeds a whole stream through a writer for `planned` below tmp/game.
std::string run_writer(const fs::path& folder, const std::vector<FileEntry>& planned, const std::string& stream,
                       bundle::WriterOptions* seen = nullptr, std::vector<FileEntry>* missing = nullptr) {
  bundle::WriterOptions o;
  o.folder = folder;
  o.planned = planned;
  o.cancel = core::make_flag();
  if (seen) {
    o.progress = seen->progress;
    o.checkpoint = seen->checkpoint;
  }
  // The parser calls into the writer through its handler, so the writer is declared first and
  // destroyed last.
  bundle::Writer writer(std::move(o));
  bundle::Parser parser(writer.handler());
  try {
    parser.feed(stream);
    parser.finish();
    writer.finish();
  } catch (const Error& e) {
    writer.stop(true);
    if (missing) *missing = writer.missing();
    return e.what();
  }
  if (missing) *missing = writer.missing();
  return "";
}

TEST(BundleWriter, WritesAndVerifiesPlannedRecordsAndNamesTheMissingOnes) {
  testing::TempDir tmp;
  fs::path game = tmp.path / "game";
  fs::create_directories(game);
  std::vector<FileEntry> plan = {entry("a/b.txt", "hello"), entry("empty", ""), entry("late", "never sent")};
  std::vector<std::uint64_t> reports;
  bundle::WriterOptions hooks;
  hooks.progress = [&](std::uint64_t done) { reports.push_back(done); };
  std::vector<FileEntry> missing;
  EXPECT_EQ(run_writer(game, plan, record("a/b.txt", "hello") + record("empty", "") + kEnd, &hooks, &missing), "");
  EXPECT_EQ(testing::slurp(game / "a/b.txt"), "hello");
  EXPECT_TRUE(fs::exists(game / "empty"));
  // The count is cumulative: 5 after hello, and still 5 after the empty record.
  EXPECT_EQ(reports, (std::vector<std::uint64_t>{5, 5}));
  // A planned file that never came is no error; it is only listed.
  EXPECT_EQ(missing, (std::vector<FileEntry>{plan[2]}));
}

// A checkpoint comes after the record that passes 64 MiB and at the end; each
// names only files complete on disk.
TEST(BundleWriter, CheckpointsAfterTheRecordThatPasses64MiBAndAtTheEnd) {
  testing::TempDir tmp;
  // Ten bytes short of the mark, so the ten bytes of small reach it exactly and the first
  // checkpoint names two files. Only content counts: with its 15 bytes of path and lengths, big
  // alone would already be past it.
  std::string big(bundle::BUNDLE_CHECKPOINT - 10, 'b');
  std::vector<FileEntry> plan = {entry("big", big), entry("small", "0123456789"), entry("after", "x")};
  std::vector<std::size_t> checkpoints;
  bundle::WriterOptions hooks;
  hooks.checkpoint = [&](const std::vector<FileEntry>& done) {
    checkpoints.push_back(done.size());
    for (const auto& e : done) EXPECT_EQ(fs::file_size(tmp.path / e.path), e.size) << e.path;
  };
  EXPECT_EQ(run_writer(tmp.path, plan, record("big", big) + record("small", "0123456789") + record("after", "x") + kEnd,
                       &hooks),
            "");
  EXPECT_EQ(checkpoints, (std::vector<std::size_t>{2, 3}));
}

// Hostile records end the stream; nothing of them is written outside (or at
// all), and the records before them stay verified.
TEST(BundleWriter, HostileRecordsEndTheStreamWithNothingOutside) {
  struct Case {
    const char* name;
    std::string record;
    const char* error;
  } cases[] = {
      {"parent path", record("../evil", "x"), "unexpected path in stream ../evil"},
      {"planned parent path", record("../planned", "x"), "unsafe path ../planned"},
      {"absolute path", record("/tmp/vzl-evil-bundle", "x"), "unexpected path in stream /tmp/vzl-evil-bundle"},
      {"not in the plan", record("other.txt", "x"), "unexpected path in stream other.txt"},
      {"size differs from the plan", record("ok.txt", "longer content"), "size mismatch in stream for ok.txt"},
      {"content differs from the plan", record("ok.txt", "ok!"), "sha256 mismatch for ok.txt"},
      {"invalid UTF-8", record("ok\xfe", "x"), "bad path in stream"},
      {"path too long", be(5000, 4) + std::string(5000, 'a'), "path too long in stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir tmp;
    fs::path game = tmp.path / "game";
    fs::create_directories(game);
    // ../planned is in the plan so that it gets past the lookup and meets the path check. "ok!" is
    // as long as "ok.", so only the digest can tell them apart.
    std::vector<FileEntry> plan = {entry("first", "1"), entry("ok.txt", "ok."), entry("../planned", "x")};
    std::vector<FileEntry> missing;
    EXPECT_EQ(run_writer(game, plan, record("first", "1") + c.record + kEnd, nullptr, &missing), c.error);
    // Only first was verified; ok.txt and ../planned are left.
    EXPECT_EQ(missing.size(), 2u);
    for (const auto& e : fs::directory_iterator(tmp.path)) EXPECT_EQ(e.path(), game);
    EXPECT_FALSE(fs::exists("/tmp/vzl-evil-bundle"));
    EXPECT_EQ(testing::slurp(game / "first"), "1");
  }
}

TEST(BundleWriter, StopsWithCancelledBeforeTheNextRecord) {
  testing::TempDir tmp;
  bundle::WriterOptions o;
  o.folder = tmp.path;
  o.planned = {entry("a", "1"), entry("b", "2")};
  o.cancel = core::make_flag();
  // Keep a copy of the flag, because o is moved into the writer below.
  auto flag = o.cancel;
  // Raised when a is reported done. Both records arrive in one feed, so the flag must be checked
  // between records, not only between calls.
  o.progress = [&](std::uint64_t) { flag->store(true); };
  bundle::Writer writer(std::move(o));
  bundle::Parser parser(writer.handler());
  try {
    parser.feed(record("a", "1") + record("b", "2") + kEnd);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "cancelled");
  }
  writer.stop(false);
  EXPECT_TRUE(fs::exists(tmp.path / "a"));
  EXPECT_FALSE(fs::exists(tmp.path / "b"));
}

}  // namespace
}  // namespace vzl::engine
