#pragma once
// The save-backup store: one save database folder per game.
#include <filesystem>
#include <string>

namespace vzl::saves {

// base/"save-backups"/<key hash>, the key hash being the lower-case hex
// SHA-256 of slug, one NUL byte and platform. Computes only; creates nothing.
std::filesystem::path db_path(const std::filesystem::path& base, const std::string& slug, const std::string& platform);

}  // namespace vzl::saves

namespace vzl::saves::recovery {

// Whether db/"restore-journal" exists, i.e. a restore is unfinished. Declared
// with the store, below the database and snapshots that refuse work while it
// holds; the restore itself is in saves/recovery.hpp.
bool pending(const std::filesystem::path& db);

}  // namespace vzl::saves::recovery
