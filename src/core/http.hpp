#pragma once
// HTTPS client on libcurl. Every call makes a new handle and connection and
// keeps nothing afterwards; no User-Agent of our own. Only https is spoken,
// redirects included. The bearer token is sent to the request's own host only
// and never appears in an error text.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/pool.hpp"

namespace vzl::http {

// How a call failed; callers that fall back on some failures branch on it.
enum class Failure {
  Builder,    // the address could not be used (malformed, not https)
  Connect,    // name lookup, connection or TLS handshake failed
  Timeout,    // connect timeout or stall limit reached
  Send,       // failed before any response arrived
  Redirect,   // a redirect was refused (not https, too many)
  Body,       // the response body could not be read
  Status,     // a status from 400 to 599, or a reply that refuses the request
  Decode,     // the body is not the expected document
  Cancelled,  // the caller's cancel flag was set
};

struct Error {
  Failure kind = Failure::Send;
  long status = 0;   // the status of a Status failure
  std::string text;  // the display text
};

// A value or the client's error.
template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error error) : v_(std::move(error)) {}
  bool ok() const { return v_.index() == 0; }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  const Error& error() const { return std::get<1>(v_); }
  // The value, or a vzl::Error carrying the error's text.
  T take() && {
    if (!ok()) throw vzl::Error(error().text);
    return std::move(value());
  }

 private:
  std::variant<T, Error> v_;
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Largest body send() reads into memory by default: the service's JSON
// documents are far smaller.
inline constexpr std::uint64_t kMaxBody = std::uint64_t{32} << 20;

struct Request {
  std::string method = "GET";
  std::string url;
  Pairs query;    // appended to the URL, form-encoded
  Pairs headers;  // further headers, such as {"Range", "bytes=10-"}
  // Sent as "Authorization: Bearer <token>" to the URL's own host only.
  std::optional<std::string> bearer;
  // Request body, sent with "Content-Type: application/json". A POST without
  // one has no body and no content type.
  std::optional<std::string> json;
  // A status from 400 to 599 fails the call with Failure::Status and the body
  // is not read.
  bool check_status = true;
  // Give up when no connection stands after connect_seconds, or when fewer
  // than one byte per second moved for stall_seconds.
  long connect_seconds = 30;
  long stall_seconds = 60;
  // Give up when the whole call has taken this long (0: no limit of its own).
  long deadline_seconds = 0;
  // send() refuses a body larger than this with Failure::Body, before reading
  // more of it; stream() leaves the size to its sink.
  std::uint64_t max_body = kMaxBody;
};

struct Response {
  long status = 0;
  Pairs headers;     // of the final response
  std::string body;  // empty for stream()
  std::string url;   // the address after redirects
  // The first header of that name (compared without case).
  std::optional<std::string> header(std::string_view name) const;
};

// Sends the request and reads the whole body, at most req.max_body bytes. A
// set cancel flag ends the call within a fraction of a second with
// Failure::Cancelled.
Result<Response> send(const Request& req, const core::CancelFlag& cancel = {});

// Like send, but hands the body to `sink` piece by piece. An exception thrown
// by the sink ends the transfer and is rethrown to the caller.
using Sink = std::function<void(std::string_view)>;
Result<Response> stream(const Request& req, const Sink& sink, const core::CancelFlag& cancel = {});

// The standard reason phrase of a status code; empty when unknown.
std::string_view reason_phrase(long status);

// Form encoding of one query component: ASCII letters, digits and "*-._" stay,
// a space becomes "+", every other byte "%XX".
std::string form_encode(std::string_view s);

#ifdef VZL_TEST_BUILD
// Test builds only: a service root and CA file for the whole process.
struct TestOverride {
  std::string service_root;  // empty: the build's own
  std::string ca_file;       // empty: the system's trust store
};
void set_test_override(TestOverride o);
TestOverride test_override();
#endif

}  // namespace vzl::http
