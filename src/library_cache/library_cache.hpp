#pragma once
// The offline copy of the library session: one folder per token and platform
// below the cache root, holding one atomically published snapshot file.
#include <filesystem>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace vzl::library_cache {

// The account folder: the cache root joined with the lower-case hex SHA-256 of
// token, one zero byte and the platform word. Touches nothing on disk.
std::filesystem::path directory(const std::filesystem::path& root, const std::string& token,
                                const std::string& platform);

// The `snapshot` of the newest readable document with `schema` 1, or nothing.
// Never fails.
std::optional<json::Value> read(const std::filesystem::path& root, const std::string& token,
                                const std::string& platform);

// Publishes {"schema":1,"snapshot":...} as the folder's only snapshot file.
void write(const std::filesystem::path& root, const std::string& token, const std::string& platform,
           const json::Value& snapshot);

// Removes `folder` with everything in it; a folder that is not there is fine.
void clear(const std::filesystem::path& folder);

}  // namespace vzl::library_cache
