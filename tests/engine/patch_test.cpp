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
  int rc = testing::run_shell("zstd -q -f " + patch_from + "'" + (dir / "to").string() + "' --long=31 -o '" +
                              (dir / "patch").string() + "'");
  if (rc != 0) throw std::runtime_error("zstd failed");
  return testing::slurp(dir / "patch");
}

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
    EXPECT_TRUE(patch::apply_verified(tmp.path / "game.bin", patch, result, core::sha256_hex(c.to)));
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
  bool ok = true;
  std::string err = error_of([&] { ok = patch::apply_verified(ref, patch, result, core::sha256_hex(updated)); });
  EXPECT_TRUE(!ok || !err.empty());
  if (err.empty()) {
    EXPECT_FALSE(fs::exists(result));
  }

  testing::put_file(ref, old);
  EXPECT_EQ(error_of([&] { patch::apply_zstd_patch(ref, patch.substr(0, patch.size() / 2), result); }),
            "zstd: patch ended mid-frame (truncated)");
  EXPECT_EQ(error_of([&] { patch::apply_zstd_patch(ref, "not a zstd frame", result); }),
            "zstd: Unknown frame descriptor");
  EXPECT_EQ(error_of([&] { patch::apply_zstd_patch(tmp.path / "missing", patch, result); }),
            "No such file or directory (os error 2)");
  EXPECT_EQ(patch::zerr(static_cast<std::size_t>(-ZSTD_error_corruption_detected)).message(),
            "zstd: Data corruption detected");
}

}  // namespace
}  // namespace vzl::engine
