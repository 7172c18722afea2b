#pragma once
// zstd delta patches: frames compressed against the old file as raw-content
// prefix (zstd's patch-from mode), decoded with that file memory-mapped.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vzl::engine::patch {

// The largest reference a patch is applied to (exactly this size still is).
inline constexpr std::uint64_t MAX_DELTA_REFERENCE = std::uint64_t{4} << 30;
// Frames with windows of up to 2 GiB are accepted.
inline constexpr int ZSTD_WINDOW_LOG_MAX = 31;
// The decoder's output buffer.
inline constexpr std::size_t PATCH_OUTPUT_BUFFER = std::size_t{1} << 20;
// A patch download that moves no byte for this long ends the patch.
inline constexpr long PATCH_STALL_SECONDS = 30;

// "zstd: " and zstd's own name of the error code.
Error zerr(std::size_t code);

// Decodes the first frame of `patch` with `reference` as prefix into `result`
// (created or truncated, mode 0666 before the umask; a link or any other file
// that is not a regular one there is replaced). Bytes after that frame are
// ignored. Answers the SHA-256 of the bytes written, computed while they are
// written. An empty reference is no prefix. Fails with the operating system's
// error, "zstd: ...", "zstd: patch ended mid-frame (truncated)" or, as soon
// as the output passes `max_output` bytes, "zstd: patch output passes the
// file's listed size"; the result may then stay, incomplete. Memory: the
// mapped reference plus the frame's window.
std::string apply_zstd_patch(const std::filesystem::path& reference, std::string_view patch,
                             const std::filesystem::path& result, std::uint64_t max_output);

// The result file of a patch: the reference's path with ".delta.part" added.
std::filesystem::path result_path(const std::filesystem::path& reference);

// Applies the patch into the result file, decoding at most `expected_size`
// bytes, and checks its digest: true when it equals `expected` (the result
// then waits to be renamed into place), false when it differs. Errors as
// apply_zstd_patch. The result is removed on every outcome but true.
bool apply_verified(const std::filesystem::path& reference, std::string_view patch, const std::filesystem::path& result,
                    std::uint64_t expected_size, const std::string& expected);

}  // namespace vzl::engine::patch
