#pragma once
// A fixture for tests against the fake service: one service per test process,
// reset before each test, with every request of the process sent to it; a
// private data folder and a fresh AppState per test (from CommandTest).
#include <string>

#include "support/command_test.hpp"
#include "support/fake_service.hpp"

namespace vzl::testing {

class ServiceTest : public CommandTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  static FakeService& service();

  // A token the service accepts, also made the session token of `state`.
  std::string sign_in();
  // The requests the service has seen since the last reset, newest last.
  json::Array requests() const;
  void fault(const std::string& json_body) const;
  void set_data(const std::string& json_body) const;
  // Points every request at a port where nothing listens.
  void unreachable() const;
};

// The keyring is one per session and shared by test processes running side
// by side: a test that uses it holds this lock, which also starts it empty.
class KeyringTest : public ServiceTest {
 protected:
  void SetUp() override;
  void TearDown() override;

 private:
  int lock_fd_ = -1;
};

}  // namespace vzl::testing
