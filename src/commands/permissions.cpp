/*
 * Decides which addresses the page may have opened and words the refusals; schemes not named here
 * are refused.
 */
#include "commands/permissions.hpp"

#include "core/text.hpp"

namespace vzl::commands {

bool opener_allows(std::string_view url) {
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return false;
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string scheme = core::ascii_lower(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  if (scheme == "mailto" || scheme == "tel") return true;
  if (scheme == "http" || scheme == "https")
    return rest.size() > 2 && rest.substr(0, 2) == "//" && rest[2] != '/' && rest[2] != '\\';
  return false;
}

std::string opener_refusal(std::string_view url) { return "Not allowed to open url " + std::string(url); }

std::string operation_refusal(std::string_view op) { return "Operation " + std::string(op) + " not allowed"; }

}  // namespace vzl::commands
