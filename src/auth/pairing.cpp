/*
 * Makes the two service calls of device pairing and reduces their replies to a code with its page,
 * or to a paired flag with a token. The code from pair_start() is what the caller passes to
 * pair_poll(), one request per call, until the outcome says paired. Neither request carries a
 * bearer token, since pairing is what yields one.
 */
#include "auth/pairing.hpp"

#include "api/client.hpp"

namespace vzl::auth {

std::string pairing_page(const std::string& code) {
  // Encoded, so that a code holding "&", "#" or "+" reaches the page whole.
  return api::site_origin() + "/?vzl_pair=" + http::form_encode(code);
}

http::Result<std::pair<std::string, std::string>> pair_start() {
  auto res = api::fetch<StartResp>(api::request("POST", "/session/start"));
  if (!res.ok()) return res.error();
  std::string code = std::move(res.value().code);
  // Built before the code is moved into the result; afterwards the string could be empty.
  std::string page = pairing_page(code);
  return std::pair{std::move(code), std::move(page)};
}

http::Result<PollOutcome> pair_poll(const std::string& code) {
  json::Value body = json::Value::object();
  body.set("code", code);
  auto req = api::request("POST", "/session/poll");
  req.json = json::dump(body);
  auto res = api::fetch<PollResp>(req);
  if (!res.ok()) return res.error();
  // Any other status reads as not paired yet and is not an error, so the caller may go on polling.
  if (res.value().status != "paired") return PollOutcome{};
  if (!res.value().token) return http::Error{http::Failure::Decode, 0, "paired without token"};
  return PollOutcome{true, std::move(*res.value().token)};
}

}  // namespace vzl::auth
