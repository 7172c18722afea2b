/*
 * Checks the service client, mostly by running commands by name and comparing their answer text,
 * which is "ok " with JSON or "error " with a message. ClientTest signs in before each test and
 * can queue a single reply for an endpoint. A test queues the reply, runs the command, then
 * inspects the last request the service recorded. The sign and emote_folder functions are called
 * directly.
 */
#include "api/client.hpp"

#include <gtest/gtest.h>

#include "build_config.hpp"
#include "support/service_test.hpp"

namespace vzl::api {
namespace {

struct ClientTest : testing::ServiceTest {
  // Compared with the authorization header that goes out, and searched for in answers, which must
  // not contain it.
  std::string token;
  void SetUp() override {
    ServiceTest::SetUp();
    token = sign_in();
  }
  // Answers `body` (with `status`) once at `endpoint`.
  void reply_once(const std::string& endpoint, const std::string& body, int status = 200) {
    // Dumping the body as a JSON string lets a reply be anything, even "<html>" or nothing at all.
    // The endpoint is pasted in unescaped, so it must not contain quotes or backslashes.
    fault(R"({"endpoint":")" + endpoint + R"(","count":1,"status":)" + std::to_string(status) + R"(,"body":)" +
          json::dump(json::Value(body)) + "}");
  }
  std::string url(const std::string& path) { return service_root() + path; }
};

TEST_F(ClientTest, SignedInCommandsNeedATokenAndSendNothingWithout) {
  // Each command below gets complete arguments, so the missing token is what the refusal is about.
  state.token.value.reset();
  for (const auto& [name, args] : std::vector<std::pair<std::string, std::string>>{
           {"get_me", "{}"},
           {"get_library", R"({"platform":"pc"})"},
           {"get_calendar", "{}"},
           {"get_reviews", R"({"slug":"a"})"},
           {"submit_review", R"({"slug":"a","version":"1","rating":4,"text":"t","perspective":"p"})"},
       })
    EXPECT_EQ(answer(name, args), "error not logged in") << name;
  // Holds only while the sign-in in SetUp leaves no entry in the recorded requests.
  EXPECT_TRUE(requests().empty());
}

TEST_F(ClientTest, AccountAndLibraryReplies) {
  // Holds just the keys a game can't do without; the "displayVersion" and "platform" in the
  // expected answer are filled in by the reader.
  const std::string game =
      R"({"slug":"g","title":"G","requiredTier":0,"version":"1","distribution":"file","unlocked":true)";
  // The rows cover three outcomes: a readable reply, where unknown keys such as "x" and "more" are
  // dropped; a reply of the wrong shape, where a missing key, a tier given as text and a non-JSON
  // body share one message; and a failing status, where the message names the status and the full
  // address with its query.
  struct Case {
    std::string command, args, endpoint, body;
    int status;
    std::string expected;
  } cases[] = {
      {"get_me", "{}", "/me", R"({"userId":3,"name":"N","tier":-1,"x":null})", 200,
       R"(ok {"userId":3,"name":"N","tier":-1,"source":""})"},
      {"get_me", "{}", "/me", R"({"userId":3,"name":"N","tier":"1"})", 200, "error error decoding response body"},
      {"get_me", "{}", "/me", R"({"userId":3,"name":"N"})", 200, "error error decoding response body"},
      {"get_me", "{}", "/me", "<html>", 200, "error error decoding response body"},
      {"get_me", "{}", "/me", "{}", 401,
       "error HTTP status client error (401 Unauthorized) for url (" + url("/me") + ")"},
      {"get_me", "{}", "/me", "{}", 403, "error HTTP status client error (403 Forbidden) for url (" + url("/me") + ")"},
      {"get_library", R"({"platform":"pc"})", "/library", "{}", 500,
       "error HTTP status server error (500 Internal Server Error) for url (" + url("/library?platform=pc") + ")"},
      {"get_library", R"({"platform":"pc"})", "/library", R"({"tier":3,"games":[)" + game + R"(}],"more":{}})", 200,
       R"(ok [{"slug":"g","title":"G","requiredTier":0,"version":"1","distribution":"file","displayVersion":"",)"
       R"("unlocked":true,"platform":"pc",)"},
      {"get_library", R"({"platform":"pc"})", "/library", R"({"games":[]})", 200, "error error decoding response body"},
  };
  for (const auto& c : cases) {
    reply_once(c.endpoint, c.body, c.status);
    std::string got = answer(c.command, c.args);
    // Compares only as many characters as the row expects, so the library row can stop after
    // "platform" instead of spelling out the whole game.
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.body;
    EXPECT_EQ(got.find(token), std::string::npos);
    EXPECT_EQ(requests().back().find("headers")->find("authorization")->as_string(), "Bearer " + token);
  }
  // The platform goes out as given, form-encoded.
  answer("get_library", R"({"platform":"Mac OS"})");
  EXPECT_EQ(requests().back().find("query")->as_string(), "platform=Mac+OS");
}

TEST_F(ClientTest, SignSendsOneCompactBodyInKeyOrder) {
  // The paths are given out of alphabetical order: the body must sort its keys but keep the
  // caller's order within the list.
  auto signed_urls = sign(token, "g", "pc", {"b/x.rpa", "a b"});
  ASSERT_TRUE(signed_urls.ok()) << signed_urls.error().text;
  EXPECT_EQ(requests().back().find("body")->as_string(), R"({"game":"g","paths":["b/x.rpa","a b"],"platform":"pc"})");
  EXPECT_EQ(signed_urls.value().urls.size(), 2u);
  // The result is keyed by the path as it was asked for, "a b", while the address holds it encoded
  // as "a%20b". Searching with rfind from position 0 tests the beginning only, so whatever follows
  // the "?" is left open.
  EXPECT_EQ(signed_urls.value().urls.at("a b").rfind(service().site() + "files/g/pc/a%20b?", 0), 0u);

  reply_once("/sign", R"({"expiresAt":5,"urls":{}})");
  // An empty path list is still sent, and an empty "urls" is a valid reply.
  auto none = sign(token, "g", "mac", {});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.value().urls.empty());
  EXPECT_EQ(requests().back().find("body")->as_string(), R"({"game":"g","paths":[],"platform":"mac"})");

