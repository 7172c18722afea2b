#pragma once
#include <filesystem>
#include <string>

namespace vzl::engine::download {

// Lower-case hexadecimal SHA-256 of a file's whole content (core::sha256_file):
// fails with the operating system's error when the file cannot be opened or
// read to the end; a folder, pipe or device in the file's place fails.
std::string sha256_file(const std::filesystem::path& path);

}  // namespace vzl::engine::download
