#pragma once
// The folders the launcher made to hold an install (created-folders.json in
// the data folder), so that removing the install also removes them once they
// are empty, and never a folder that the user made or that holds anything.
#include <filesystem>
#include <optional>

namespace vzl::install {

// The outermost folder that creating `folder` would make: the top of the
// missing part of its path, `folder` itself when only it is missing; no value
// when it exists already.
std::optional<std::filesystem::path> missing_top(const std::filesystem::path& folder);

// Records `top` as made by the launcher when it exists now (an install
// created it); a path already recorded is not added again.
void record_created(const std::filesystem::path& data, const std::filesystem::path& top);

// After the install folder `folder` was deleted (or when it never came to
// be): each folder from `folder` up to the recorded folder that holds it is
// removed while it is empty, nearest first; the record goes once its folder
// is gone. A folder with anything in it stops the climb. Never fails.
void remove_created(const std::filesystem::path& data, const std::filesystem::path& folder);

}  // namespace vzl::install