  // Without "expiresAt" the reply counts as unreadable, even though "urls" is there.
  reply_once("/sign", R"({"urls":{}})");
  auto bad = sign(token, "g", "pc", {"a"});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, http::Failure::Decode);
}

// The first entry is dated 2030 and the second 2020, so sorting by date would swap them and fail
// the test.
TEST_F(ClientTest, CalendarKeepsTheServicesOrder) {
  const std::string a =
      R"({"date":"2030-01-01","gameSlug":"g","title":"G","version":"2","coverUrl":"","tier":5,"isForecast":true,"secondsUntil":-4})";
  const std::string b =
      R"({"date":"2020-01-01","gameSlug":"g","title":"G","version":"1","coverUrl":"c","tier":-1,"isForecast":false,"secondsUntil":9})";
  std::string a_extra = a;
  // Position 1 is just behind the opening brace. The added key must be gone from the answer, which
  // is compared with the entry as it was before.
  a_extra.insert(1, R"("extra":[1],)");
  set_data(R"({"calendar":[)" + a_extra + "," + b + "]}");
  EXPECT_EQ(answer("get_calendar"), "ok [" + a + "," + b + "]");
  reply_once("/calendar", R"({"entries":[]})");
  EXPECT_EQ(answer("get_calendar"), "ok []");
  reply_once("/calendar", R"({"entries":[{"date":"d"}]})");
  EXPECT_EQ(answer("get_calendar"), "error error decoding response body");
}

