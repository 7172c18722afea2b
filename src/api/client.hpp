#pragma once
// Requests to the studio's service. Each function makes exactly one request,
// keeps nothing between calls and never retries; the token is an argument.
#include <string>
#include <variant>
#include <vector>

#include "api/records.hpp"
#include "core/http.hpp"
#include "engine/manifest.hpp"

namespace vzl::api {

// "https://" + service host + "/wp-json/vzl-launcher/v1".
std::string service_root();
// "https://" + service host: the studio site's root, without a trailing slash.
std::string site_origin();
// The folder of the review emote pictures (a build setting). A test build
// pointed at another service root takes the same path on that root's site.
std::string emote_folder();

// Longest a service request may take as a whole.
inline constexpr long kRequestDeadlineSeconds = 60;

// A request to the service root followed by `path` (which begins with "/"),
// ending after kRequestDeadlineSeconds and refusing a reply above
// http::kMaxBody.
http::Request request(std::string method, std::string_view path);

// The client's decoding error.
http::Error decode_error();

// Sends the request and decodes the whole body as T.
template <class T>
http::Result<T> fetch(const http::Request& req, const core::CancelFlag& cancel = {}) {
  auto res = http::send(req, cancel);
  if (!res.ok()) return res.error();
  try {
    return json::read<T>(res.value().body);
  } catch (const Error&) {
    return decode_error();
  }
}

http::Result<Me> me(const std::string& token, const core::CancelFlag& cancel = {});
// The games of the library reply, in the service's order.
http::Result<std::vector<Game>> library(const std::string& token, const std::string& platform,
                                        const core::CancelFlag& cancel = {});
// The manifest of the build of `slug` for `platform`.
http::Result<engine::manifest::Manifest> manifest(const std::string& token, const std::string& slug,
                                                  const std::string& platform, const core::CancelFlag& cancel = {});
// Signed download addresses for `paths` of one game build.
http::Result<SignResp> sign(const std::string& token, const std::string& game, const std::string& platform,
                            const std::vector<std::string>& paths, const core::CancelFlag& cancel = {});
// The calendar's entries, in the service's order.
http::Result<std::vector<CalendarEntry>> calendar(const std::string& token, const core::CancelFlag& cancel = {});
// The sprite manifest the service publishes for a game, as the reply
// carries it (its body and Content-Type).
http::Result<http::Response> published_sprites(const std::string& token, const std::string& slug,
                                               const std::string& platform);
http::Result<LauncherReviews> reviews(const std::string& token, const std::string& slug);
// Sends one review; judged by the reply's body alone, whatever its status.
http::Result<std::monostate> submit_review(const std::string& token, const std::string& slug,
                                           const std::string& version, double rating, const std::string& text,
                                           const std::string& perspective);

}  // namespace vzl::api
