#pragma once
// The bundle stream of a fresh install: records of a 32-bit big-endian path
// length, the path, a 64-bit big-endian size and the content, ended by a zero
// length. The parser is fed the stream in whatever pieces the network hands
// over; the writer puts each record into its file, hashing it as it goes.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/pool.hpp"
#include "engine/manifest.hpp"
#include "paths/paths.hpp"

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
  // Progress: the done bytes after every PROGRESS_STEP of content and after
  // each record, on the thread that feeds the parser.
  std::function<void(std::uint64_t done)> progress;
  // Records the done list at every checkpoint, once every file it names is
  // flushed to disk; called on the writer's flushing thread (or in finish and
  // stop). Its failures are ignored, but for the one that forgets a file
  // about to be rewritten (see `ending_failure`).
  std::function<void(const std::vector<FileEntry>& done)> checkpoint;
};

// The thread that feeds the parser only checks each record against the plan
// and hands its bytes over: a hashing thread and a disk thread each take every
// piece handed over, the one hashing it, the other writing it (a file is done
// once both have passed its end), and a flushing thread flushes the verified
// files in batches and records them, so neither the disk, the hashing nor a
// flush holds up the transfer, and a recorded state never names a file that
// is not on disk.
class Writer {
 public:
  // Opens the folder (failing with the system's error) and starts both threads.
  explicit Writer(WriterOptions options);
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  // Stops without recording (stop(false)) unless finish or stop ran.
  ~Writer();

  // The parser's handler. A record refused before anything of it is written:
  // a path the plan does not hold ("unexpected path in stream {}"), a size that
  // differs from the plan's ("size mismatch in stream for {}"), a path that
  // leaves the folder ("unsafe path {}"). A written file whose digest differs
  // from the plan's fails with "sha256 mismatch for {}". "cancelled" when the
  // cancel flag is seen before a record or a piece of content. A failure of
  // the hashing or disk thread is thrown by the next call after it.
  Handler handler();

  // Waits until every record handed over is written and verified, flushes
  // what is not yet and records the done list; throws the hashing or disk thread's
  // failure (after recording what was verified before it).
  void finish();
  // After a failure: writes what was handed over (unless the hashing or disk thread
  // failed), then, when `record`, flushes the verified files and records the
  // done list; otherwise only waits for a flush in progress.
  void stop(bool record);

  // After finish or stop: the failure after which nothing more may be
  // written or recorded, if there was one: a verified file whose flush failed
  // ("could not flush {}", never recorded; the disk may not hold it), or a
  // repeated record whose file the recorded state could not forget (the write
  // error of the state; the file is then not opened again). Nothing is
  // recorded after it, and it raises the cancel flag so that the transfer
  // stops at once.
  std::optional<std::string> ending_failure() const;

  // After finish or stop: the entries written, verified and recorded, in
  // the order they completed after those given.
  const std::vector<FileEntry>& done() const { return recorded_; }
  // The planned entries that have not arrived (verified) yet, in plan order.
  std::vector<FileEntry> missing() const;

 private:
  struct Item;
  void begin(const std::string& path, std::uint64_t size);
  void content(const char* data, std::size_t len);
  void end();
  void check_cancel() const;
  void push(Item item);
  void push_block();
  Item* next(std::uint64_t cursor);
  void wait_hashed(std::uint64_t upto);
  void settle(Item& end, const FileEntry& entry);
  void passed(std::uint64_t& cursor);
  // Records the threads' failure: the first, or the first that ends the
  // install in place of an earlier one that does not.
  void fail(const std::string& what, bool ends = false);
  // Flushes the files of `entries`; a failure is recorded as ending the install.
  bool flush_files(const std::vector<FileEntry>& entries);
  void hash_loop();
  void write_loop();
  void flush_loop();
  void complete(const FileEntry& entry);
  void forget(const std::string& path);
  void close(bool record);

  WriterOptions o_;
  std::unique_ptr<paths::Folder> folder_;
  std::unordered_map<std::string, const FileEntry*> by_path_;
  std::uint64_t since_report_ = 0;
  std::vector<char> block_;  // content gathered for the hashing and disk threads

  // Shared, under mutex_.
  mutable std::mutex mutex_;
  std::condition_variable room_;       // the feeding thread waits for room in the queue
  std::condition_variable work_;       // the hashing and disk threads wait for items
  std::condition_variable caught_up_;  // the disk thread waits for the hashing to catch up
  std::condition_variable flush_;      // the flushing thread waits for a batch, a repeat for the flush
  // Items handed over, numbered in order: the front is number front_; each
  // leaves the queue once both threads have passed it.
  std::deque<Item> queue_;
  std::uint64_t front_ = 0;
  std::uint64_t hashed_ = 0, written_ = 0;  // the next number each thread takes
  std::size_t queued_bytes_ = 0;
  std::size_t unannounced_ = 0;           // bytes queued since the last wake-up
  bool wants_room_ = false;               // the feeding thread waits for the queue to drain
  bool wants_hashed_ = false;             // the disk thread waits for the hashing to catch up
  std::vector<std::vector<char>> spare_;  // emptied blocks for reuse
  bool closed_ = false;                   // nothing more comes
  std::optional<std::string> failure_;    // of the hashing, disk or flushing thread
  bool ending_ = false;                   // failure_ ends the install
  std::set<std::string> arrived_;         // verified
  std::vector<FileEntry> recorded_;       // verified, flushed (and the given)
  std::vector<FileEntry> unflushed_;      // verified, not yet flushed
  std::uint64_t unflushed_bytes_ = 0;
  std::size_t batch_ = 0;  // leading entries of unflushed_ due for a flush
  bool flushing_ = false, flush_stop_ = false;

  std::future<void> hashing_, writing_, flushing_done_;
  bool closed_once_ = false;
};
}  // namespace vzl::engine::bundle
