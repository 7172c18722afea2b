#pragma once
// The libcurl side of the HTTPS client, for code that drives its own easy
// handles (the install's download client): one set-up and one error form.
#include <curl/curl.h>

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

}  // namespace vzl::http
