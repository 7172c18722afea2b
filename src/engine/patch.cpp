/*
 * Updates an installed file from a zstd patch that uses the old file as the decoder's prefix.
 * apply_delta checks sizes and downloads the patch into memory; apply_zstd_patch then maps the old
 * file, decompresses into a partial file beside it and hashes the output on a second thread.
 * apply_verified keeps that result only if the digest matches, and a rename puts it in place.
 * Until the rename the installed file is only read, so an earlier failure leaves it as it was.
 */
#include "engine/patch.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "api/client.hpp"
#include "core/fd.hpp"
#include "core/files.hpp"
#include "core/sha256.hpp"
#include "engine/engine.hpp"
#include "engine/steps.hpp"
#include "paths/paths.hpp"

namespace fs = std::filesystem;

namespace vzl::engine::patch {

namespace {

// A read-only map of a whole file; an empty file maps to nothing.
class Map {
 public:
  Map(int fd, std::size_t size) : size_(size) {
    // mmap refuses a length of zero, so data_ stays null and the destructor has nothing to unmap.
    if (size_ == 0) return;
    void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) throw Error(core::os_error(errno));
    data_ = p;
    ::madvise(p, size_, MADV_WILLNEED);
  }
  // A copy would unmap the same range a second time.
  Map(const Map&) = delete;
  Map& operator=(const Map&) = delete;
  ~Map() {
    if (data_) ::munmap(data_, size_);
  }
  const void* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  void* data_ = nullptr;
  std::size_t size_;
};

// Hashes the output buffers on a thread of its own while the decoder fills
// the next one. Buffer k may be refilled once `done` has passed k.
class StreamHasher {
 public:
  StreamHasher() : thread_([this] { run(); }) {}
  // The thread leaves only once the queue is empty, so pieces still queued are hashed before join
  // returns, also when an exception unwinds the decoder. Their buffers must therefore outlive the
  // hasher.
  ~StreamHasher() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  // Keeps only the pointer: the bytes must stay unchanged until the piece counts as done.
  void push(const unsigned char* data, std::size_t len) {
    std::lock_guard lock(mutex_);
    queue_.push_back({data, len});
    ++pushed_;
    // One condition variable serves both the worker waiting for data and the decoder waiting for a
    // free buffer, hence notify_all.
    wake_.notify_all();
  }
  // Waits until at most `pending` pushed pieces are still being hashed.
  void wait_pending(std::size_t pending) {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return pushed_ - done_ <= pending; });
  }
  std::string finish() {
    // Once nothing is pending the worker no longer touches sha_, so it can be read here without
    // the lock.
    wait_pending(0);
    return sha_.hex();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return closed_ || !queue_.empty(); });
      // The wait ended with an empty queue, so closed_ must be set.
      if (queue_.empty()) return;
      auto [data, len] = queue_.front();
      // Hashing runs unlocked so that push can go on meanwhile; only this thread updates sha_.
      lock.unlock();
      sha_.update(data, len);
      lock.lock();
      queue_.erase(queue_.begin());
      ++done_;
      wake_.notify_all();
    }
  }

  core::Sha256 sha_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::pair<const unsigned char*, std::size_t>> queue_;
  std::size_t pushed_ = 0, done_ = 0;
  bool closed_ = false;
  // Declared last, so the other members are constructed before run starts using them.
  std::thread thread_;
};

void write_all(int fd, const unsigned char* data, std::size_t len) {
  if (int err = core::write_all(fd, data, len)) throw Error(core::os_error(err));
}

}  // namespace

Error zerr(std::size_t code) { return Error(std::string("zstd: ") + ZSTD_getErrorName(code)); }

fs::path result_path(const fs::path& reference) {
  fs::path p = reference;
  // Appends to the file name itself: "a/b.dat" becomes "a/b.dat.delta.part", in the same folder,
  // which the later rename needs.
  p += ".delta.part";
  return p;
}

