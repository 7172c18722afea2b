/*
 * Runs the check_update and perform_update commands against a test service and a temporary
 * install. A test offers an update document, may set a fault on the service, sends the command and
 * compares the answer text. For perform_update it also looks at the links, the folders under
 * versions, the restart count and the request log. A good update reads the document, fetches and
 * verifies the package, installs it beside the old version, switches the current link and asks for
 * a restart. A refused one must leave the install as it was.
 */
#include "update/update.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>

#include <future>
#include <iostream>

#include "build_config.hpp"
#include "core/fd.hpp"
#include "support/memory.hpp"
#include "support/service_test.hpp"
#include "update/layout_fixture.hpp"
#include "update/minisign_fixture.hpp"

namespace vzl::update {
namespace {

namespace fs = std::filesystem;
using testing::link_of;

// The running version as this test build knows it, and one newer.
const std::string kNewer = "99.0.0";
// The arguments of perform_update once the page's confirmation named kNewer.
const std::string kConfirmed = R"({"version":"99.0.0"})";

struct CheckUpdateTest : testing::ServiceTest {
  // The document travels as a JSON string, so json::dump must quote and escape it; the service can
  // then offer text that read_latest refuses.
  void offer(const std::string& document) const {
    service().control("PUT", "/launcher", R"({"latestText":)" + json::dump(json::Value(document)) + "}");
  }
};

TEST_F(CheckUpdateTest, AnswersTheOfferAndTheMode) {
  offer(R"({"version":"99.0.0","notes":"Faster.","portable":{"linux-x86_64":"https://x/p.zip","darwin-x86_64":"d"}})");
  EXPECT_EQ(answer("check_update"), R"(ok {"updateAvailable":true,"version":"99.0.0","notes":"Faster.",)"
                                    R"("mode":"portable","downloadUrl":"https://x/p.zip"})");
  auto request = requests().back();
  EXPECT_EQ(request.find("path")->as_string(), "/wp-json/vzl-launcher/v1/launcher/latest");
  EXPECT_EQ(request.find("headers")->find("authorization"), nullptr);

  app.set_program(testing::make_layout(tmp.path / "opt", "1.0.0"));
  offer(R"({"version":"99.0.0"})");
  EXPECT_EQ(answer("check_update"),
            R"(ok {"updateAvailable":true,"version":"99.0.0","notes":"","mode":"installer","downloadUrl":""})");
  // Offering the running version itself is no update, and the version field is then blank instead
  // of repeating it.
  offer(std::string(R"({"version":")") + config::version + "\"}");
  EXPECT_EQ(answer("check_update"),
            R"(ok {"updateAvailable":false,"version":"","notes":"","mode":"installer","downloadUrl":""})");
}

TEST_F(CheckUpdateTest, FailsWithTheRequestsTextWhenNoDocumentIsRead) {
  // Nothing is offered yet, so the service answers 404. Only the first 40 characters are compared.
  EXPECT_EQ(answer("check_update").substr(0, 40), "error HTTP status client error (404 Not ");
  offer(R"({"version":"99.0.0","notes":null})");
  EXPECT_EQ(answer("check_update").substr(0, 50), "error The update document is not readable: invalid");
  // 204 counts as success in HTTP but brings no document, so it has a message of its own.
  fault(R"({"endpoint":"/launcher/latest","status":204,"body":""})");
  EXPECT_EQ(answer("check_update"), "error The update service answered with status 204 No Content.");
  service().control("DELETE", "/faults");
  // These 2000000 bytes exceed the limit for the document, so the answer complains of the size and
  // not of the content.
  fault(R"({"endpoint":"/launcher/latest","floodBytes":2000000})");
  EXPECT_NE(answer("check_update").find("larger than"), std::string::npos);
  unreachable();
  EXPECT_TRUE(answer("check_update").starts_with("error "));
}

struct PerformUpdateTest : CheckUpdateTest {
  // The layout is made when the members are built, before SetUp, so the program path handed to the
  // app already exists.
  testing::MinisignKey key{tmp.path / "keys", "update"};
  fs::path root = tmp.path / "opt" / "app";
  fs::path program = testing::make_layout(root, "1.0.0");
  fs::path package = tmp.path / "package.zip";

  void SetUp() override {
    CheckUpdateTest::SetUp();
    // The key is kept outside the fixture object, so TearDown clears it again; otherwise it could
    // stay for the next test.
    set_test_key(key.setting());
    app.set_program(program);
    fs::path src = tmp.path / "src";
    testing::put_file(src / "vzl-launcher", "#!/bin/sh\necho new\n", 0755);
    ASSERT_EQ(testing::run_shell("cd '" + src.string() + "' && zip -qr '" + package.string() + "' ."), 0);
  }
  void TearDown() override {
    set_test_key("");
    CheckUpdateTest::TearDown();
  }
  // Offers kNewer with the package signed by `signer` and this trusted comment;
  // `extra` adds keys to its platforms entry (",\"size\":N").
  void publish(const testing::MinisignKey& signer, const std::string& trusted = "version:" + kNewer,
               const std::string& extra = "") {
    // The signature covers the package as it is now, so a test that changes the package must do so
    // before it publishes.
    std::string signature = signer.sign(package, trusted);
    std::string added =
        service().control("POST", "/launcher/packages", R"({"name":"app.zip","path":")" + package.string() + "\"}");
    std::string url = json::parse(added).find("url")->as_string();
    offer(R"({"version":")" + kNewer + R"(","platforms":{"linux-x86_64":{"url":")" + url + R"(","signature":")" +
          signature + "\"" + extra + "}}}");
  }
  std::set<std::string> versions() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(root / "versions")) out.insert(e.path().filename().string());
    return out;
  }
  void expect_untouched() {
    EXPECT_EQ(link_of(root / "current"), "versions/1.0.0");
    // Staging and download folders live under versions too, so this exact set also shows that none
    // was left behind.
    EXPECT_EQ(versions(), std::set<std::string>{"1.0.0"});
    EXPECT_EQ(app.restarts(), 0);
  }
};

