#include "engine/download.hpp"

#include "core/sha256.hpp"

namespace vzl::engine::download {

std::string sha256_file(const std::filesystem::path& path) { return core::sha256_file(path); }

}  // namespace vzl::engine::download
