// The session across processes: vzl-invoke pointed at the fake service with
// --service-root and --ca-file, the token kept in the session's keyring.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "auth/token_store.hpp"
#include "support/files.hpp"
#include "support/service_test.hpp"

namespace vzl {
namespace {

// Each invoke() is a new process with its own AppState, so a session carries over from one call to
// the next only through the keyring.
struct InvokeTest : testing::KeyringTest {
  // Runs vzl-invoke with `args` (and `input` as its standard input) and answers its output.
  std::string invoke(const std::string& args, const std::string& env = "", const std::string& input = "") {
    // Written even when `input` is empty, so the child reads an empty file and not the test's own
    // standard input.
    std::ofstream((tmp.path / "input").string()) << input;
    // `env` is a prefix of shell assignments for this one command. `args` goes in unquoted, so
    // callers put single quotes around JSON themselves. Standard error is merged into the returned
    // text.
    std::string command = env + " XDG_DATA_HOME='" + (tmp.path / "xdg").string() +
                          "' '" VZL_BINARY_DIR "/vzl-invoke' --service-root '" + service().root() + "' --ca-file '" +
                          service().ca_file() + "' " + args + " <'" + (tmp.path / "input").string() + "' 2>&1";
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return "popen failed";
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    ::pclose(pipe);
    return out;
  }
};

TEST_F(InvokeTest, PairedTokenOutlivesTheProcessUntilLogout) {
  std::string begun = invoke("pair_begin");
  ASSERT_EQ(begun.rfind("1 ok [", 0), 0u) << begun;
  json::Value pair = json::parse(begun.substr(5));
  std::string code = pair.as_array().at(0).as_string();
  EXPECT_EQ(pair.as_array().at(1).as_string(), service().site() + "?vzl_pair=" + code);

  service().confirm_pairing(code);
  EXPECT_EQ(invoke("pair_check '{\"code\":\"" + code + "\"}'"), "1 ok true\n");
  // Read here in the test process, which shows that the child left the token in the shared keyring
  // before it ended.
  std::optional<std::string> stored = auth::load_token();
  ASSERT_TRUE(stored);

  // Both commands must share one process: the first loads the token into its AppState, the second
  // uses it.
  std::string session = invoke("-", "", "restore_session {}\nload_library_session {\"platform\":\"pc\"}\n");
  EXPECT_EQ(session.rfind("1 ok true\n2 ok {\"me\":{\"userId\":1,", 0), 0u) << session;
  EXPECT_NE(session.find("\"offline\":false"), std::string::npos) << session;
  EXPECT_EQ(requests().back().find("headers")->find("authorization")->as_string(), "Bearer " + *stored);

  EXPECT_EQ(invoke("logout"), "1 ok null\n");
  EXPECT_EQ(auth::load_token(), std::nullopt);
  EXPECT_EQ(invoke("restore_session"), "1 ok false\n");
}

TEST_F(InvokeTest, InstalledGameVerifiesIntactAndLaunches) {
  std::string begun = invoke("pair_begin");
  std::string code = json::parse(begun.substr(5)).as_array().at(0).as_string();
  service().confirm_pairing(code);
  ASSERT_EQ(invoke("pair_check '{\"code\":\"" + code + "\"}'"), "1 ok true\n");
  auto root = tmp.path / "build";
  testing::put_file(root / "Game.exe", "MZ");
  // The script writes to a relative path, so started.txt lands in the install folder only if the
  // game is started with that folder as its working directory.
  testing::put_file(root / "Game.sh", "#!/bin/sh\necho started > started.txt\n");
  testing::put_file(root / "game" / "script.rpy", "label start:\n    return\n");
  service().control("POST", "/builds",
                    R"({"game":"g","platform":"pc","version":"1.2","root":")" + root.string() + R"("})");

  const std::string dir = (tmp.path / "games" / "g").string();
  // Lines without "&" wait for their reply, so the install is complete before verify and launch
  // run. The launch replies without waiting for the game to end; the final sleep keeps the process
  // alive long enough to print game-exited.
  std::string out = invoke("-", "",
                           "restore_session {}\n"
                           "install_game {\"slug\":\"g\",\"platform\":\"pc\",\"installDir\":\"" +
                               dir +
                               "\"}\n"
                               "verify_game {\"slug\":\"g\",\"platform\":\"pc\"}\n"
                               "launch_game {\"slug\":\"g\",\"platform\":\"pc\"}\n"
                               "sleep 1500\n");
  // Reply numbers are input line numbers: restore_session is 1, so the install answers as 2.
  EXPECT_NE(out.find("2 ok \"1.2\"\n"), std::string::npos) << out;
  EXPECT_NE(out.find("3 ok {\"missing\":0,\"mismatched\":0}\n"), std::string::npos) << out;
  EXPECT_NE(out.find("4 ok null\n"), std::string::npos) << out;
  EXPECT_NE(out.find("event game-exited {\"platform\":\"pc\",\"slug\":\"g\"}"), std::string::npos) << out;
  EXPECT_EQ(testing::slurp(tmp.path / "games" / "g" / "started.txt"), "started\n");
}

TEST_F(InvokeTest, WithoutAKeyringNothingIsStoredElsewhere) {
  // Given only to chosen child processes; the test itself still reaches the real keyring, so
  // load_token() below can show that nothing was stored there.
  const std::string no_bus = "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent";
  std::string begun = invoke("pair_begin");
  std::string code = json::parse(begun.substr(5)).as_array().at(0).as_string();
  std::string token = service().confirm_pairing(code);
  std::string checked = invoke("pair_check '{\"code\":\"" + code + "\"}'", no_bus);
  EXPECT_EQ(checked.rfind("1 error ", 0), 0u) << checked;
  // The output includes standard error, so the token must not appear in the error text either.
  EXPECT_EQ(checked.find(token), std::string::npos);
  EXPECT_EQ(invoke("restore_session", no_bus), "1 ok false\n");
  EXPECT_EQ(invoke("logout", no_bus), "1 ok null\n");
  EXPECT_EQ(auth::load_token(), std::nullopt);
  std::error_code ec;
  // The folder itself must be absent: none of the four runs may create it, even to leave it empty.
  EXPECT_FALSE(std::filesystem::exists(tmp.path / "xdg", ec));
}

}  // namespace
}  // namespace vzl