TEST_F(PerformUpdateTest, InstallsTheSignedPackageAndRestarts) {
  publish(key);
  EXPECT_EQ(answer("perform_update", kConfirmed), "ok null");
  EXPECT_EQ(app.restarts(), 1);
  EXPECT_EQ(link_of(root / "current"), "versions/" + kNewer);
  EXPECT_EQ(link_of(root / "previous"), "versions/1.0.0");
  EXPECT_EQ(versions(), (std::set<std::string>{"1.0.0", kNewer}));
  EXPECT_EQ(testing::slurp(root / "current" / "vzl-launcher"), "#!/bin/sh\necho new\n");
  auto request = requests().back();
  EXPECT_EQ(request.find("path")->as_string(), "/launcher-packages/app.zip");
  EXPECT_EQ(request.find("headers")->find("accept")->as_string(), "application/octet-stream");
}

TEST_F(PerformUpdateTest, RefusesAndTouchesNothing) {
  // A valid offer stands first, so the refusals that follow come from the one condition changed,
  // which is put right before the next.
  publish(key);
  {
    std::lock_guard lock(state.busy->mutex);
    state.busy->value.insert("game|pc");
  }
  EXPECT_EQ(answer("perform_update", kConfirmed),
            "error The launcher cannot update while a game is being installed, run or "
            "backed up. Try again when it is done.");
  state.busy->value.clear();

  set_test_key("");
  EXPECT_EQ(answer("perform_update", kConfirmed), "error No update key is configured.");
  set_test_key(key.setting());

  testing::put_file(program.parent_path() / ".portable");
  EXPECT_EQ(answer("perform_update", kConfirmed), "error This copy of the launcher cannot update itself.");
  fs::remove(program.parent_path() / ".portable");
  app.set_program(tmp.path / "build" / "vzl-launcher");
  EXPECT_EQ(answer("perform_update", kConfirmed), "error This copy of the launcher cannot update itself.");
  app.set_program(program);

  testing::MinisignKey other(tmp.path / "keys", "other");
  publish(other);
  EXPECT_EQ(answer("perform_update", kConfirmed), "error The update is signed with another key.");
  // This makes the comment version:99.0.01, which begins with the right version but is not equal
  // to it.
  publish(key, "version:" + kNewer + "1");
  EXPECT_EQ(answer("perform_update", kConfirmed), "error The update signature is not for version 99.0.0.");

  // The document offers another version than the one the user confirmed.
  publish(key);
  EXPECT_EQ(answer("perform_update", R"({"version":"98.0.0"})"),
            "error The update on offer has changed to version 99.0.0 since version 98.0.0 was confirmed. "
            "Check for updates again.");
  EXPECT_EQ(answer("perform_update"),
            "error invalid args `version` for command `perform_update`: command "
            "perform_update missing required key version");

  publish(key);
  // A fault by path hits only the package download; the document before it is still read normally.
  fault(R"({"path":"/launcher-packages/app.zip","status":404})");
  EXPECT_EQ(answer("perform_update", kConfirmed), "error Download request failed with status: 404 Not Found");
  service().control("DELETE", "/faults");
  fault(R"({"path":"/launcher-packages/app.zip","malformed":true})");
  EXPECT_TRUE(answer("perform_update", kConfirmed).starts_with("error "));
  expect_untouched();
}

