/*
 * Runs the patch code on patches built by the zstd command line tool, which must be installed for
 * these tests. A patch is made from an old and a new string, the old string is written as the
 * reference file, and the result is decoded to the path that result_path gives. apply_verified is
 * checked for its answer and for what it leaves on disk, apply_zstd_patch for its error texts and
 * for where it stops.
 */
#include "engine/patch.hpp"

#include <gtest/gtest.h>

#include <zstd_errors.h>

#include <functional>
#include <random>

#include "core/error.hpp"
#include "core/sha256.hpp"
#include "support/files.hpp"
#include "support/recording_handle.hpp"

namespace vzl::engine {
namespace {

namespace fs = std::filesystem;

// Seeded, so a test gets the same bytes on each run. The values lie between 32 and 95, which
// leaves little to compress within the text itself.
std::string noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() % 64 + 32);
  return s;
}

// A patch made by the zstd tool, turning `from` into `to`. The tool refuses an
// empty old or new file; there a patch is a plain frame.
std::string make_patch(const fs::path& dir, const std::string& from, const std::string& to) {
  testing::put_file(dir / "from", from);
  testing::put_file(dir / "to", to);
  std::string patch_from = from.empty() || to.empty() ? "" : "--patch-from='" + (dir / "from").string() + "' ";
  // A window of 2^31 bytes lets matches reach back over the whole old file.
  int rc = testing::run_shell("zstd -q -f " + patch_from + "'" + (dir / "to").string() + "' --long=31 -o '" +
                              (dir / "patch").string() + "'");
  if (rc != 0) throw std::runtime_error("zstd failed");
  return testing::slurp(dir / "patch");
}

// Empty text means that nothing was thrown. An exception of another type passes through and fails
// the test.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

TEST(ApplyZstdPatch, ProducesTheNewFileFromToolMadePatches) {
  testing::TempDir tmp;
  std::string old = noise(300000, 1);
  // Keeps 100000 bytes, puts 13 in place of the next 50000, keeps the last 150000 and adds 5000
  // new ones: 255013 bytes in all.
  std::string updated = old.substr(0, 100000) + "inserted text" + old.substr(150000) + noise(5000, 2);
  struct Case {
    const char* name;
    std::string from, to;
  } cases[] = {{"changed file", old, updated}, {"empty old file", "", updated}, {"empty new file", old, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string patch = make_patch(tmp.path / "tool", c.from, c.to);
    testing::put_file(tmp.path / "game.bin", c.from);
    fs::path result = patch::result_path(tmp.path / "game.bin");
    EXPECT_EQ(result.filename(), "game.bin.delta.part");
    EXPECT_TRUE(patch::apply_verified(tmp.path / "game.bin", patch, result, c.to.size(), core::sha256_hex(c.to)));
    EXPECT_TRUE(testing::slurp(result) == c.to);
    EXPECT_EQ(testing::slurp(tmp.path / "game.bin"), c.from);  // the reference is never touched
  }
}

TEST(ApplyZstdPatch, WrongReferenceTruncatedOrForeignPatchesFail) {
  testing::TempDir tmp;
  std::string old = noise(200000, 3), updated = noise(1000, 4) + old + noise(1000, 5);
  std::string patch = make_patch(tmp.path / "tool", old, updated);
  fs::path ref = tmp.path / "f", result = patch::result_path(ref);

  // A different old file: the decoded result does not match, and goes.
  testing::put_file(ref, noise(200000, 9));
  // A wrong reference may end in a decoding error or in a full result with the wrong digest, and
  // both are accepted. A throw leaves ok at true, so then the error text has to be there.
  bool ok = true;
  std::string err =
      error_of([&] { ok = patch::apply_verified(ref, patch, result, updated.size(), core::sha256_hex(updated)); });
  EXPECT_TRUE(!ok || !err.empty());
  if (err.empty()) {
    EXPECT_FALSE(fs::exists(result));
  }

  testing::put_file(ref, old);
  EXPECT_EQ(error_of([&] { patch::apply_zstd_patch(ref, patch.substr(0, patch.size() / 2), result, updated.size()); }),
            "zstd: patch ended mid-frame (truncated)");
  EXPECT_EQ(error_of([&] { patch::apply_zstd_patch(ref, "not a zstd frame", result, updated.size()); }),
            "zstd: Unknown frame descriptor");
  EXPECT_EQ(error_of([&] { patch::apply_zstd_patch(tmp.path / "missing", patch, result, updated.size()); }),
            "No such file or directory (os error 2)");
  // zstd returns an error as a size_t that holds the negated error code, so the value is built the
  // same way here.
  EXPECT_EQ(patch::zerr(static_cast<std::size_t>(-ZSTD_error_corruption_detected)).message(),
            "zstd: Data corruption detected");
}

// Decoding stops once the output passes the file's listed size, and a patch
// that fails leaves no result behind.
TEST(ApplyZstdPatch, StopsPastTheListedSizeAndLeavesNoResultOnFailure) {
  testing::TempDir tmp;
  // 32 MiB of zeros shrink to a patch of less than 100000 bytes, so the output passes a listed
  // size of 100000 long before the frame ends.
  const std::string old = noise(50000, 6), zeros(32 << 20, '\0');
  const std::string bomb = make_patch(tmp.path / "tool", old, zeros);
  ASSERT_LT(bomb.size(), 100000u);
  fs::path ref = tmp.path / "f", result = patch::result_path(ref);
  testing::put_file(ref, old);
  EXPECT_EQ(error_of([&] { patch::apply_zstd_patch(ref, bomb, result, 100000); }),
            "zstd: patch output passes the file's listed size");
  // apply_zstd_patch on its own leaves the partial result behind: file_size would throw if it were
  // gone. Removing it is the work of apply_verified, as the cases below show.
  EXPECT_LE(fs::file_size(result), std::uintmax_t{2} << 20);  // stopped within the first buffers

  struct Case {
    const char* name;
    std::string patch;
    std::uint64_t listed;
  } cases[] = {
      {"output past the listed size", bomb, 100000},
      {"truncated", bomb.substr(0, bomb.size() / 2), zeros.size()},
      {"not a zstd frame", "not a zstd frame", zeros.size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With an old result in place first, its absence afterwards shows that the failure removed it,
    // not that none was written.
    testing::put_file(result, "left from before");
    EXPECT_NE(error_of([&] { patch::apply_verified(ref, c.patch, result, c.listed, core::sha256_hex(zeros)); }), "");
    EXPECT_FALSE(fs::exists(result));
  }
  // With its true size the same patch applies, so the first case failed only for the size it was
  // given.
  EXPECT_TRUE(patch::apply_verified(ref, bomb, result, zeros.size(), core::sha256_hex(zeros)));
}

}  // namespace
}  // namespace vzl::engine
