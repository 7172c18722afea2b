/*
 * Recognises links of the application's URL scheme among launch arguments and reacts to their
 * arrival. deep_link_payload packs the matching arguments into JSON text, and on_deep_link takes
 * such text, checks it again and wakes the page. The links themselves are not passed on: the event
 * carries no payload.
 */
#include "commands/deep_link.hpp"

#include "build_config.hpp"
#include "commands/context/events.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace vzl::commands {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// An absolute URL: a scheme (a letter, then letters, digits, '+', '-' or '.'),
// a colon, and no white space or control characters anywhere.
bool is_url(std::string_view text) {
  auto colon = text.find(':');
  // The colon == 0 test also keeps text[0] from being read when the text is empty or has no
  // scheme.
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    char c = text[i];
    if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace

bool is_deep_link(std::string_view arg) {
  std::string_view scheme = config::url_scheme;
  // The size test comes first so that arg[scheme.size()] exists. Only the argument is lowered, so
  // the configured scheme must itself be lower case to match.
  if (arg.size() <= scheme.size() || arg[scheme.size()] != ':' || !is_url(arg)) return false;
  return core::ascii_lower(arg.substr(0, scheme.size())) == scheme;
}

std::optional<std::string> deep_link_payload(const std::vector<std::string>& args) {
  json::Value links = json::Value::array();
  for (const auto& arg : args)
    if (is_deep_link(arg)) links.push_back(arg);
  if (links.as_array().empty()) return std::nullopt;
  return json::dump(links);
}

void on_deep_link(AppHandle& app, std::string_view payload) {
  try {
    json::Value urls = json::parse(payload);
    if (!urls.is_array()) return;
    // One bad element rejects the whole delivery before the window moves.
    for (const auto& url : urls.as_array())
      if (!url.is_string() || !is_url(url.as_string())) return;
  } catch (const Error&) {
    return;
  }
  app.focus_main();
  emit(app, pair_deep_link);
}

void on_second_instance(AppHandle& app) { app.focus_main(); }

}  // namespace vzl::commands