TEST_F(PerformUpdateTest, AnswersNullWhenNothingNewerIsOffered) {
  publish(key);
  // Replaces the published document. The user confirmed 99.0.0 and the offer is now another
  // version, yet the answer is null: whether the offer is newer is decided before it is compared
  // with the confirmed one.
  offer(std::string(R"({"version":")") + config::version + R"(","platforms":{}})");
  EXPECT_EQ(answer("perform_update", kConfirmed), "ok null");
  expect_untouched();
}

TEST_F(PerformUpdateTest, OneUpdateAtATime) {
  publish(key);
  // Only the first document request is held back, for 1500 ms. The second call comes after about
  // 400 ms, while the first is still waiting.
  fault(R"({"endpoint":"/launcher/latest","delayMs":1500,"count":1})");
  auto first = std::async(std::launch::async, [&] { return answer("perform_update", kConfirmed); });
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(answer("perform_update", kConfirmed), "error An update is already in progress.");
  EXPECT_EQ(first.get(), "ok null");
  EXPECT_EQ(app.restarts(), 1);
}

// Another process updating the same layout (a second session of the user)
// holds the layout's lock: this one answers at once and touches nothing, and
// the start-up cleaning leaves that update's download alone.
TEST_F(PerformUpdateTest, OneUpdatePerLayoutAcrossProcesses) {
  publish(key);
  fs::path download = root / "versions" / ".download-other";
  fs::create_directories(download);
  {
    // An open file description of its own, as another process has.
    core::Fd other(::open((root / ".update.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(other);
    // LOCK_NB makes the test fail at once, not hang, if something already holds the lock.
    ASSERT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
    service().clear_log();
    EXPECT_EQ(answer("perform_update", kConfirmed), "error An update is already in progress.");
    // An empty log shows that the lock is tried before the document is fetched.
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(link_of(root / "current"), "versions/1.0.0");
    EXPECT_EQ(app.restarts(), 0);
    prune_installed(app);
    EXPECT_TRUE(fs::exists(download));
  }
  prune_installed(app);
  EXPECT_FALSE(fs::exists(download));
  EXPECT_EQ(answer("perform_update", kConfirmed), "ok null");
  EXPECT_EQ(link_of(root / "current"), "versions/" + kNewer);
}

// The package stops at its ceiling while it downloads: the size the document
// declares, or kMaxPackage; a declared size above that is refused before any
// byte comes. Nothing is installed and nothing of the download stays.
TEST_F(PerformUpdateTest, PackageDownloadStopsAtItsCeiling) {
  const std::uint64_t size = fs::file_size(package);
  // fetched tells whether the package itself is requested. A declared size of kMaxPackage + 1 is
  // refused from the document alone, so the log holds 1 request; in the other cases it holds 2,
  // the document and the package.
  struct Case {
    const char* name;
    std::string declared;  // the platforms entry's "size", or none
    bool endless;
    std::string error;
    bool fetched;
  } cases[] = {
      {"longer than declared", std::to_string(size - 1), false,
       "The update package is larger than the update document says (" + std::to_string(size - 1) + " bytes).", true},
      {"endless, declared", "1048576", true,
       "The update package is larger than the update document says (1048576 bytes).", true},
      {"declared above the ceiling", std::to_string(kMaxPackage + 1), false,
       "The update package is larger than 512 MiB.", false},
      {"endless, not declared", "", true, "The update package is larger than 512 MiB.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Order matters: the old fault goes first, the new one is set after publishing, and the log is
    // cleared last so that it counts only the requests of the update.
    service().control("DELETE", "/faults");
    publish(key, "version:" + kNewer, c.declared.empty() ? "" : R"(,"size":)" + c.declared);
    if (c.endless) fault(R"({"path":"/launcher-packages/app.zip","endless":true})");
    service().clear_log();
    testing::PeakGrowth peak;
    EXPECT_EQ(answer("perform_update", kConfirmed), "error " + c.error);
    // 64 MiB is far below the 512 MiB ceiling, so a package collected in memory up to that ceiling
    // would show here; sanitizer builds get extra room.
    EXPECT_LT(peak.mib(), 64u + testing::kSanitizerSlackMiB);
    std::cout << "[ peak     ] " << c.name << ": " << peak.mib() << " MiB above the start\n";
    EXPECT_EQ(requests().size(), c.fetched ? 2u : 1u);
    expect_untouched();
  }
  service().control("DELETE", "/faults");
  // Declaring the exact size works, so the limit is inclusive, and the failed attempts before left
  // nothing that blocks this one.
  publish(key, "version:" + kNewer, R"(,"size":)" + std::to_string(size));
  EXPECT_EQ(answer("perform_update", kConfirmed), "ok null");
  EXPECT_EQ(link_of(root / "current"), "versions/" + kNewer);
}

// Permission bits the package records are installed without set-id bits and
// without write access for group and others.
TEST_F(PerformUpdateTest, PackageModesAreCappedAt0755) {
  fs::path src = tmp.path / "modes";
  // installed equals recorded & 0755: 06777 loses both set-id bits and the write bits of group and
  // others, giving 0755, and 0666 becomes 0644.
  struct Case {
    const char* path;
    unsigned recorded, installed;
  } cases[] = {
      {"vzl-launcher", 06777, 0755},
      {"data.bin", 0666, 0644},
      {"lib", 0777, 0755},
  };
  for (const auto& c : cases) {
    if (std::string(c.path) == "lib")
      fs::create_directories(src / c.path);
    else
      testing::put_file(src / c.path, "#!/bin/sh\necho new\n");
    // An explicit chmod sets the bits exactly, since the umask would narrow those given at
    // creation.
    ASSERT_EQ(::chmod((src / c.path).c_str(), c.recorded), 0);
  }
  // zip adds to an existing archive, so the package from SetUp must go first.
  fs::remove(package);
  ASSERT_EQ(testing::run_shell("cd '" + src.string() + "' && zip -qr '" + package.string() + "' ."), 0);
  publish(key);
  EXPECT_EQ(answer("perform_update", kConfirmed), "ok null");
  for (const auto& c : cases) EXPECT_EQ(testing::mode_of(root / "current" / c.path), c.installed) << c.path;
}

}  // namespace
}  // namespace vzl::update
