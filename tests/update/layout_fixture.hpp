#pragma once
// A per-user install of the launcher in a temporary folder, for the update tests.
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/files.hpp"

namespace vzl::testing {

// <root>/versions/<version>/vzl-launcher and current -> versions/<version>.
inline std::filesystem::path make_layout(const std::filesystem::path& root, const std::string& version) {
  std::filesystem::path program = root / "versions" / version / "vzl-launcher";
  put_file(program, "#!/bin/sh\n", 0755);
  std::filesystem::remove(root / "current");
  std::filesystem::create_directory_symlink("versions/" + version, root / "current");
  return program;
}

inline std::string link_of(const std::filesystem::path& link) {
  std::error_code ec;
  return std::filesystem::read_symlink(link, ec).string();
}

}  // namespace vzl::testing
