#pragma once
// The `sprite` URI scheme: "<scheme>://<host>/<encoded slug/path>" names a file
// of an installed game (or of the game's developer sprite folder), served from
// the game folder, or else from the game's image archive.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/context/app_handle.hpp"

namespace vzl::sprites {

// A response body that is read as the web view asks for it, never held
// whole: `prefix`, then `length` bytes of the open file `fd` from `offset`.
// `source` keeps both alive (the file's descriptor, or the opened archive).
struct Body {
  std::shared_ptr<const void> source;
  std::string_view prefix;
  int fd = -1;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;

  std::uint64_t size() const { return prefix.size() + length; }
};

// Copies the body's bytes from position `at` into `out`, as many as fit;
// answers how many (0 at the end). Throws vzl::Error when the file cannot be
// read or ends before the body does. Any number of threads may read one body.
std::size_t read_body(const Body& body, std::uint64_t at, std::span<std::uint8_t> out);

struct SchemeResponse {
  int status = 404;
  // Header names and values, in the order they are sent.
  std::vector<std::pair<std::string, std::string>> headers;
  Body body;
};

// The game and the file an address names.
struct Target {
  std::string slug;
  std::string path;  // relative to the game folder
};

// The archive of a game's pictures, in its game folder.
inline constexpr const char* kImagesArchive = "images.rpa";

// Largest file or archive member served: a bigger one is a 404.
inline constexpr std::uint64_t kMaxAsset = std::uint64_t{128} << 20;

// Everything after the host, percent-decoded as a whole ('%' with fewer than
// two hexadecimal digits stays, '+' stays), made text (invalid UTF-8 becomes
// U+FFFD) and split at its first '/'; both parts must be non-empty.
std::optional<Target> parse_uri(std::string_view uri);

// A file of a game: the game folder (install::find_game_dir, else
// install/"game") joined with `path` (paths::open_joined: a refused path, or a
// link that leads out of the folder, gives nothing, and the archive is not
// tried); the regular file there, else the member `path` of the archive
// `archive` in the game folder (opened the same way). The archives' indexes
// are kept by their file's identity (path, device, inode, size and
// modification time), up to kArchiveCache bytes, with the refusals of an
// index's form or size; an index that could not be read (a read error,
// memory that ran out) is read again by the next request.
std::optional<Body> read_asset(const std::filesystem::path& install, std::optional<std::string_view> archive,
                               std::string_view path);

// The regular file `path` below a developer sprite folder.
std::optional<Body> read_dev_candidate(const std::filesystem::path& folder, std::string_view path);

// Most bytes the archive indexes kept between requests hold together.
inline constexpr std::size_t kArchiveCache = std::size_t{64} << 20;

// The content type by the path's suffix (case-sensitive): webp, png, json,
// else application/octet-stream.
std::string content_type(std::string_view path);

// Answers one request from its URI alone; never fails. Blocks on file reads:
// the shell calls it off its main thread.
SchemeResponse handle_request(const commands::AppHandle& app, std::string_view uri);

}  // namespace vzl::sprites
