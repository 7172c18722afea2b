#pragma once
// The sprite files of the application data folder: the local sprite manifest
// of a game, the cache of the manifest the service publishes, and the
// developer sprite folders. Manifest texts are opaque here.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vzl::sprite_store {

// The developer sprite folders: slug -> folder.
inline constexpr const char* kRootsFile = "sprite-roots.json";

// A slug that may name a file: non-empty, only a-z, 0-9 and '-'.
bool valid_slug(std::string_view slug);

// Whether a file name is a sprite file by its suffix (Live2D model, moc,
// expression, motion, display-info and physics files, PNG and WebP pictures),
// compared in lower case.
bool is_sprite_file(std::string_view name);

// "sprites-<slug>.json" as UTF-8 text; nothing for an invalid slug or a
// missing, unreadable or non-UTF-8 file.
std::optional<std::string> read_manifest(const std::filesystem::path& data, std::string_view slug);

// "<data>/sprites-published-<slug>.json"; nothing for an invalid slug.
std::optional<std::filesystem::path> published_path(const std::filesystem::path& data, std::string_view slug);

// The cached published manifest, read like read_manifest.
std::optional<std::string> read_published(const std::filesystem::path& data, std::string_view slug);

// Removes the cached manifest of one game; a missing file or an invalid slug
// is no error.
void clear_published(const std::filesystem::path& data, std::string_view slug);

// Removes the cached manifests of every game (at log-out), and the
// temporaries of cache writes that were cut short. Failures are ignored.
void clear_all_published(const std::filesystem::path& data);

// Writes the cache atomically and flushed, creating the data folder. Fails
// with `invalid game slug: "<slug>"` for an invalid slug, or the system's
// error.
void write_published(const std::filesystem::path& data, std::string_view slug, std::string_view text);

// The developer folder of a slug from sprite-roots.json: nothing when the file
// is missing or unreadable, is not a JSON object of texts, has no entry for
// the slug, or the entry is not an absolute folder.
std::optional<std::filesystem::path> read_root(const std::filesystem::path& data, std::string_view slug);

}  // namespace vzl::sprite_store
