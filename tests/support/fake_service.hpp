#pragma once
#include <sys/types.h>

#include <string>

namespace vzl::testing {

// The fake studio service (tests/fake_service/server.py) running as a child process on loopback,
// with its own throwaway CA in a temporary folder. Stopped and cleaned up by the destructor.
class FakeService {
 public:
  struct Options {
    bool demo = false;  // start with the sample catalogue instead of an empty one
  };

  FakeService();
  explicit FakeService(Options options);
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  const std::string& root() const { return root_; }        // "https://127.0.0.1:N/wp-json/vzl-launcher/v1"
  const std::string& site() const { return site_; }        // "https://127.0.0.1:N/"
  const std::string& ca_file() const { return ca_file_; }  // CA that signed the server certificate
  const std::string& state_dir() const { return dir_; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }

  // One request to the control interface. `path` is below "/__control" (for example "/reset").
  // Returns the answer's body; throws std::runtime_error on a transport failure or a status of 400 or more.
  std::string control(const std::string& method, const std::string& path, const std::string& json_body = "") const;

  std::string log() const;  // {"requests":[{"method","path","query","headers","body","time"}...]}, newest last
  void clear_log() const;
  void reset() const;
  std::string add_token() const;                                    // a new valid session token
  std::string confirm_pairing(const std::string& code = "") const;  // empty code: the newest waiting one

 private:
  void stop() noexcept;

  std::string dir_;
  std::string root_;
  std::string site_;
  std::string ca_file_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// The text or number value of `key` in a flat JSON object, as text; empty when absent.
std::string json_value(const std::string& json, const std::string& key);

}  // namespace vzl::testing
