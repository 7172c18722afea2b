/*
 * Sends real requests to the fixture's local HTTPS service and checks how the outcomes are
 * reported. A test typically sets up a misbehaviour with fault(), calls send() or stream(), and
 * compares the failure kind, status and text of the result; last_request() shows what reached the
 * service. Faults belong to an endpoint, and a count of 1 limits one to a single request.
 */
#include "core/http.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "api/client.hpp"
#include "support/service_test.hpp"

namespace vzl::http {
namespace {

struct HttpTest : testing::ServiceTest {
  std::string token;
  // gtest calls just this override, so the base SetUp() has to be called here, and before
  // sign_in() uses the service.
  void SetUp() override {
    ServiceTest::SetUp();
    token = sign_in();
  }
  Request get(std::string_view path) {
    Request req = api::request("GET", path);
    req.bearer = token;
    return req;
  }
  std::string origin() { return "https://127.0.0.1:" + std::to_string(service().port()); }
  // The static array keeps the returned reference alive after the call. The next call replaces the
  // array, so pointers found in an earlier entry must not be used afterwards. At least one request
  // must have been logged, or back() has nothing to return.
  const json::Value& last_request() {
    static json::Array log;
    log = requests();
    return log.back();
  }
};

TEST_F(HttpTest, RefusedStatusTextCarriesCodeReasonAndAddress) {
  fault(R"({"endpoint":"/me","status":401,"count":1})");
  fault(R"({"endpoint":"/me","status":503,"count":1})");
  fault(R"({"endpoint":"/me","status":499,"count":1})");
  const std::string url = api::service_root() + "/me";
  // The faults are used up in the order they were queued. 499 has no standard reason phrase, so
  // its text holds the number alone.
  const std::pair<long, std::string> expected[] = {
      {401, "HTTP status client error (401 Unauthorized) for url (" + url + ")"},
      {503, "HTTP status server error (503 Service Unavailable) for url (" + url + ")"},
      {499, "HTTP status client error (499) for url (" + url + ")"},
  };
  for (const auto& [status, text] : expected) {
    auto res = send(get("/me"));
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().kind, Failure::Status);
    EXPECT_EQ(res.error().status, status);
    EXPECT_EQ(res.error().text, text);
  }
  // Without the status check a refusal is an answer like any other.
  fault(R"({"endpoint":"/me","status":404,"body":"{\"x\":1}","count":1})");
  Request unchecked = get("/me");
  unchecked.check_status = false;
  auto res = send(unchecked);
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res.value().status, 404);
  EXPECT_EQ(res.value().body, R"({"x":1})");
  EXPECT_EQ(reason_phrase(418), "I'm a teapot");
}

TEST_F(HttpTest, TokenGoesToItsOwnHostOnly) {
  const std::string api_path = "/wp-json/vzl-launcher/v1";
  // Same host: the redirect keeps the token.
  fault(R"({"endpoint":"/me","status":302,"headers":{"Location":")" + api_path + R"(/calendar"},"count":1})");
  auto same = send(get("/me"));
  ASSERT_TRUE(same.ok()) << same.error().text;
  EXPECT_EQ(json::dump(*last_request().find("path")), "\"" + api_path + "/calendar\"");
  EXPECT_EQ(last_request().find("headers")->find("authorization")->as_string(), "Bearer " + token);

  // Another host name for the same server: the token stays behind.
  std::string other = "https://localhost:" + std::to_string(service().port()) + api_path + "/calendar";
  fault(R"({"endpoint":"/me","status":302,"headers":{"Location":")" + other + R"("},"count":1})");
  auto away = send(get("/me"));
  ASSERT_FALSE(away.ok());
  EXPECT_EQ(away.error().status, 401);
  // The redirect was followed: the 401 is the answer of the second address, and the text names
  // that address.
  EXPECT_EQ(away.error().text, "HTTP status client error (401 Unauthorized) for url (" + other + ")");
  EXPECT_EQ(last_request().find("headers")->find("authorization"), nullptr);

  // Plain http is never followed.
  std::string plain = "http://127.0.0.1:" + std::to_string(service().port()) + api_path + "/calendar";
  fault(R"({"endpoint":"/me","status":301,"headers":{"Location":")" + plain + R"("},"count":1})");
  auto insecure = send(get("/me"));
  ASSERT_FALSE(insecure.ok());
  EXPECT_EQ(insecure.error().kind, Failure::Redirect);
  EXPECT_EQ(insecure.error().text.find(token), std::string::npos);
}

TEST_F(HttpTest, QueryEncodingHeadersAndBodies) {
  Request req = get("/reviews");
  req.query = {{"game", "a b&c/é+"}};
  (void)send(req);
  const json::Value& logged = last_request();
  // A space becomes +, so a real plus must become %2B to stay distinct; é is written as its two
  // UTF-8 bytes, %C3%A9.
  EXPECT_EQ(logged.find("query")->as_string(), "game=a+b%26c%2F%C3%A9%2B");
  const json::Value* headers = logged.find("headers");
  EXPECT_EQ(headers->find("user-agent"), nullptr);
  EXPECT_EQ(headers->find("authorization")->as_string(), "Bearer " + token);

  (void)send(api::request("POST", "/session/start"));
  // The pointer is fetched again because this call replaces the log it pointed into. The request
  // had neither a body nor a token, so neither header may appear.
  headers = last_request().find("headers");
  EXPECT_EQ(headers->find("content-type"), nullptr);
  EXPECT_EQ(headers->find("authorization"), nullptr);
  EXPECT_EQ(last_request().find("body")->as_string(), "");

  Request post = api::request("POST", "/session/poll");
  post.json = R"({"code":"X"})";
  (void)send(post);
  EXPECT_EQ(last_request().find("headers")->find("content-type")->as_string(), "application/json");
  EXPECT_EQ(last_request().find("body")->as_string(), R"({"code":"X"})");
}

