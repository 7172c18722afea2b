/*
 * Checks how the sprite_published_get command combines the online service with a copy kept on
 * disk. A signed-in request fetches the manifest and stores it as UTF-8; when that fails, the
 * stored copy answers, unless the service says there is no manifest, which deletes the copy.
 * Without a session the copy answers alone, and logging out removes it.
 */
#include "sprites/published.hpp"

#include <gtest/gtest.h>

#include "sprites/sprite_store.hpp"
#include "support/service_test.hpp"

namespace vzl::sprites {
namespace {

namespace fs = std::filesystem;

// get() gives the command's answer as text and cached() what is on disk, so a test can check both
// sides of one request separately.
struct PublishedTest : testing::ServiceTest {
  fs::path data = app.files_dir();
  std::string get(const std::string& slug = "demo") {
    return answer("sprite_published_get", R"({"slug":")" + slug + R"(","platform":"pc"})");
  }
  std::string cached(const std::string& slug = "demo") {
    return sprite_store::read_published(data, slug).value_or("none");
  }
  // The entry is inserted as raw JSON, either a quoted string or an object with text and charset.
  // It is stored under both spellings because one test asks for "Demo".
  void publish(const std::string& entry) { set_data(R"({"sprites":{"demo":)" + entry + ",\"Demo\":" + entry + "}}"); }
};

TEST_F(PublishedTest, SignedOutAnswersTheCopyWithoutAsking) {
  sprite_store::write_published(data, "demo", "kept");
  EXPECT_EQ(get(), R"(ok "kept")");
  EXPECT_EQ(get("other"), "ok null");
  // An empty request log proves that no attempt was made, which the answers alone would not show.
  EXPECT_TRUE(requests().empty());
}

TEST_F(PublishedTest, AFreshManifestIsAnsweredAndKept) {
  const std::string token = sign_in();
  publish(R"("{\"gameSlug\":\"demo\"}")");
  EXPECT_EQ(get(), R"(ok "{\"gameSlug\":\"demo\"}")");
  EXPECT_EQ(cached(), R"({"gameSlug":"demo"})");
  const auto log = requests();
  // One call must cause exactly one request, carrying the token that sign_in returned.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].find("path")->as_string(), "/wp-json/vzl-launcher/v1/sprites");
  EXPECT_EQ(log[0].find("query")->as_string(), "slug=demo&platform=pc");
  EXPECT_EQ(log[0].find("headers")->find("authorization")->as_string(), "Bearer " + token);

  // A slug that cannot name a file is still fetched, but nothing is kept.
  EXPECT_EQ(get("Demo"), R"(ok "{\"gameSlug\":\"demo\"}")");
  EXPECT_FALSE(fs::exists(data / "sprites-published-Demo.json"));
}

TEST_F(PublishedTest, TheBodyIsDecodedByItsCharsetAndKeptAsUtf8) {
  sign_in();
  // In windows-1252 these two characters are single bytes, 0xE9 and 0x80. The answer and the copy
  // must hold them as two and three bytes of UTF-8.
  publish(R"({"text":"caf\u00e9 \u20ac","charset":"windows-1252"})");
  EXPECT_EQ(get(), "ok \"caf\xC3\xA9 \xE2\x82\xAC\"");
  EXPECT_EQ(cached(), "caf\xC3\xA9 \xE2\x82\xAC");
  publish(R"({"text":"caf\u00e9","charset":"x-unknown"})");  // unknown label: read as UTF-8
  EXPECT_EQ(get(), "ok \"caf\xC3\xA9\"");
}

TEST_F(PublishedTest, NoManifestRemovesTheCopyOtherFailuresKeepIt) {
  sign_in();
  sprite_store::write_published(data, "demo", "kept");
  // A server error, a rejected token, a dropped connection and an oversized body say nothing about
  // whether a manifest exists, so the copy must outlive them. Each fault applies to one request.
  for (const char* f :
       {R"({"endpoint":"/sprites","status":500,"count":1})", R"({"endpoint":"/sprites","status":401,"count":1})",
        R"({"endpoint":"/sprites","drop":true,"count":1})",
        R"({"endpoint":"/sprites","floodBytes":40000000,"count":1})"}) {
    fault(f);
    EXPECT_EQ(get(), R"(ok "kept")") << f;
    EXPECT_EQ(cached(), "kept") << f;
  }
  unreachable();
  EXPECT_EQ(get(), R"(ok "kept")");
  // Starts the service again after unreachable(), and the session has to be renewed with it.
  SetUp();
  sign_in();
  // 403 counts as an answer that there is no manifest for this user, so the copy goes.
  fault(R"({"endpoint":"/sprites","status":403,"count":1})");
  EXPECT_EQ(get(), "ok null");
  EXPECT_EQ(cached(), "none");
  // The copy is written again so that the 404 has something to remove.
  sprite_store::write_published(data, "demo", "kept");
  EXPECT_EQ(get(), "ok null");  // the service publishes nothing for it: 404
  EXPECT_EQ(cached(), "none");
  {
    // Drops the token from memory, and the block releases the lock before the next request. With
    // no session and no copy the answer is null.
    std::lock_guard lock(state.token.mutex);
    state.token.value.reset();
  }
  EXPECT_EQ(get(), "ok null");
}

struct PublishedSessionTest : testing::KeyringTest {};

TEST_F(PublishedSessionTest, TheCopiesGoAtLogOut) {
  sign_in();
  set_data(R"({"sprites":{"demo":"manifest"}})");
  EXPECT_EQ(answer("sprite_published_get", R"({"slug":"demo","platform":"pc"})"), R"(ok "manifest")");
  // Makes sure a copy exists before logging out, or its absence afterwards would prove nothing.
  ASSERT_TRUE(sprite_store::read_published(app.files_dir(), "demo"));
  EXPECT_EQ(answer("logout"), "ok null");
  EXPECT_FALSE(sprite_store::read_published(app.files_dir(), "demo"));
  EXPECT_EQ(answer("sprite_published_get", R"({"slug":"demo","platform":"pc"})"), "ok null");
}

}  // namespace
}  // namespace vzl::sprites
