/*
 * Checks the verification of minisign signatures, with keys and signatures made by the minisign
 * tool itself. read_public_key and read_signature parse the Base64 form of the two files, and
 * verify_file checks a package on disk against both and returns the trusted comment. One signature
 * covers the package and a second one covers the trusted comment, and each mismatch has its own
 * error text. The failure helper folds this chain into one string, so a test compares either the
 * word verified or the message.
 */
#include "update/minisign.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "support/memory.hpp"
#include "update/minisign_fixture.hpp"

namespace vzl::update::minisign {
namespace {

using testing::base64;
using testing::MinisignKey;
using testing::put_file;
using testing::TempDir;

struct MinisignTest : ::testing::Test {
  TempDir tmp;
  MinisignKey key{tmp.path / "keys", "good"};
  std::filesystem::path file = tmp.path / "package.zip";
  void SetUp() override { put_file(file, std::string(100000, 'p') + "end"); }

  std::string failure(const std::string& signature, const std::string& key_setting) {
    try {
      verify_file(file, read_signature(signature), read_public_key(key_setting));
      return "verified";
    } catch (const Error& e) {
      return e.what();
    }
  }
};

// The ".minisig" file in its Base64 setting form with one line replaced.
std::string with_line(const std::string& signature, std::size_t index, const std::string& line) {
  std::string text = base64_decode(signature);
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  // Lines count from 0: untrusted comment, package signature, trusted comment, and the signature
  // that covers the comment. An index past the end throws.
  lines.at(index) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return base64(out);
}

TEST_F(MinisignTest, VerifiesBothFormsAndAnswersTheTrustedComment) {
  for (bool legacy : {false, true}) {
    std::string sig = key.sign(file, "version:1.2.3 build:x", legacy);
    Signature parsed = read_signature(sig);
    EXPECT_EQ(parsed.prehashed, !legacy);
    EXPECT_EQ(verify_file(file, parsed, read_public_key(key.setting())), "version:1.2.3 build:x");
  }
}

TEST_F(MinisignTest, RefusesWhatDoesNotMatch) {
  MinisignKey other(tmp.path / "keys", "other");
  std::string good = key.sign(file, "version:1.2.3");
  EXPECT_EQ(failure(good, key.setting()), "verified");
  EXPECT_EQ(failure(other.sign(file, "version:1.2.3"), key.setting()), "The update is signed with another key.");

  // The trusted comment edited after signing.
  std::string edited = with_line(good, 2, "trusted comment: version:9.9.9");
  // The package signature still holds here; only the second signature, which covers the comment,
  // can notice the edit.
  EXPECT_EQ(failure(edited, key.setting()), "The trusted comment of the update signature does not match.");

  // An unknown algorithm in the signature line.
  std::string text = base64_decode(good);
  std::size_t line2 = text.find('\n') + 1;
  std::string sig_line = base64_decode(text.substr(line2, text.find('\n', line2) - line2));
  // The first two bytes of the decoded line name the algorithm, so changing the second leaves the
  // key id and the signature bytes as they were.
  sig_line[1] = 'X';
  EXPECT_EQ(failure(with_line(good, 1, base64(sig_line)), key.setting()),
            "The update signature uses an unknown algorithm.");

  // One flipped byte of the package, in either form.
  for (bool legacy : {false, true}) {
    std::string sig = key.sign(file, "version:1.2.3", legacy);
    std::string content = testing::slurp(file);
    // Flipping the lowest bit turns one p into a q and keeps the length; the same flip below
    // restores the file before the next form is signed.
    content[5000] ^= 0x01;
    put_file(file, content);
    EXPECT_EQ(failure(sig, key.setting()), "The update signature does not match the package.");
    content[5000] ^= 0x01;
    put_file(file, content);
  }
}

// The legacy form signs the whole package, which its check holds in memory:
// it is checked up to kMaxLegacySigned and refused above, before the package
// is read; the prehashed form has no such limit.
TEST_F(MinisignTest, LegacySignaturesAreCheckedForSmallPackagesOnly) {
  struct Case {
    std::uint64_t size;
    bool legacy;
    std::string answer;
  } cases[] = {
      {kMaxLegacySigned, true, "verified"},
      {kMaxLegacySigned + 1, true, "The update package is too large for its legacy signature."},
      {kMaxLegacySigned + 1, false, "verified"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.legacy ? " legacy" : " prehashed"));
    put_file(file, std::string(c.size, 'p'));
    std::string sig = key.sign(file, "version:1", c.legacy);
    // Starts after the package is written and signed, so it measures the check alone.
    testing::PeakGrowth peak;
    EXPECT_EQ(failure(sig, key.setting()), c.answer);
    // Only the accepted legacy package may be held whole. The other two are one byte over the
    // limit, and staying under half of it shows that they are not loaded.
    if (c.answer != "verified" || !c.legacy) {
      EXPECT_LT(peak.bytes(), kMaxLegacySigned / 2);
    }
  }
}

TEST_F(MinisignTest, RefusesUnreadableKeysAndSignatures) {
  std::string good = key.sign(file, "version:1");
  // Cutting 4 characters removes exactly 3 decoded bytes, so the last case is still valid Base64
  // but its first line is damaged.
  for (const std::string& bad :
       {std::string(""), std::string("not base64!"), base64("untrusted comment: x\nRWQ=\n"), key.setting().substr(4)})
    EXPECT_THROW(read_public_key(bad), Error) << bad;
  EXPECT_THROW(read_signature(""), Error);
  EXPECT_THROW(read_signature(base64("untrusted comment: x\n")), Error);
  EXPECT_THROW(read_signature(with_line(good, 2, "comment: version:1")), Error);
  EXPECT_THROW(read_signature(with_line(good, 3, base64("short"))), Error);
  try {
    read_signature("@@@@");
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "The update signature is not readable.");
  }
}

TEST(Base64, IsStrict) {
  EXPECT_EQ(base64_decode("aGk="), "hi");
  EXPECT_EQ(base64_decode("aGkh"), "hi!");
  EXPECT_EQ(base64_decode(""), "");
  // Refused are missing padding, a space, a trailing newline, a single character before the
  // padding, and data after it.
  for (const char* bad : {"aGk", "aG k", "aGk=\n", "a===", "aG=k"}) EXPECT_THROW(base64_decode(bad), Error) << bad;
}

}  // namespace
}  // namespace vzl::update::minisign
