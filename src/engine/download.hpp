#pragma once
// Verified resumable downloads from signed addresses. A download is written to
// "<destination>.part", hashed while it is written, and renamed over the
// destination only when its SHA-256 matches; a later attempt resumes the
// partial file with a byte range. The transfers of one install share one
// client (one libcurl multi handle and its connection pool) and run up to
// PER_FILE_CONCURRENCY at once on the calling thread, while writing and
// hashing run on the blocking pool, one ordered queue per file.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/http.hpp"
#include "core/pool.hpp"
#include "engine/progress.hpp"

namespace vzl::engine::download {

inline constexpr std::uint64_t PROGRESS_STEP = 4 * 1024 * 1024;
inline constexpr std::size_t PER_FILE_CONCURRENCY = 24;
inline constexpr long DOWNLOAD_IDLE_PER_HOST = 16;

// Lower-case hexadecimal SHA-256 of a file's whole content (core::sha256_file):
// fails with the operating system's error when the file cannot be opened or
// read to the end; a folder, pipe or device in the file's place fails.
std::string sha256_file(const std::filesystem::path& path);

// The HTTP client that carries every transfer of one install: https only,
// redirects over https only, no content encoding asked for, no time-out, at
// most DOWNLOAD_IDLE_PER_HOST idle connections kept. One thread at a time.
class Client {
 public:
  // Fails with the client's error when libcurl cannot give a handle.
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // One request through the client's pool; the body goes to `sink` piece by
  // piece on this thread, after `on_response` has seen the status and headers
  // (body, url empty). A status from 400 to 599 fails (when req.check_status)
  // before any of the body is read. A set cancel flag ends the call within a
  // fraction of a second with "cancelled"; an exception of a callback ends the
  // transfer and is rethrown. Of the request's time-outs only a positive
  // `stall_seconds` is applied (fewer than one byte per second for that long
  // fails the call); set it to 0 for none.
  http::Result<http::Response> stream(const http::Request& req, const http::Sink& sink, const core::CancelFlag& cancel,
                                      const std::function<void(const http::Response&)>& on_response = {});

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// One file of a batch: where it comes from, where it goes, what it must hash
// to, and its listed size (reported when it is done; more bytes than this
// fail the download).
struct Job {
  std::string url;
  std::filesystem::path dest;
  std::string sha256;
  std::uint64_t size = 0;
};

// Downloads one file, verified, resuming a partial file. Skips the transfer
// (no request, no report) when the destination already has the digest.
// `on_progress` gets the bytes in the file so far: once at the start, every
// PROGRESS_STEP, and at the end of the body. With `report_total` the tracker's
// total becomes what it counted plus the body's announced length. A `size`
// bounds what the service may send. Fails with "cancelled" when the flag is
// set, with "sha256 mismatch for NAME: got X want Y" (the partial file is then
// deleted), or with the client's or the system's error (the partial file
// stays for a resume). The address is signed and never named in an error:
// the destination's file name stands for it ("HTTP status client error (403
// Forbidden) downloading NAME").
void download_verified_progress(Client& client, const std::string& url, const std::filesystem::path& dest,
                                const std::string& expected, progress::Tracker& tracker, const core::CancelFlag& cancel,
                                bool report_total, const std::function<void(std::uint64_t)>& on_progress,
                                std::optional<std::uint64_t> size = std::nullopt);

// The same without a total and without progress calls.
void download_verified(Client& client, const std::string& url, const std::filesystem::path& dest,
                       const std::string& expected, progress::Tracker& tracker, const core::CancelFlag& cancel,
                       std::optional<std::uint64_t> size = std::nullopt);

// Downloads the jobs in list order, at most PER_FILE_CONCURRENCY at once, the
// next one starting when one finishes. `on_done` gets each finished job's size
// (downloaded or already in place), in order of completion, on this thread.
// `on_partial`, when given, gets the bytes the unfinished jobs hold so far
// (resumed bytes included), on this thread: at most every 200 ms while they
// change, and after the `on_done` calls of the files that finished (so a
// caller that shows finished sizes plus this sum shows it from here).
// The first failure ends the batch: the others are abandoned where they stand
// (their partial files keep what was written) and that failure is thrown.
void download_files(const std::vector<Job>& jobs, Client& client, progress::Tracker& tracker,
                    const core::CancelFlag& cancel, const std::function<void(std::uint64_t)>& on_done,
                    const std::function<void(std::uint64_t)>& on_partial = {});

}  // namespace vzl::engine::download
