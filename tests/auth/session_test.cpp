/*
 * Follows the session commands through pairing, restart and logout, against the test service and
 * keyring. The tests watch three things together: the token in memory, the token in the keyring
 * and the generation counter. Pairing runs from pair_begin, which hands out a code, through the
 * confirmation on the service to a pair_check that stores the token. Signing in and logging out
 * raise the generation; restoring a stored token doesn't.
 */
#include "auth/session.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "auth/token_store.hpp"
#include "core/files.hpp"
#include "support/service_test.hpp"

namespace vzl::auth {
namespace {

namespace fs = std::filesystem;

struct SessionTest : testing::KeyringTest {
  // Built from the base class's temporary folder, which exists before this member is initialized.
  fs::path cache = tmp.path / "data" / "library-cache";

  // Puts a file inside a subfolder, so removing the cache has to take a whole tree and not just an
  // empty folder.
  void put_cache_file() {
    fs::create_directories(cache / "account");
    std::ofstream(cache / "account" / "1.json") << "{}";
  }
  // Copies the token while holding its mutex, so the checks compare a value that can no longer
  // change.
  std::optional<std::string> memory_token() {
    std::lock_guard lock(state.token.mutex);
    return state.token.value;
  }
  // The code and address of a new pairing.
  std::pair<std::string, std::string> begin() {
    commands::Reply r = testing::call(ctx, "pair_begin");
    EXPECT_TRUE(r.ok) << r.error;
    return {r.value.as_array().at(0).as_string(), r.value.as_array().at(1).as_string()};
  }
};

TEST_F(SessionTest, PairingStoresTheTokenAndLogoutRemovesIt) {
  // An older token and a filled cache make both halves visible: an unconfirmed check must leave
  // the old token in place, a confirmed one must replace it and remove the cache.
  state.token.value = "older-token";
  put_cache_file();

  auto [code, page] = begin();
  EXPECT_EQ(page, service().site() + "?vzl_pair=" + code);
  const std::string check = R"({"code":")" + code + R"("})";
  EXPECT_EQ(answer("pair_check", check), "ok false");
  EXPECT_EQ(load_token(), std::nullopt);
  EXPECT_EQ(memory_token(), "older-token");

  std::string token = service().confirm_pairing(code);
  EXPECT_EQ(answer("pair_check", check), "ok true");
  EXPECT_EQ(load_token(), token);
  EXPECT_EQ(memory_token(), token);
  EXPECT_EQ(state.generation.load(), 1u);
  EXPECT_FALSE(fs::exists(cache));
  // Thirteen characters reach just past the colon after "userId"; the id itself is not compared.
  EXPECT_EQ(answer("get_me").substr(0, 13), "ok {\"userId\":");

  // A restart finds the stored token.
  commands::AppState restarted;
  // Shares the application but has a new state, so the token can only come from the keyring.
  commands::Context again{app, restarted};
  EXPECT_EQ(testing::call(again, "restore_session").value, json::Value(true));
  EXPECT_EQ(restarted.token.value, token);
  EXPECT_EQ(restarted.generation.load(), 0u);

  // Needed again because signing in removed the first cache.
  put_cache_file();
  // A published-sprites write killed before its rename left its temporary.
  const fs::path leftover = tmp.path / "data" / (".sprites-published-demo.json." + core::time_id() + ".tmp");
  std::ofstream(leftover) << "{";
  EXPECT_EQ(answer("logout"), "ok null");
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_EQ(load_token(), std::nullopt);
  EXPECT_EQ(memory_token(), std::nullopt);
  EXPECT_EQ(state.generation.load(), 2u);
  EXPECT_FALSE(fs::exists(cache));
  EXPECT_EQ(answer("get_me"), "error not logged in");

  // This state never held a token, so the answer false shows that the keyring is empty too.
  commands::AppState fresh;
  EXPECT_EQ(testing::call(commands::Context{app, fresh}, "restore_session").value, json::Value(false));
  // Nothing left to remove: still fine, and still a new generation.
  EXPECT_EQ(answer("logout"), "ok null");
  EXPECT_EQ(state.generation.load(), 3u);
}

TEST_F(SessionTest, OnlyPairedWithATokenSignsIn) {
  // Only the exact status "paired" goes on to the token; "Paired", an empty status and "pending"
  // are an ordinary "not yet". A paired reply whose token is null or absent has its own error,
  // while a repeated key or text after the JSON makes the reply unreadable.
  const std::pair<std::string, std::string> polls[] = {
      {R"({"body":"{\"status\":\"Paired\",\"token\":\"t\"}"})", "ok false"},
      {R"({"body":"{\"status\":\"\",\"token\":\"t\"}"})", "ok false"},
      {R"({"body":"{\"status\":\"pending\",\"x\":[]}"})", "ok false"},
      {R"({"body":"{\"status\":\"paired\",\"token\":null}"})", "error paired without token"},
      {R"({"body":"{\"status\":\"paired\"}"})", "error paired without token"},
      {R"({"body":"[\"paired\"]"})", "error paired without token"},
      {R"({"body":"{\"status\":\"paired\",\"token\":\"t\",\"status\":\"paired\"}"})",
       "error error decoding response body"},
      {R"({"body":"{\"status\":\"paired\",\"token\":\"t\"} x"})", "error error decoding response body"},
      {R"({"status":403})",
       "error HTTP status client error (403 Forbidden) for url (" + service().root() + "/session/poll)"},
  };
  for (const auto& [fault_body, expected] : polls) {
    std::string once = fault_body;
    // Position 1 is behind the opening brace, so each row gains the endpoint and the count without
    // repeating them in the table.
    once.insert(1, R"("endpoint":"/session/poll","count":1,)");
    fault(once);
    EXPECT_EQ(answer("pair_check", R"({"code":"C"})"), expected) << fault_body;
  }
  // None of the nine polls may have left a trace in the keyring, in memory or in the generation.
  EXPECT_EQ(load_token(), std::nullopt);
  EXPECT_EQ(memory_token(), std::nullopt);
  EXPECT_EQ(state.generation.load(), 0u);

