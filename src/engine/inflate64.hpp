#pragma once
// Decoder of Deflate64 ("enhanced deflate", ZIP method 9): deflate with a
// 64 KiB window, length code 285 carrying 16 extra bits and the distance codes
// 30 and 31. No system library reads it.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace vzl::engine::inflate64 {

// Fills up to `cap` bytes of `buf` with compressed input; 0 means the input
// has ended.
using Source = std::function<std::size_t(std::uint8_t* buf, std::size_t cap)>;
// Receives decoded output, piece by piece, in order.
using Sink = std::function<void(const std::uint8_t* data, std::size_t len)>;

// Decodes one raw Deflate64 stream (no header) up to and including its final
// block; input after it is left unread. Fails with "deflate64: ..." on a
// malformed or truncated stream. Exceptions of the sink pass through.
void decode(const Source& in, const Sink& out);

}  // namespace vzl::engine::inflate64
