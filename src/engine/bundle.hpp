#pragma once
// The bundle stream of a fresh install: records of a 32-bit big-endian path
// length, the path, a 64-bit big-endian size and the content, ended by a zero
// length. The parser is fed the stream in whatever pieces the network hands
// over; the writer puts each record straight into its file, hashing it as it
// goes.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/pool.hpp"
#include "engine/manifest.hpp"

namespace vzl::engine::bundle {

using manifest::FileEntry;

// The longest path a record may announce.
inline constexpr std::uint32_t MAX_PATH_LENGTH = 4096;
// The local file state is written after the record that brings the content
// since the last checkpoint to this many bytes.
inline constexpr std::uint64_t BUNDLE_CHECKPOINT = std::uint64_t{64} << 20;
// A progress report after every this many bytes of one record's content.
inline constexpr std::uint64_t PROGRESS_STEP = std::uint64_t{4} << 20;

// What the parser hands on, in stream order. Each may throw to stop the stream.
struct Handler {
  std::function<void(const std::string& path, std::uint64_t size)> begin;
  std::function<void(const char* data, std::size_t len)> content;
  std::function<void()> end;  // the record's content is complete
};

// Incremental parser of the record stream.
class Parser {
 public:
  explicit Parser(Handler handler) : h_(std::move(handler)) {}
  // Parses the next piece of the stream. Once the end mark has been read,
  // the rest of the piece and every later piece are ignored. Fails with
  // "path too long in stream" (over MAX_PATH_LENGTH bytes) or "bad path in
  // stream" (not UTF-8), or with the handler's error.
  void feed(std::string_view piece);
  // Whether the end mark has been read.
  bool finished() const { return state_ == State::Done; }
  // At the end of the input: fails with "unexpected end of stream" unless the
  // end mark has been read.
  void finish() const;

 private:
  enum class State { Length, Path, Size, Content, Done };
  Handler h_;
  State state_ = State::Length;
  std::string header_;  // bytes of the length, path or size read so far
  std::uint32_t path_len_ = 0;
  std::string path_;
  std::uint64_t left_ = 0;  // content bytes still to come
};

// Writes the records of a bundle below `folder`, checked against the plan.
struct WriterOptions {
  std::filesystem::path folder;
  std::vector<FileEntry> planned;  // the plan's download list
  std::vector<FileEntry> done;     // entries already in place (none for a fresh install)
  std::uint64_t done_bytes = 0;
  core::CancelFlag cancel;
  // Progress: the done bytes after every PROGRESS_STEP of content and after each record.
  std::function<void(std::uint64_t done)> progress;
  // Called with the done list at every checkpoint; its failures are ignored.
  std::function<void(const std::vector<FileEntry>& done)> checkpoint;
};

class Writer {
 public:
  explicit Writer(WriterOptions options);
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer();

  // The parser's handler. A record refused before anything of it is written:
  // a path the plan does not hold ("unexpected path in stream {}"), a size that
  // differs from the plan's ("size mismatch in stream for {}"), a path the safe
  // join refuses ("unsafe path {}"). A written file whose digest differs from
  // the plan's fails with "sha256 mismatch for {}". "cancelled" when the
  // cancel flag is seen before a record or a piece of content.
  Handler handler();

  // Entries written and verified so far, in stream order after those given.
  const std::vector<FileEntry>& done() const { return o_.done; }
  // The paths of the files completed since the last call, which the caller
  // flushes to disk before recording them (each checkpoint calls it).
  std::vector<std::string> take_written() { return std::exchange(written_, {}); }
  // The planned entries that have not arrived (verified) yet, in plan order.
  std::vector<FileEntry> missing() const;

 private:
  void begin(const std::string& path, std::uint64_t size);
  void content(const char* data, std::size_t len);
  void end();
  void check_cancel() const;

  WriterOptions o_;
  std::unordered_map<std::string, const FileEntry*> by_path_;
  std::set<std::string> arrived_;
  std::vector<std::string> written_;
  struct Current;
  std::unique_ptr<Current> cur_;
  std::uint64_t since_report_ = 0, since_checkpoint_ = 0;
};

}  // namespace vzl::engine::bundle
