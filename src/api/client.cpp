/*
 * Turns each service call into one HTTP request and its reply into typed records or an error
 * value. The endpoint functions start from request(), which sets address and deadline, then add
 * the bearer token and a query or JSON body. Most hand the result to fetch, where a body that
 * cannot be read becomes decode_error(). The library and calendar calls strip the reply's outer
 * record, the sprite call passes the response on undecoded, and a review's outcome is read from
 * the reply body. service_root() is the base for the request addresses and for the site addresses
 * derived from it.
 */
#include "api/client.hpp"

#include "build_config.hpp"

namespace vzl::api {

std::string service_root() {
#ifdef VZL_TEST_BUILD
  // An empty override counts as none, so a test build that sets nothing still uses the configured
  // host.
  if (auto o = http::test_override(); !o.service_root.empty()) return o.service_root;
#endif
  return std::string("https://") + config::service_host + "/wp-json/vzl-launcher/v1";
}

std::string site_origin() {
  std::string root = service_root();
  const std::string scheme = "https://";
  auto end = root.find('/', scheme.size());
  return end == std::string::npos ? root : root.substr(0, end);
}

std::string emote_folder() {
  std::string folder = config::emote_url;
#ifdef VZL_TEST_BUILD
  if (!http::test_override().service_root.empty()) {
    const std::string scheme = "https://";
    auto path = folder.find('/', scheme.size());
    // Only the path moves over: a folder "/a/b" on the configured host becomes "/a/b" on the test
    // site, and a folder without a path becomes the bare site root.
    return site_origin() + (path == std::string::npos ? std::string() : folder.substr(path));
  }
#endif
  return folder;
}

http::Request request(std::string method, std::string_view path) {
  http::Request req;
  req.method = std::move(method);
  req.url = service_root() + std::string(path);
  // A reply trickling in a byte at a time must not hold a command for ever;
  // callers with a deadline of their own set a shorter one around the call.
  req.deadline_seconds = kRequestDeadlineSeconds;
  return req;
}

// fetch returns this for whatever Error json::read throws, so the parser's own message does not
// reach the caller.
http::Error decode_error() { return http::Error{http::Failure::Decode, 0, "error decoding response body"}; }

http::Result<Me> me(const std::string& token, const core::CancelFlag& cancel) {
  auto req = request("GET", "/me");
  req.bearer = token;
  return fetch<Me>(req, cancel);
}

http::Result<std::vector<Game>> library(const std::string& token, const std::string& platform,
                                        const core::CancelFlag& cancel) {
  auto req = request("GET", "/library");
  req.query = {{"platform", platform}};
  req.bearer = token;
  auto res = fetch<Library>(req, cancel);
  if (!res.ok()) return res.error();
  // A member of a local is not moved implicitly; without std::move the whole list would be copied.
  return std::move(res.value().games);
}

http::Result<engine::manifest::Manifest> manifest(const std::string& token, const std::string& slug,
                                                  const std::string& platform, const core::CancelFlag& cancel) {
  auto req = request("GET", "/manifest");
  req.query = {{"game", slug}, {"platform", platform}};
  req.bearer = token;
  return fetch<engine::manifest::Manifest>(req, cancel);
}

http::Result<SignResp> sign(const std::string& token, const std::string& game, const std::string& platform,
                            const std::vector<std::string>& paths, const core::CancelFlag& cancel) {
  json::Value body = json::Value::object();
  body.set("game", game);
  // The paths travel in a POST body, so a long list does not lengthen the address.
  body.set("paths", json::to_value(paths));
  body.set("platform", platform);
  auto req = request("POST", "/sign");
  req.bearer = token;
  req.json = json::dump(body);
  return fetch<SignResp>(req, cancel);
}

http::Result<std::vector<CalendarEntry>> calendar(const std::string& token, const core::CancelFlag& cancel) {
  auto req = request("GET", "/calendar");
  req.bearer = token;
  auto res = fetch<Calendar>(req, cancel);
  if (!res.ok()) return res.error();
  return std::move(res.value().entries);
}

http::Result<http::Response> published_sprites(const std::string& token, const std::string& slug,
                                               const std::string& platform) {
  auto req = request("GET", "/sprites");
  // The key naming the game differs by endpoint: "slug" here and in /review, "game" in /manifest,
  // /sign and /reviews. They are part of the service's interface and cannot be unified on this
  // side alone.
  req.query = {{"slug", slug}, {"platform", platform}};
  req.bearer = token;
  // Sent without fetch, so the body is not parsed here and a malformed one does not become
  // decode_error(). No cancel flag is passed either.
  return http::send(req);
}

http::Result<LauncherReviews> reviews(const std::string& token, const std::string& slug) {
  auto req = request("GET", "/reviews");
  req.query = {{"game", slug}};
  req.bearer = token;
  return fetch<LauncherReviews>(req);
}

http::Result<std::monostate> submit_review(const std::string& token, const std::string& slug,
                                           const std::string& version, double rating, const std::string& text,
                                           const std::string& perspective) {
  json::Value body = json::Value::object();
  body.set("perspective", perspective);
  body.set("rating", rating);
  body.set("review_text", text);
  body.set("slug", slug);
  body.set("version", version);
  auto req = request("POST", "/review");
  req.bearer = token;
  req.json = json::dump(body);
  // Lets a reply with an error status through to the code below, which needs its body for the
  // service's own explanation.
  req.check_status = false;
  auto res = fetch<json::Value>(req);
  if (!res.ok()) return res.error();
  // A generic document: a repeated key counts with its last value.
  json::Value reply = json::last_value_wins(std::move(res.value()));
  if (reply.is_object()) {
    const json::Value* success = reply.find("success");
    // Success takes a boolean true; a reply with 1 or "true" under this key falls through to the
    // errors.
    if (success && success->is_bool() && success->as_bool()) return std::monostate{};
    const json::Value* error = reply.find("error");
    if (error && error->is_string()) return http::Error{http::Failure::Status, 0, error->as_string()};
  }
  // Reached by a reply that is not an object, and by one such as {"success": false} that has no
  // error text.
  return http::Error{http::Failure::Status, 0, "Failed to submit review"};
}

}  // namespace vzl::api
