#pragma once
// The `sprite` URI scheme: "<scheme>://<host>/<encoded slug/path>" names a file
// of an installed game (or of the game's developer sprite folder), served from
// the game folder, or else from the game's image archive.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/context/app_handle.hpp"

namespace vzl::sprites {

struct SchemeResponse {
  int status = 404;
  // Header names and values, in the order they are sent.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The game and the file an address names.
struct Target {
  std::string slug;
  std::string path;  // relative to the game folder
};

// The archive of a game's pictures, in its game folder.
inline constexpr const char* kImagesArchive = "images.rpa";

// Largest file or archive member served: a bigger one is a 404 and is never
// read into memory.
inline constexpr std::uint64_t kMaxAsset = std::uint64_t{128} << 20;

// Everything after the host, percent-decoded as a whole ('%' with fewer than
// two hexadecimal digits stays, '+' stays), made text (invalid UTF-8 becomes
// U+FFFD) and split at its first '/'; both parts must be non-empty.
std::optional<Target> parse_uri(std::string_view uri);

// A file of a game: the game folder (install::find_game_dir, else
// install/"game") joined with `path` (paths::safe_join: a refused path gives
// nothing, and the archive is not tried); the regular file there, else the
// member `path` of the archive `archive` in the game folder.
std::optional<std::string> read_asset(const std::filesystem::path& install, std::optional<std::string_view> archive,
                                      std::string_view path);

// The regular file `path` below a developer sprite folder.
std::optional<std::string> read_dev_candidate(const std::filesystem::path& folder, std::string_view path);

// The content type by the path's suffix (case-sensitive): webp, png, json,
// else application/octet-stream.
std::string content_type(std::string_view path);

// Answers one request from its URI alone; never fails. Blocks on file reads:
// the shell calls it off its main thread.
SchemeResponse handle_request(const commands::AppHandle& app, std::string_view uri);

}  // namespace vzl::sprites
