#pragma once
// Text received with a charset label (a Content-Type's charset parameter),
// decoded to UTF-8.
#include <optional>
#include <string>
#include <string_view>

namespace vzl::core {

// The encoding a label names, by the labels of the WHATWG Encoding Standard
// (compared after trimming ASCII white space, without ASCII case): its
// standard name ("UTF-8", "windows-1252", ...), or no value for an unknown
// label.
std::optional<std::string> encoding_for_label(std::string_view label);

// The charset parameter of a Content-Type value, unquoted; no value when it
// has none.
std::optional<std::string> charset_param(std::string_view content_type);

// The bytes decoded by the encoding the label names (UTF-8 for an unknown
// label), as UTF-8: every malformed sequence becomes U+FFFD; a byte-order
// mark at the start is kept as a character.
std::string decode_text(std::string_view bytes, std::string_view label);

}  // namespace vzl::core
