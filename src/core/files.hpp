#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vzl::core {

// The per-user data folder joined with the application identifier:
// $XDG_DATA_HOME/<id>, else <home>/.local/share/<id>. Computed, never created.
// Fails with "unknown path" when no home folder can be determined.
std::filesystem::path data_dir(std::string_view app_id);

// The home folder the user database gives this process's user; empty when
// it gives none.
std::string user_db_home();

// Time-ordered identifiers: Unix time in nanoseconds as 39 digits, then "-"
// and a process-wide counter as 10 digits. Names sort in creation order.
std::string time_id();
// The 39-digit time part alone.
std::string time_digits();

// Publishes a small JSON document atomically in `dir`: writes "<stem>.part"
// (create-new), flushes it to disk, renames it to "<stem>.json", then deletes
// every other file of the folder. Returns the published path.
std::filesystem::path publish_json(const std::filesystem::path& dir, const std::string& stem, std::string_view text);

// Writes a whole file under a temporary name in the same folder, flushes it
// and renames it over `path`, so readers never see a partial file.
void write_file_atomic(const std::filesystem::path& path, std::string_view text);

// Opens a regular file for reading without waiting: a pipe, device or folder
// in its place is refused (-1 with errno EINVAL, or EISDIR for a folder), so
// callers never block on a pipe or read a device without end.
int open_regular(const std::filesystem::path& path);

// Reads a whole regular file, opened with open_regular: no value on failure,
// with errno telling why.
std::optional<std::string> read_regular(const std::filesystem::path& path);

// Reads a whole regular file; fails with the operating system's error (a
// pipe, device or folder in its place is refused like by open_regular).
std::string read_file(const std::filesystem::path& path);

// Whether `path` is `base` or lies below it, comparing whole components.
bool is_within(const std::filesystem::path& base, const std::filesystem::path& path);

// The operating system's error text for errno `err`.
std::string os_error(int err);

}  // namespace vzl::core
