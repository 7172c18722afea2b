/*
 * Checks how the JSON update document is parsed into version, notes, portable links and platform
 * packages, how one signed package is chosen from it, and how the answer record is written as
 * JSON. At the top level only the version is mandatory: absent fields become empty values and
 * unknown keys are skipped, while a wrong type, a null, a repeated top-level field or trailing
 * text fails. read_package is tested separately for the extra demands it makes on the linux-x86_64
 * entry.
 */
#include "update/latest.hpp"

#include <gtest/gtest.h>

namespace vzl::update {
namespace {

TEST(LatestManifest, ReadsTheFourFieldsWithTheirDefaults) {
  LatestManifest m = read_latest(
      R"({"version":"0.9.0","notes":"Fixes","portable":{"linux-x86_64":"https://a/p.zip","linux-x86_64":"https://a/q.zip"},)"
      R"("platforms":{"linux-x86_64":{"url":"https://a/i.zip","signature":"c2ln"}},"extra":[1]} )");
  EXPECT_EQ(m.version, "0.9.0");
  EXPECT_EQ(m.notes, "Fixes");
  EXPECT_EQ(m.portable.at("linux-x86_64"), "https://a/q.zip");  // a repeated key keeps its last value
  EXPECT_EQ(m.platforms.at("linux-x86_64").url, "https://a/i.zip");

  LatestManifest bare = read_latest(R"({"version":"1"})");
  EXPECT_EQ(bare.notes, "");
  EXPECT_TRUE(bare.portable.empty());
  EXPECT_TRUE(bare.platforms.empty());
}

TEST(LatestManifest, RefusesEveryUnreadableDocument) {
  // A repeated name is refused at the top level and inside a platforms entry, even for a platform
  // other than linux-x86_64. The last cases are a complete object followed by more text and one
  // cut short.
  const char* cases[] = {
      "",
      "null",
      "[]",
      "{}",
      R"({"notes":"x"})",
      R"({"version":"1","version":"2"})",
      R"({"version":"1","notes":"a","notes":"b"})",
      R"({"version":"1","portable":{},"portable":{}})",
      R"({"version":"1","platforms":{},"platforms":{}})",
      R"({"version":"1","platforms":{"linux-x86_64":{"signature":"x"}}})",
      R"({"version":"1","platforms":{"other":{"url":"a","url":"b"}}})",
      R"({"version":1})",
      R"({"version":null})",
      R"({"version":"1","notes":null})",
      R"({"version":"1","portable":null})",
      R"({"version":"1","platforms":null})",
      R"({"version":"1","portable":{"linux-x86_64":5}})",
      R"({"version":"1","platforms":{"linux-x86_64":"https://a"}})",
      R"({"version":"1"} x)",
      R"({"version":"1"}{})",
      R"({"version":"1")",
  };
  for (const char* text : cases) {
    try {
      read_latest(text);
      ADD_FAILURE() << "read: " << text;
    } catch (const Error& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with("The update document is not readable: ")) << e.what();
    }
  }
}

TEST(LatestManifest, ThePackageEntryNeedsItsSignature) {
  // The other entry has no signature and does no harm: only the entry picked for linux-x86_64 must
  // carry one.
  PackageEntry p = read_package(R"({"version":"1","platforms":{"other":{"url":"x"},)"
                                R"("linux-x86_64":{"url":"https://a/i.zip","signature":"c2ln"}}})");
  EXPECT_EQ(p.url, "https://a/i.zip");
  EXPECT_EQ(p.signature, "c2ln");
  EXPECT_THROW(read_package(R"({"version":"1","platforms":{"linux-x86_64":{"url":"https://a"}}})"), Error);
  try {
    read_package(R"({"version":"1","platforms":{"darwin-x86_64":{"url":"u","signature":"s"}}})");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "The update offers no package for linux-x86_64.");
  }
}

TEST(UpdateInfo, IsWrittenInItsDeclaredOrder) {
  UpdateInfo info{true, "0.9.0", "n", "installer", ""};
  EXPECT_EQ(json::write(info),
            R"({"updateAvailable":true,"version":"0.9.0","notes":"n","mode":"installer","downloadUrl":""})");
}

}  // namespace
}  // namespace vzl::update
