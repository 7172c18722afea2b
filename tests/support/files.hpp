/*
 * Gives tests a self-deleting folder and short calls to write a file, read it back and check its
 * mode. Only creating the folder throws on its own account; cleanup ignores errors.
 */
#pragma once
// Small helpers for tests that build folders on disk.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vzl::testing {

// A fresh temporary folder, removed on destruction.
struct TempDir {
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vzl-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // Lets a test take away its own rights on the top folder and still have it removed.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path path;
};

// Writes `content` to `path`, creating its parent folders.
inline void put_file(const std::filesystem::path& path, std::string_view content = "", unsigned mode = 0644) {
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream closes at the end of this statement, so even a read-only mode is set
  // after the content is written.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  ::chmod(path.c_str(), mode);
}

// A file that cannot be opened reads as an empty string.
inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline unsigned mode_of(const std::filesystem::path& path) {
  // Zeroed first, so a missing path gives 0. lstat reports a symlink itself, not its target.
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

}  // namespace vzl::testing
