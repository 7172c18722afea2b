#pragma once
// Helpers for save-protection tests: the state of a folder tree, and the text
// of the error an operation ends with.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "support/files.hpp"

namespace vzl::testing {

// Every entry below `root`: folders as "dir", files as "<mode> <content>".
inline std::map<std::string, std::string> tree(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec); !ec && it != decltype(it)();
       it.increment(ec)) {
    std::string rel = std::filesystem::relative(it->path(), root).string();
    if (it->is_directory())
      out[rel] = "dir";
    else
      out[rel] = std::to_string(mode_of(it->path())) + " " + slurp(it->path());
  }
  return out;
}

// "ok" or the text of the error `f` ends with.
inline std::string outcome(const std::function<void()>& f) {
  try {
    f();
    return "ok";
  } catch (const std::exception& e) {
    return e.what();
  }
}

// The names in `dir` (not recursive), sorted.
inline std::vector<std::string> names(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace vzl::testing
