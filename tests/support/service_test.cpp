/*
 * Directs the process's HTTP requests to one fake service through a global override, which SetUp
 * installs and TearDown clears. The keyring fixture wraps that in an exclusive file lock, clearing
 * the stored token on both sides of the test while it holds the lock.
 */
#include "support/service_test.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

#include "auth/token_store.hpp"
#include "core/http.hpp"

namespace vzl::testing {

FakeService& ServiceTest::service() {
  static FakeService svc;
  return svc;
}

void ServiceTest::SetUp() {
  service().reset();
  http::set_test_override({service().root(), service().ca_file()});
}

void ServiceTest::TearDown() { http::set_test_override({}); }

std::string ServiceTest::sign_in() {
  std::string token = service().add_token();
  std::lock_guard lock(state.token.mutex);
  state.token.value = token;
  return token;
}

json::Array ServiceTest::requests() const { return json::parse(service().log()).find("requests")->as_array(); }

void ServiceTest::fault(const std::string& json_body) const { service().control("POST", "/faults", json_body); }

void ServiceTest::set_data(const std::string& json_body) const { service().control("PUT", "/data", json_body); }

// Replaces the override from SetUp until TearDown clears it.
void ServiceTest::unreachable() const {
  http::set_test_override({"https://127.0.0.1:1/wp-json/vzl-launcher/v1", service().ca_file()});
}

void KeyringTest::SetUp() {
  const char* base = std::getenv("XDG_DATA_HOME");  // private to the test session
  std::string path = std::string(base && *base ? base : "/tmp") + "/vzl-keyring-test.lock";
  lock_fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock_fd_, 0) << path;
  ASSERT_EQ(::flock(lock_fd_, LOCK_EX), 0);
  auth::clear_token();
  ServiceTest::SetUp();
}

void KeyringTest::TearDown() {
  ServiceTest::TearDown();
  auth::clear_token();
  // GoogleTest runs TearDown even after a failed SetUp, so the descriptor may still be -1. Closing
  // it releases the flock, hence after the token is cleared.
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

}  // namespace vzl::testing