  // The array form with a token, and an empty token, both sign in.
  fault(R"({"endpoint":"/session/poll","count":1,"body":"[\"paired\",\"\"]"})");
  EXPECT_EQ(answer("pair_check", R"({"code":"C"})"), "ok true");
  // An empty token is a stored value, distinct from nullopt, which means that nothing is stored.
  EXPECT_EQ(load_token(), "");
  EXPECT_EQ(memory_token(), "");
}

TEST_F(SessionTest, PairingPageCarriesTheCodeEncoded) {
  fault(R"({"endpoint":"/session/start","count":1,"body":"{\"x\":1,\"code\":\"a&b#c d+é\"}"})");
  auto [code, page] = begin();
  EXPECT_EQ(code, "a&b#c d+é");
  // The characters that would break up the query are encoded: "&" as %26, "#" as %23 and "+" as
  // %2B. A space becomes "+" and "é" its two UTF-8 bytes.
  EXPECT_EQ(page, service().site() + "?vzl_pair=a%26b%23c+d%2B%C3%A9");
  EXPECT_EQ(requests().back().find("body")->as_string(), "");

  fault(R"({"endpoint":"/session/start","count":1,"body":"{\"Code\":\"x\"}"})");
  EXPECT_EQ(answer("pair_begin"), "error error decoding response body");
  unreachable();
  // Only the beginning of the message is compared; the address and what follows are left open.
  EXPECT_EQ(answer("pair_begin").rfind("error error sending request for url (", 0), 0u);
}

TEST_F(SessionTest, RestoreLeavesMemoryAloneWhenNothingIsStored) {
  state.token.value = "in-memory";
  EXPECT_EQ(answer("restore_session"), "ok false");
  EXPECT_EQ(memory_token(), "in-memory");
  // The keyring and memory now differ, and restoring must let the stored token win.
  store_token("stored");
  EXPECT_EQ(answer("restore_session"), "ok true");
  EXPECT_EQ(memory_token(), "stored");
  EXPECT_EQ(state.generation.load(), 0u);
}

// A token read early waits for the next load, so storing or clearing must drop it. Otherwise the
// load after storing "second" would still return "first".
TEST_F(SessionTest, ATokenReadEarlyIsTakenOnceAndNeverOutlivesAStoreOrClear) {
  store_token("first");
  load_token_early();
  EXPECT_EQ(answer("restore_session"), "ok true");
  EXPECT_EQ(memory_token(), "first");

  // Read early, then replaced or removed before anyone asked: the next read
  // sees the keyring as it is now.
  load_token_early();
  store_token("second");
  EXPECT_EQ(load_token(), "second");
  load_token_early();
  clear_token();
  EXPECT_EQ(load_token(), std::nullopt);

  // Taken once: a later change is read afresh.
  store_token("third");
  load_token_early();
  EXPECT_EQ(load_token(), "third");
  store_token("fourth");
  EXPECT_EQ(load_token(), "fourth");
}

}  // namespace
}  // namespace vzl::auth
