/*
 * Checks the diff between a manifest and a list of local files, the filter that keeps entries
 * outside a set of paths, and the JSON reader for manifests. A table drives the diff against one
 * three-file manifest, and each row gives the exact download and delete lists expected, order
 * included. The reader is then given one document with unknown keys and several that must throw.
 */
#include "engine/manifest.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"

namespace vzl::engine::manifest {
namespace {

// Size is fixed at 1 and there are no deltas, so entries made here differ only by path and digest.
FileEntry e(std::string path, std::string sha) { return {std::move(path), 1, std::move(sha), std::nullopt}; }

std::vector<std::string> planned(const SyncPlan& p) { return entry_paths(p.download); }

TEST(Diff, PlansByExactDigestAndDeletesWhatTheManifestDropped) {
  // The digest of c is in upper case, so a local "cc" shows that digests are compared byte for
  // byte.
  Manifest m{"g", "1", "pc", "files", {e("a", "aa"), e("b", "bb"), e("c", "CC")}};
  struct Case {
    const char* name;
    std::vector<FileEntry> local;
    std::vector<std::string> download, deletes;
  };
  // With a listed as "aa" and then "xx", the last entry counts and a is fetched although the first
  // one matched. A dropped path is not merged: d listed twice is deleted twice.
  for (const Case& c : std::vector<Case>{
           {"empty local list", {}, {"a", "b", "c"}, {}},
           {"up to date", {e("a", "aa"), e("b", "bb"), e("c", "CC")}, {}, {}},
           {"empty local digest", {e("a", ""), e("b", "bb"), e("c", "CC")}, {"a"}, {}},
           {"case differs", {e("a", "aa"), e("b", "bb"), e("c", "cc")}, {"c"}, {}},
           {"later duplicate wins", {e("a", "aa"), e("a", "xx"), e("b", "bb"), e("c", "CC")}, {"a"}, {}},
           {"dropped twice", {e("a", "aa"), e("b", "bb"), e("c", "CC"), e("d", "1"), e("d", "2")}, {}, {"d", "d"}},
       }) {
    SyncPlan plan = diff(m, c.local);
    EXPECT_EQ(planned(plan), c.download) << c.name;
    EXPECT_EQ(plan.delete_, c.deletes) << c.name;
  }
  SyncPlan none = diff(Manifest{"g", "1", "pc", "files", {}}, {e("x", "1"), e("y", "2")});
  EXPECT_TRUE(none.download.empty());
  EXPECT_EQ(none.delete_, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(entries_outside(m.files, {"b"}), (std::vector<FileEntry>{e("a", "aa"), e("c", "CC")}));
  EXPECT_EQ(entries_outside(m.files, {}), m.files);
}

TEST(ManifestJson, ReadsStrictlyAndIgnoresExtraKeys) {
  auto m = json::read<Manifest>(
      R"({"game":"g","version":"1","platform":"pc","distribution":"files","extra":1,)"
      R"("files":[{"path":"a","size":1,"sha256":"x","deltas":[{"fromSha256":"o","patchUrl":"p","patchSize":2,"z":0}]}]})");
  ASSERT_EQ(m.files.size(), 1u);
  EXPECT_EQ(m.files[0].deltas->at(0), (DeltaEntry{"o", "p", 2}));
  // In order: no distribution, a negative size, a fractional size, and a second JSON value after
  // the first.
  for (
      const char* bad : {
          R"({"game":"g","version":"1","platform":"pc","files":[]})",
          R"({"game":"g","version":"1","platform":"pc","distribution":"files","files":[{"path":"a","size":-1,"sha256":""}]})",
          R"({"game":"g","version":"1","platform":"pc","distribution":"files","files":[{"path":"a","size":0.5,"sha256":""}]})",
          R"({"game":"g","version":"1","platform":"pc","distribution":"files","files":[]} [])",
      })
    EXPECT_THROW(json::read<Manifest>(bad), Error) << bad;
}

}  // namespace
}  // namespace vzl::engine::manifest
