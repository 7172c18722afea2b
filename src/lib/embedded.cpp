/*
 * Finds a front-end file by its path in the embedded list and unpacks its Brotli data into memory;
 * when the list is empty, the start page is a fixed notice instead.
 */
#include "embedded.hpp"

#include <brotli/decode.h>

namespace vzl::shell {
namespace {

constexpr const char* missing_front_end =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\"><title>VellmoraZib Launcher</title>"
    "<style>html{background:#14121d;color:#aba2bc;font:15px system-ui,sans-serif}"
    "body{display:flex;height:100vh;margin:0;align-items:center;justify-content:center}</style></head>"
    "<body><p>This build of the launcher does not contain its front-end.</p></body></html>";

}  // namespace

std::optional<Asset> find_asset(std::string_view path) {
  if (path == "/") path = "/index.html";
  auto files = embedded_files();
  for (const auto& file : files) {
    if (path != file.path) continue;
    std::string bytes(file.original_size, '\0');
    // Goes in as the buffer's capacity and comes back as the number of bytes written, so data
    // shorter than original_size is also treated as a failure.
    std::size_t size = bytes.size();
    if (BrotliDecoderDecompress(file.size, file.data, &size, reinterpret_cast<uint8_t*>(bytes.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        size != bytes.size())
      return std::nullopt;
    return Asset{file.mime, std::move(bytes)};
  }
  if (files.empty() && path == "/index.html") return Asset{"text/html", missing_front_end};
  return std::nullopt;
}

}  // namespace vzl::shell
