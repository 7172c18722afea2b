#pragma once
// The request path on libcurl, shared by every HTTPS client of the launcher:
// the plain client (http::send, http::stream) and the install's download
// client. A request runs in three steps on an easy handle the runner owns:
//
//   Exchange ex;
//   if (auto refused = prepare(easy, req, ex)) return *refused;  // address, method, headers, body
//   ... the runner's own options: its data callback, time limits, buffer ...
//   bool cancelled = false;
//   CURLcode rc = drive(multi, easy, cancel, cancelled);          // on the runner's multi handle
//   ... the runner's own outcomes: a callback's exception, cancellation ...
//   return complete(easy, req, rc, ex);                            // status, address, errors
//
// A new download (the self-update's package, say) builds an http::Request and
// calls http::stream with a sink, or runs these steps itself when it needs
// options of its own.
#include <curl/curl.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/http.hpp"

namespace vzl::http {

// Address, https only (redirects included, at most 10 followed), no signals,
// the error buffer, and in test builds the test CA.
void setup_https(CURL* easy, const std::string& url, char* errbuf);
// Whether the address begins with "https://" (any case).
bool is_https(std::string_view url);
// Whether a status is one the client refuses (4xx and 5xx).
inline bool refused(long status) { return status >= 400 && status <= 599; }
// The client's errors: a refused status, a failed transfer, a refused scheme.
Error status_error(long status, const std::string& url);
Error transfer_error(CURLcode rc, long status, long redirects, const std::string& url, const char* errbuf);
Error scheme_error(const std::string& url);
// "error reading response body for url (URL): DETAIL".
Error body_error(const std::string& url, const std::string& detail);
// The same texts without the address, for addresses that must not be shown
// (signed ones): "HTTP status client error (403 Forbidden)", "error sending
// request: DETAIL".
std::string status_phrase(long status);
std::string transfer_phrase(CURLcode rc, long status, long redirects, const char* errbuf);

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// What one request keeps while it runs; it must outlive the transfer.
struct Exchange {
  std::string url;    // the request's address with its query
  Response response;  // the final response's headers, then its status and address
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  char errbuf[CURL_ERROR_SIZE] = {0};
};

// Sets up `easy` for `req`: the address (https only), method (HEAD asks for no
// body), further headers, the bearer for the request's own host, the JSON body
// and the collection of the final response's headers into ex.response. A
// refused address answers its error and sets nothing up.
std::optional<Error> prepare(CURL* easy, const Request& req, Exchange& ex);

// Runs `easy` on `multi` until it is done or `cancel` is set (then
// `cancelled`); the handle is added and removed here. Other handles of the
// multi handle move along meanwhile.
CURLcode drive(CURLM* multi, CURL* easy, const core::CancelFlag& cancel, bool& cancelled);

// Reads the status and final address into ex.response and answers the
// outcome: a refused status (when req.check_status), else what `body_check`
// answers (a runner's own body failure), else a failed transfer, else the
// response.
Result<Response> complete(CURL* easy, const Request& req, CURLcode rc, Exchange& ex,
                          const std::function<std::optional<Error>(const Response&)>& body_check = {});

}  // namespace vzl::http