TEST_F(HttpTest, FailureClassesAndTexts) {
  fault(R"({"endpoint":"/calendar","drop":true})");
  fault(R"({"endpoint":"/reviews","delayMs":3000})");
  auto dropped = send(get("/calendar"));
  ASSERT_FALSE(dropped.ok());
  EXPECT_EQ(dropped.error().kind, Failure::Send);
  // rfind() with position 0 is a test for a prefix; what follows the address is left open.
  EXPECT_EQ(dropped.error().text.rfind("error sending request for url (" + api::service_root() + "/calendar)", 0), 0u)
      << dropped.error().text;

  Request stalled = get("/reviews");
  // The reply is held back for 3000 ms, so a stall limit of one second runs out first.
  stalled.stall_seconds = 1;
  auto slow = send(stalled);
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error().kind, Failure::Timeout);

  Request plain = get("/me");
  plain.url = "http://127.0.0.1:" + std::to_string(service().port()) + "/me";
  auto refused = send(plain);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, Failure::Builder);

  // From here the service is out of reach, so the calls that depend on its faults come before.
  unreachable();
  auto closed = send(get("/me"));
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error().kind, Failure::Connect);

  set_test_override({service().root(), ""});  // the system's trust store does not know the test CA
  auto untrusted = send(get("/me"));
  ASSERT_FALSE(untrusted.ok());
  EXPECT_EQ(untrusted.error().kind, Failure::Connect);

  for (const auto* res : {&dropped, &slow, &refused, &closed, &untrusted})
    EXPECT_EQ(res->error().text.find(token), std::string::npos) << res->error().text;
}

TEST_F(HttpTest, OversizeAndTricklingRepliesEndTheCall) {
  // Every service request carries the cap and the overall deadline.
  EXPECT_EQ(api::request("GET", "/calendar").deadline_seconds, 60);
  // The value is widened to 64 bits before the shift; the result is 33554432 bytes.
  EXPECT_EQ(api::request("GET", "/calendar").max_body, std::uint64_t{32} << 20);

  const std::string too_large = "the reply is larger than 32 MiB";
  // The two oversize replies must end as Body failures. A byte every 400 ms is steady progress, so
  // the third case is ended by its overall deadline of 2 seconds.
  struct Case {
    std::string fault;
    long deadline;
    Failure kind;
    std::string text;
  } cases[] = {
      // An announced length above the cap, one without an announced length
      // that never ends, and a document trickling in a byte at a time.
      {R"({"endpoint":"/calendar","floodBytes":1073741824,"count":1})", 0, Failure::Body, too_large},
      {R"({"endpoint":"/calendar","endless":true,"count":1})", 0, Failure::Body, too_large},
      {R"({"endpoint":"/calendar","trickleMs":400,"count":1})", 2, Failure::Timeout, "timed out"},
  };
  for (const auto& c : cases) {
    fault(c.fault);
    Request req = get("/calendar");
    req.deadline_seconds = c.deadline;
    auto started = std::chrono::steady_clock::now();
    auto res = send(req);
    ASSERT_FALSE(res.ok()) << c.fault;
    EXPECT_EQ(res.error().kind, c.kind) << c.fault;
    EXPECT_NE(res.error().text.find(c.text), std::string::npos) << res.error().text;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << c.fault;
  }
  // A body of exactly the cap is still read.
  fault(R"({"endpoint":"/calendar","floodBytes":1000,"count":1})");
  Request exact = get("/calendar");
  exact.max_body = 1000;
  auto res = send(exact);
  ASSERT_TRUE(res.ok()) << res.error().text;
  EXPECT_EQ(res.value().body.size(), 1000u);

  // Through a command, the oversize reply is a clear error text.
  fault(R"({"endpoint":"/calendar","endless":true,"count":1})");
  // The first "error" is the prefix of answer(); the second begins the message of the failed call.
  EXPECT_EQ(answer("get_calendar"),
            "error error reading response body for url (" + api::service_root() + "/calendar): " + too_large);
}

TEST_F(HttpTest, CancelFlagEndsAWaitingCall) {
  fault(R"({"endpoint":"/me","delayMs":5000})");
  auto cancel = core::make_flag();
  // The flag goes up after 200 ms while the reply is due after 5000 ms, so the call is still
  // waiting at that moment.
  std::thread stopper([cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel->store(true);
  });
  auto res = send(get("/me"), cancel);
  // Joined before the ASSERT, which returns early on failure; destroying a thread that is still
  // joinable would end the whole process.
  stopper.join();
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().kind, Failure::Cancelled);
}

TEST_F(HttpTest, StreamHandsOverTheBodyAndRethrowsSinkErrors) {
  set_data(R"({"me":{"userId":9,"name":"N","tier":1}})");
  std::string got;
  auto res = stream(get("/me"), [&](std::string_view piece) { got += piece; });
  ASSERT_TRUE(res.ok());
  EXPECT_TRUE(res.value().body.empty());
  EXPECT_EQ(got, R"({"userId":9,"name":"N","tier":1})");
  EXPECT_EQ(res.value().header("CONTENT-type").value_or(""), "application/json; charset=UTF-8");
  // An exception from the sink leaves stream() as an exception, not as a failure result.
  EXPECT_THROW(stream(get("/me"), [](std::string_view) { throw vzl::Error("disk full"); }), vzl::Error);
}

}  // namespace
}  // namespace vzl::http
