#pragma once
// Restore journal of a save database: present exactly while a restore is unfinished.
#include <filesystem>

namespace vzl::saves::recovery {

// Whether db/"restore-journal" exists and its metadata can be read.
bool pending(const std::filesystem::path& db);

}  // namespace vzl::saves::recovery
