#pragma once
// The installed Ren'Py game's own version, read from its compiled options
// script inside game/scripts.rpa.
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "rpa/rpa.hpp"

namespace vzl::renpy {

// The version text (digits and full stops, such as 1.2 or 0.12.3) of the game
// installed in `install_folder`, or nothing. Never fails, changes nothing.
std::optional<std::string> config_version(const std::filesystem::path& install_folder);

// Inflates one zlib stream (bytes after its end are ignored); nothing on any
// error.
std::optional<rpa::Bytes> zlib_decompress(std::span<const std::uint8_t> data);

}  // namespace vzl::renpy