TEST_F(ClientTest, ReviewsAreReadEvenOffline) {
  // Unlike submitting, reading reviews still sends its request while the offline flag is set.
  state.offline = true;
  reply_once("/reviews",
             R"({"summary":{"avg":4},"mine":[{"version":"1","rating":5,"reviewText":"t","perspective":"p"}],"x":1})");
  EXPECT_EQ(
      answer("get_reviews", R"({"slug":"a b&ü"})"),
      R"(ok {"summary":{"avg":4.0,"ratingCount":0,"reviewCount":0},"reviews":[],)"
      R"("mine":[{"version":"1","displayVersion":"","rating":5.0,"reviewText":"t","perspective":"p"}],"distribution":[]})");
  // The "slug" argument goes out as "game". In the form encoding a space becomes "+", "&" becomes
  // %26 and "ü" its two UTF-8 bytes, %C3%BC.
  EXPECT_EQ(requests().back().find("query")->as_string(), "game=a+b%26%C3%BC");
  // Unknown keys are tolerated, but a repeated known key makes the reply unreadable.
  reply_once("/reviews", R"({"summary":{},"summary":{}})");
  EXPECT_EQ(answer("get_reviews", R"({"slug":"a"})"), "error error decoding response body");
  reply_once("/reviews", "{}", 404);
  EXPECT_EQ(answer("get_reviews", R"({"slug":"a"})"),
            "error HTTP status client error (404 Not Found) for url (" + url("/reviews?game=a") + ")");
}

TEST_F(ClientTest, EmotePicturesComeFromTheSiteOfTheServiceRoot) {
  const std::string path = "/wp-content/themes/twentytwentytwo/img/emotes";
  // The site ends with a slash and the path begins with one, so the last character of the site is
  // dropped before joining.
  EXPECT_EQ(emote_folder(), service().site().substr(0, service().site().size() - 1) + path);
  // With the override emptied, the folder comes from the build's configuration, whose emote_url
  // must match the address put together from service_host.
  http::set_test_override({});
  EXPECT_EQ(emote_folder(), config::emote_url);
  EXPECT_EQ(emote_folder(), std::string("https://") + config::service_host + path);
}

TEST_F(ClientTest, SubmissionIsJudgedByItsBodyAlone) {
  const std::string args = R"({"slug":"s","version":"1.0","rating":0,"text":"a \"b\"","perspective":"p"})";
  // Status and body disagree in several rows to show that the status has no say: 500 with success
  // true is accepted. Only the boolean true counts, not "true" or 1, and of repeated keys the last
  // wins. A string under "error" becomes the message, even an empty one; anything else there gives
  // the general message. A body that isn't JSON is a decoding error.
  struct Case {
    int status;
    std::string body, expected;
  } cases[] = {
      {500, R"({"success":true})", "ok null"},
      {200, R"({"success":false})", "error Failed to submit review"},
      {200, R"({"success":"true","error":"Nope."})", "error Nope."},
      {400, R"({"success":1,"error":""})", "error "},
      {200, R"({"error":{"m":1}})", "error Failed to submit review"},
      {200, R"({"success":false,"success":true})", "ok null"},
      {200, R"([{"success":true}])", "error Failed to submit review"},
      {200, R"("ok")", "error Failed to submit review"},
      {200, "null", "error Failed to submit review"},
      {200, "", "error error decoding response body"},
      {502, "<html>bad gateway</html>", "error error decoding response body"},
  };
  for (const auto& c : cases) {
    reply_once("/review", c.body, c.status);
    EXPECT_EQ(answer("submit_review", args), c.expected) << c.body;
  }
  // Looks at the request of the last row. Keys are sorted, "text" is sent as "review_text", and
  // the rating 0 is written as 0.0.
  EXPECT_EQ(requests().back().find("body")->as_string(),
            R"({"perspective":"p","rating":0.0,"review_text":"a \"b\"","slug":"s","version":"1.0"})");
  EXPECT_EQ(requests().back().find("headers")->find("content-type")->as_string(), "application/json");

  // Offline: refused before the token is read, and nothing is sent.
  std::size_t sent = requests().size();
  state.offline = true;
  EXPECT_EQ(answer("submit_review", args), "error Reconnect to submit a review.");
  state.token.value.reset();
  EXPECT_EQ(answer("submit_review", args), "error Reconnect to submit a review.");
  EXPECT_EQ(requests().size(), sent);
}

}  // namespace
}  // namespace vzl::api
