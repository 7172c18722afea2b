#pragma once
#include <filesystem>
#include <string>

namespace vzl::engine::download {

// Lower-case hexadecimal SHA-256 of a file's whole content, read as a stream.
// Fails with the operating system's error when the file cannot be opened or
// read to the end (a folder in the file's place fails).
std::string sha256_file(const std::filesystem::path& path);

}  // namespace vzl::engine::download