std::string apply_zstd_patch(const fs::path& reference, std::string_view patch, const fs::path& result,
                             std::uint64_t max_output) {
  core::Fd ref(core::open_regular(reference));
  if (!ref) throw Error(core::os_error(errno));
  struct stat st {};
  if (::fstat(ref.get(), &st) != 0) throw Error(core::os_error(errno));
  Map map(ref.get(), static_cast<std::size_t>(st.st_size));

  std::unique_ptr<ZSTD_DCtx, std::size_t (*)(ZSTD_DCtx*)> ctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!ctx) throw Error("zstd: out of memory");
  // By default the streaming decoder refuses frames with a window above its own limit, which
  // patches against large files may need.
  std::size_t rc = ZSTD_DCtx_setParameter(ctx.get(), ZSTD_d_windowLogMax, ZSTD_WINDOW_LOG_MAX);
  if (ZSTD_isError(rc)) throw zerr(rc);
  if (map.size() > 0) {
    // zstd refers to the mapped bytes without copying them, so the map has to last through the
    // decoding loop.
    rc = ZSTD_DCtx_refPrefix(ctx.get(), map.data(), map.size());
    if (ZSTD_isError(rc)) throw zerr(rc);
  }

  // Truncation clears a leftover partial file, whose longer tail would otherwise stay behind the
  // new bytes.
  core::Fd out(core::open_writable(result, O_TRUNC));
  if (!out) throw Error(core::os_error(errno));

  // Four output buffers in turn: the decoder fills one while the hasher
  // works through the ones before it.
  constexpr std::size_t kBuffers = 4;
  std::vector<unsigned char> buffers(kBuffers * PATCH_OUTPUT_BUFFER);
  // Declared after the buffers so that it is destroyed, and its thread joined, before they are
  // freed.
  StreamHasher hasher;
  ZSTD_inBuffer in{patch.data(), patch.size(), 0};
  std::uint64_t written = 0;
  for (std::size_t k = 0;; ++k) {
    // Buffer k % 4 was last used by piece k - 4. At k = 4, four pieces are pushed and at most
    // three may be pending, so piece 0 is hashed and its buffer is free.
    hasher.wait_pending(kBuffers - 1);
    unsigned char* buf = buffers.data() + (k % kBuffers) * PATCH_OUTPUT_BUFFER;
    ZSTD_outBuffer ob{buf, PATCH_OUTPUT_BUFFER, 0};
    rc = ZSTD_decompressStream(ctx.get(), &ob, &in);
    if (ZSTD_isError(rc)) throw zerr(rc);
    written += ob.pos;
    // Tested before the write, so the partial file never grows past max_output.
    if (written > max_output) throw Error("zstd: patch output passes the file's listed size");
    write_all(out.get(), buf, ob.pos);
    hasher.push(buf, ob.pos);
    // Zero means that the frame is complete and all its output handed over; decoding ends with
    // this first frame.
    if (rc == 0) break;
    // No output and no input left means that no further call could make progress. It comes after
    // the test for completion, so a finished frame is not taken for a truncated one.
    if (ob.pos == 0 && in.pos == in.size) throw Error("zstd: patch ended mid-frame (truncated)");
  }
  // Closed by hand because an error reported only on close would otherwise go unseen.
  if (out.close() != 0) throw Error(core::os_error(errno));
  return hasher.finish();
}

bool apply_verified(const fs::path& reference, std::string_view patch, const fs::path& result,
                    std::uint64_t expected_size, const std::string& expected) {
  bool same = false;
  try {
    same = apply_zstd_patch(reference, patch, result, expected_size) == expected;
  } catch (...) {
    // The removal has its own error code, so its failure cannot replace the exception being passed
    // on.
    std::error_code ec;
    fs::remove(result, ec);
    throw;
  }
  if (!same) {
    std::error_code ec;
    fs::remove(result, ec);
  }
  return same;
}

}  // namespace vzl::engine::patch

namespace vzl::engine {

void apply_delta(const InstallArgs& args, const FileEntry& entry, const DeltaEntry& delta, download::Client& client) {
  if (args.cancelled()) throw Error("cancelled");
  auto reference = paths::safe_join(args.folder, entry.path);
  if (!reference) throw Error("unsafe path " + entry.path);
  std::error_code ec;
  std::uint64_t ref_size = fs::file_size(*reference, ec);
  if (ec) throw Error(core::os_error(ec.value()));
  if (ref_size > patch::MAX_DELTA_REFERENCE) throw Error("reference too large for delta");
  // The body is held in memory while it comes: it may not pass its listed
  // size, and a patch listed above the size of the file it produces is not
  // worth fetching (the whole file is smaller), so it bounds the body too.
  if (delta.patchSize > entry.size) throw Error("patch larger than the file it produces");

  const std::string url = steps::signed_urls(args, {delta.patchUrl}, "no url for patch ").front();

  args.tracker->remaining(std::nullopt);
  http::Request req;
  req.url = url;
  req.stall_seconds = patch::PATCH_STALL_SECONDS;
  std::string body;
  auto result = client.stream(
      req,
      [&](std::string_view piece) {
        if (args.cancelled()) throw Error("cancelled");
        // Each piece is checked before it is appended, so body never exceeds patchSize and the
        // subtraction cannot wrap. With 90 of 100 bytes held, a piece of 11 is refused.
        if (piece.size() > delta.patchSize - body.size()) throw Error("patch longer than its listed size");
        args.tracker->bytes(piece.size());
        body.append(piece);
      },
      args.cancel);
  if (!result.ok()) throw Error(result.error().text);

  args.tracker->phase("applying");
  fs::path out = patch::result_path(*reference);
  // The lambda refers to locals of this function, so the result is awaited here before any of them
  // goes away.
  bool same = core::spawn_blocking([&] {
                return patch::apply_verified(*reference, body, out, entry.size, entry.sha256);
              }).get();
  if (!same) throw Error("delta result sha mismatch for " + entry.path);
  // Replaces the old file in one step: a reader opening the path finds either the old version or
  // the new one.
  fs::rename(out, *reference, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(out, ignored);
    throw Error(core::os_error(ec.value()));
  }
}

}  // namespace vzl::engine
