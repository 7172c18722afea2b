#pragma once
// What the page may ask of the window shell besides the commands.
#include <string>
#include <string_view>

namespace vzl::commands {

// The opener's URL scope: http and https addresses with a host, mailto and
// tel links (schemes compared without regard to case). Addresses holding
// white space or control characters are outside it.
bool opener_allows(std::string_view url);

// The refusal of an address outside the opener's scope.
std::string opener_refusal(std::string_view url);

// The refusal of a shell operation the page may not call.
std::string operation_refusal(std::string_view op);

}  // namespace vzl::commands
