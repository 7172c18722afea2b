#pragma once
// Device pairing with the studio's service: a code from the service, a page of
// the studio's site where the user confirms it, and polling until a token comes.
#include <optional>
#include <string>
#include <utility>

#include "core/http.hpp"
#include "core/json.hpp"

namespace vzl::auth {

struct StartResp {
  std::string code;
  VZL_JSON_FIELDS(StartResp, required("code", &StartResp::code))
};

struct PollResp {
  std::string status;
  std::optional<std::string> token;
  VZL_JSON_FIELDS(PollResp, required("status", &PollResp::status), optional("token", &PollResp::token))
};

// The studio site's root with the query key vzl_pair set to the code.
std::string pairing_page(const std::string& code);

// Asks the service for a pairing code: (code, pairing page address).
http::Result<std::pair<std::string, std::string>> pair_start();

// What the service says of a code.
struct PollOutcome {
  bool paired = false;
  std::string token;  // when paired
};
// Fails with the client's error, or with "paired without token".
http::Result<PollOutcome> pair_poll(const std::string& code);

}  // namespace vzl::auth
