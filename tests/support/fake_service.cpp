/*
 * Runs the Python fake service as a child process and talks to its control interface over HTTPS.
 * The constructor makes a temporary folder, spawns the script with its stdout on a pipe and blocks
 * until one JSON line reports the root, site, CA file and port. The control calls rely on those
 * values, and the small helpers for log, tokens and pairing all go through control(). stop() ends
 * the child and then deletes the folder; both the destructor and failures after the spawn use it.
 */
#include "support/fake_service.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/json.hpp"

#ifndef VZL_SOURCE_DIR
#error "VZL_SOURCE_DIR must name the source tree"
#endif

// POSIX leaves this declaration to the program. It is handed to the spawn call so the child
// inherits the environment.
extern char** environ;

namespace vzl::testing {
namespace {

constexpr int kReadyTimeoutMs = 30'000;
constexpr auto kStopTimeout = std::chrono::seconds(5);

// An empty TMPDIR counts as unset. mkdtemp writes the final name over the XXXXXX, hence the
// writable, null-terminated copy.
std::string make_temp_dir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/vzl-fake-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
  return buf.data();
}

// Reads one line from `fd`, waiting at most kReadyTimeoutMs in all.
std::string read_line(int fd) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyTimeoutMs);
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("fake service: no ready line in time");
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    // The time left is worked out anew on each round, so repeated signals cannot stretch the
    // deadline.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error("poll: " + std::string(std::strerror(errno)));
    // Poll's timeout ran out; the check at the top of the loop then throws.
    if (n == 0) continue;
    char c;
    ssize_t r = ::read(fd, &c, 1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) throw std::runtime_error("read: " + std::string(std::strerror(errno)));
    // End of file means no write end is open any more. This works only because the parent closes
    // its own copy before reading.
    if (r == 0) throw std::runtime_error("fake service exited before it was ready");
    if (c == '\n') return line;
    line.push_back(c);
  }
}

// libcurl's write callback: returning anything other than the number of bytes received would abort
// the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

std::string json_value(const std::string& json, const std::string& key) {
  json::Value doc;
  try {
    doc = json::parse(json);
  } catch (const Error&) {
    return {};
  }
  const json::Value* v = doc.find(key);
  if (!v) return {};
  // Strings come back without quotes, other values as JSON text: {"port":8443} gives "8443".
  return v->is_string() ? v->as_string() : json::dump(*v);
}

FakeService::FakeService() : FakeService(Options{}) {}

FakeService::FakeService(Options options) {
  // A constructor that throws does not get its destructor run, so each failure path below has to
  // remove this folder itself.
  dir_ = make_temp_dir();
  const std::string script = std::string(VZL_SOURCE_DIR) + "/tests/fake_service/server.py";
  std::vector<std::string> args = {"python3", script, "--state-dir", dir_, "--port", "0", "--watch-parent"};
  if (options.demo) args.emplace_back("--demo");
  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must not change or go away before the
  // spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  // Close-on-exec keeps both original descriptors out of the child. The copy made by dup2 lacks
  // that flag, so the child holds the pipe only as its stdout.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    std::filesystem::remove_all(dir_);
    throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  // posix_spawnp returns the error number instead of setting errno, so rc is what goes to
  // strerror.
  int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    pid_ = -1;
    std::filesystem::remove_all(dir_);
    throw std::runtime_error("cannot start python3: " + std::string(std::strerror(rc)));
  }

  std::string line;
  try {
    line = read_line(fds[0]);
  } catch (...) {
    ::close(fds[0]);
    stop();
    throw;
  }
  ::close(fds[0]);
  root_ = json_value(line, "root");
  site_ = json_value(line, "site");
  ca_file_ = json_value(line, "ca");
  port_ = std::atoi(json_value(line, "port").c_str());
  // atoi gives 0 for missing or non-numeric text, so the port test covers those cases too.
  if (root_.empty() || site_.empty() || ca_file_.empty() || port_ <= 0) {
    stop();
    throw std::runtime_error("fake service: bad ready line: " + line);
  }
}

FakeService::~FakeService() { stop(); }

// Resetting pid_ and clearing dir_ make a second call do nothing.
void FakeService::stop() noexcept {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
    int status = 0;
    // Zero means the child is still running. Its pid or an error ends the loop; after 5 seconds
    // SIGKILL follows, and the blocking wait reaps the child.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }
  if (!dir_.empty()) {
    std::error_code ec;
    // Comes after the child is gone, so it can no longer write here. The error_code form reports
    // failure without throwing, as noexcept requires.
    std::filesystem::remove_all(dir_, ec);
    dir_.clear();
  }
}

std::string FakeService::control(const std::string& method, const std::string& path,
                                 const std::string& json_body) const {
  static std::once_flag init;
  // libcurl's global setup must happen once; threads making their first call together wait here
  // for it.
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  CURL* curl = curl_easy_init();
  if (!curl) throw std::runtime_error("curl_easy_init failed");
  const std::string url = site_ + "__control" + path;
  std::string body;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file_.c_str());
  // Keeps libcurl from using signals for timeouts, which matters in tests with several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method != "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // libcurl keeps only the pointer, so json_body must outlive the transfer. This option also
    // selects POST, while the custom request name above still decides the method sent.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, json_body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(json_body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  // Thrown only after the handle and the header list are released, so neither leaks.
  if (rc != CURLE_OK) throw std::runtime_error(method + " " + url + ": " + curl_easy_strerror(rc));
  if (status >= 400) throw std::runtime_error(method + " " + url + ": " + std::to_string(status) + " " + body);
  return body;
}

std::string FakeService::log() const { return control("GET", "/log"); }

void FakeService::clear_log() const { control("DELETE", "/log"); }

void FakeService::reset() const { control("POST", "/reset"); }

std::string FakeService::add_token() const { return json_value(control("POST", "/tokens", "{}"), "token"); }

std::string FakeService::confirm_pairing(const std::string& code) const {
  json::Value body = json::Value::object();
  // Without a code the key is left out altogether rather than sent empty.
  if (!code.empty()) body.set("code", code);
  return json_value(control("POST", "/pairings/confirm", json::dump(body)), "token");
}

}  // namespace vzl::testing
