#include "engine/bundle.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_set>

#include "api/client.hpp"
#include "core/error.hpp"
#include "core/fd.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "engine/engine.hpp"
#include "engine/steps.hpp"
#include "install/index.hpp"
#include "paths/paths.hpp"

namespace fs = std::filesystem;

namespace vzl::engine::bundle {

namespace {

std::uint64_t big_endian(std::string_view bytes) {
  std::uint64_t v = 0;
  for (unsigned char c : bytes) v = v << 8 | c;
  return v;
}

}  // namespace

void Parser::feed(std::string_view piece) {
  while (!piece.empty() && state_ != State::Done) {
    if (state_ == State::Content) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, piece.size()));
      h_.content(piece.data(), n);
      piece.remove_prefix(n);
      left_ -= n;
      if (left_ == 0) {
        h_.end();
        state_ = State::Length;
      }
      continue;
    }
    std::size_t want = state_ == State::Length ? 4 : state_ == State::Path ? path_len_ : 8;
    std::size_t n = std::min(want - header_.size(), piece.size());
    header_.append(piece.data(), n);
    piece.remove_prefix(n);
    if (header_.size() < want) return;
    switch (state_) {
      case State::Length:
        path_len_ = static_cast<std::uint32_t>(big_endian(header_));
        if (path_len_ == 0) {
          state_ = State::Done;
        } else if (path_len_ > MAX_PATH_LENGTH) {
          throw Error("path too long in stream");
        } else {
          state_ = State::Path;
        }
        break;
      case State::Path:
        if (!core::is_utf8(header_)) throw Error("bad path in stream");
        path_ = header_;
        state_ = State::Size;
        break;
      case State::Size:
        left_ = big_endian(header_);
        h_.begin(path_, left_);
        state_ = State::Content;
        if (left_ == 0) {
          h_.end();
          state_ = State::Length;
        }
        break;
      default: break;
    }
    header_.clear();
  }
}

void Parser::finish() const {
  if (state_ != State::Done) throw Error("unexpected end of stream");
}

namespace {

// Content goes to the hashing and disk threads in blocks of this size, and
// the feeding thread waits while this much is queued.
constexpr std::size_t BLOCK = 256 * 1024;
constexpr std::size_t QUEUE_BYTES = 16 * 1024 * 1024;
// The hashing and disk threads are woken once this much more is queued or a
// record's end is, not for every block.
constexpr std::size_t WAKE_BYTES = 1024 * 1024;
constexpr std::uint64_t WRITEBACK_STEP = 8 * 1024 * 1024;

}  // namespace

struct Writer::Item {
  enum class Kind { Begin, Data, End };
  Item() = default;
  explicit Item(Kind k) : kind(k) {}
  Kind kind = Kind::End;
  const FileEntry* entry = nullptr;  // Begin
  fs::path relative;                 // Begin
  std::vector<char> data;            // Data
  bool matches = false;              // End: the digest is the plan's (set by the hashing thread)
  int settled = 0;                   // End: how many of the two threads have passed it
  // What it counts for in the queue's bound: a stream of empty records is
  // bounded too.
  std::size_t cost() const { return data.size() + 512; }
};

Writer::Writer(WriterOptions options) : o_(std::move(options)) {
  folder_ = std::make_unique<paths::Folder>(o_.folder);
  for (const FileEntry& e : o_.planned) by_path_[e.path] = &e;  // the later of two wins
  recorded_ = o_.done;
  hashing_ = core::spawn_blocking([this] { hash_loop(); });
  writing_ = core::spawn_blocking([this] { write_loop(); });
  flushing_done_ = core::spawn_blocking([this] { flush_loop(); });
}

Writer::~Writer() {
  try {
    close(false);
  } catch (const std::exception&) {
    // nothing to report to
  }
}

Handler Writer::handler() {
  return {[this](const std::string& path, std::uint64_t size) { begin(path, size); },
          [this](const char* data, std::size_t len) { content(data, len); }, [this] { end(); }};
}

void Writer::check_cancel() const {
  if (o_.cancel && o_.cancel->load()) throw Error("cancelled");
  std::lock_guard lock(mutex_);
  if (failure_) throw Error(*failure_);
}

void Writer::push(Item item) {
  std::unique_lock lock(mutex_);
  // Waits for room, but neither for a thread that failed nor past a cancel. A
  // full queue is let to drain by half first, so that the threads hand over
  // in runs rather than one block at a time.
  if (queued_bytes_ >= QUEUE_BYTES) {
    while (queued_bytes_ > QUEUE_BYTES / 2 && !failure_) {
      if (o_.cancel && o_.cancel->load()) throw Error("cancelled");
      wants_room_ = true;
      room_.wait_for(lock, std::chrono::milliseconds(100));
    }
    wants_room_ = false;
  }
  if (failure_) throw Error(*failure_);
  queued_bytes_ += item.cost();
  unannounced_ += item.cost();
  const bool ends = item.kind == Item::Kind::End;
  queue_.push_back(std::move(item));
  // A whole record is taken at once, even when the stream stalls after it.
  if (unannounced_ >= WAKE_BYTES || ends) {
    unannounced_ = 0;
    work_.notify_all();
  }
}

void Writer::push_block() {
  if (block_.empty()) return;
  Item item(Item::Kind::Data);
  item.data = std::move(block_);
  {
    std::lock_guard lock(mutex_);
    if (!spare_.empty()) {
      block_ = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  block_.clear();
  block_.reserve(BLOCK);
  push(std::move(item));
}

void Writer::begin(const std::string& path, std::uint64_t size) {
  check_cancel();
  auto it = by_path_.find(path);
  if (it == by_path_.end()) throw Error("unexpected path in stream " + path);
  if (it->second->size != size) throw Error("size mismatch in stream for " + path);
  auto relative = paths::clean_relative(path);
  if (!relative) throw Error("unsafe path " + path);
  since_report_ = 0;
  Item item(Item::Kind::Begin);
  item.entry = it->second;
  item.relative = std::move(*relative);
  push(std::move(item));
}

void Writer::content(const char* data, std::size_t len) {
  check_cancel();
  while (len > 0) {
    if (block_.capacity() < BLOCK) block_.reserve(BLOCK);
    const std::size_t n = std::min(len, BLOCK - block_.size());
    block_.insert(block_.end(), data, data + n);
    data += n;
    len -= n;
    o_.done_bytes += n;
    since_report_ += n;
    if (block_.size() >= BLOCK) push_block();
  }
  if (since_report_ >= PROGRESS_STEP) {
    since_report_ = 0;
    if (o_.progress) o_.progress(o_.done_bytes);
  }
}

void Writer::end() {
  push_block();
  push(Item(Item::Kind::End));
  if (o_.progress) o_.progress(o_.done_bytes);
}

// ---- the hashing and disk threads ----

// The item numbered `cursor` once handed over; null once nothing more comes
// or either thread failed.
Writer::Item* Writer::next(std::uint64_t cursor) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (failure_) return nullptr;
    // References to a deque's elements outlive pushes at its back, and an
    // item leaves only after both threads have passed it.
    if (cursor < front_ + queue_.size()) return &queue_[static_cast<std::size_t>(cursor - front_)];
    if (closed_) return nullptr;
    work_.wait(lock);
  }
}

void Writer::wait_hashed(std::uint64_t upto) {
  std::unique_lock lock(mutex_);
  wants_hashed_ = true;
  caught_up_.wait(lock, [&] { return hashed_ >= upto || failure_; });
  wants_hashed_ = false;
}

// Counts one thread past a record's end; the second completes the record.
void Writer::settle(Item& end, const FileEntry& entry) {
  {
    std::lock_guard lock(mutex_);
    if (++end.settled < 2) return;
  }
  if (!end.matches) throw Error("sha256 mismatch for " + entry.path);
  complete(entry);
}

// Moves past the item numbered `cursor`, dropping what both threads have passed.
void Writer::passed(std::uint64_t& cursor) {
  std::lock_guard lock(mutex_);
  ++cursor;
  while (!queue_.empty() && front_ < std::min(hashed_, written_)) {
    Item& item = queue_.front();
    queued_bytes_ -= item.cost();
    if (!item.data.empty() && spare_.size() < 4) {
      item.data.clear();
      spare_.push_back(std::move(item.data));
    }
    queue_.pop_front();
    ++front_;
  }
  if (wants_room_ && queued_bytes_ <= QUEUE_BYTES / 2) room_.notify_one();
  if (wants_hashed_) caught_up_.notify_all();
}

void Writer::fail(const std::string& what, bool ends) {
  std::lock_guard lock(mutex_);
  if (!failure_ || (ends && !ending_)) failure_ = what;
  ending_ = ending_ || ends;
  // The transfer stops at once, not at its next byte; the install ends with
  // the failure, not as cancelled.
  if (ends && o_.cancel) o_.cancel->store(true);
  room_.notify_all();
  work_.notify_all();
  caught_up_.notify_all();
}

void Writer::hash_loop() {
  const FileEntry* entry = nullptr;
  std::optional<core::Sha256> sha;
  try {
    while (Item* item = next(hashed_)) {
      switch (item->kind) {
        case Item::Kind::Begin:
          entry = item->entry;
          sha.emplace();
          break;
        case Item::Kind::Data: sha->update(item->data.data(), item->data.size()); break;
        case Item::Kind::End:
          item->matches = sha->hex() == entry->sha256;
          settle(*item, *entry);
          break;
      }
      passed(hashed_);
    }
  } catch (const std::exception& e) {
    fail(e.what());
  }
}

void Writer::write_loop() {
  const FileEntry* entry = nullptr;
  core::Fd fd;
  std::uint64_t written = 0, started = 0;  // bytes written, and handed to writeback
  std::set<std::string> begun;
  try {
    while (Item* item = next(written_)) {
      switch (item->kind) {
        case Item::Kind::Begin: {
          entry = item->entry;
          // A repeated record: the copy before it is settled first.
          if (!begun.insert(entry->path).second) wait_hashed(written_);
          // A repeated record rewrites the file: it is done again only once
          // this copy completes verified, and no recorded state may say
          // otherwise.
          forget(entry->path);
          // Written in place; a link, pipe or device in the file's place is replaced.
          fd.reset(folder_->open_writable(item->relative, O_TRUNC));
          if (!fd) throw Error(errno == EXDEV ? "unsafe path " + entry->path : core::os_error(errno));
          written = started = 0;
          break;
        }
        case Item::Kind::Data: {
          if (int err = core::write_all(fd.get(), item->data.data(), item->data.size()))
            throw Error(core::os_error(err));
          written += item->data.size();
          if (written - started >= WRITEBACK_STEP) {
            // The written pages start for the disk now, so the flush finds little left.
            ::sync_file_range(fd.get(), static_cast<off_t>(started), static_cast<off_t>(written - started),
                              SYNC_FILE_RANGE_WRITE);
            started = written;
          }
          break;
        }
        case Item::Kind::End: {
          if (written > started)
            ::sync_file_range(fd.get(), static_cast<off_t>(started), static_cast<off_t>(written - started),
                              SYNC_FILE_RANGE_WRITE);
          if (fd.close() != 0) throw Error(core::os_error(errno));
          settle(*item, *entry);
          break;
        }
      }
      passed(written_);
    }
  } catch (const std::exception& e) {
    fail(e.what());
  }
}

void Writer::complete(const FileEntry& entry) {
  std::lock_guard lock(mutex_);
  arrived_.insert(entry.path);
  unflushed_.push_back(entry);
  unflushed_bytes_ += entry.size;
  if (unflushed_bytes_ >= BUNDLE_CHECKPOINT) {
    // The checkpoint comes after the record that brings it this far.
    unflushed_bytes_ = 0;
    batch_ = unflushed_.size();
    flush_.notify_all();
  }
}

void Writer::forget(const std::string& path) {
  std::optional<std::string> failed;
  {
    std::unique_lock lock(mutex_);
    if (!arrived_.erase(path)) return;
    flush_.wait(lock, [&] { return !flushing_; });
    auto is_path = [&](const FileEntry& e) { return e.path == path; };
    if (auto it = std::find_if(unflushed_.begin(), unflushed_.end(), is_path); it != unflushed_.end()) {
      if (static_cast<std::size_t>(it - unflushed_.begin()) < batch_) --batch_;
      unflushed_.erase(it);
    } else if (std::erase_if(recorded_, is_path) > 0 && o_.checkpoint) {
      // The recorded state names the file as whole: unless it is rewritten
      // without the file, the file is not opened.
      try {
        o_.checkpoint(recorded_);
      } catch (const std::exception& e) {
        failed = e.what();
      }
    }
  }
  if (failed) {
    fail(*failed, true);
    throw Error(*failed);
  }
}

bool Writer::flush_files(const std::vector<FileEntry>& entries) {
  std::vector<fs::path> relative;
  for (const auto& e : entries)
    if (auto r = paths::clean_relative(e.path)) relative.push_back(std::move(*r));
  try {
    folder_->flush(relative);
    return true;
  } catch (const std::exception& e) {
    fail(e.what(), true);
    return false;
  }
}

std::optional<std::string> Writer::ending_failure() const {
  std::lock_guard lock(mutex_);
  return ending_ ? failure_ : std::nullopt;
}

// ---- the flushing thread ----

void Writer::flush_loop() {
  for (;;) {
    std::vector<FileEntry> batch;
    {
      std::unique_lock lock(mutex_);
      flush_.wait(lock, [&] { return batch_ > 0 || flush_stop_; });
      if (batch_ == 0) return;
      batch.assign(unflushed_.begin(), unflushed_.begin() + static_cast<std::ptrdiff_t>(batch_));
      unflushed_.erase(unflushed_.begin(), unflushed_.begin() + static_cast<std::ptrdiff_t>(batch_));
      batch_ = 0;
      flushing_ = true;
    }
    if (!flush_files(batch)) {
      // Neither this batch nor any after it is recorded.
      std::lock_guard lock(mutex_);
      flushing_ = false;
      flush_.notify_all();
      return;
    }
    std::vector<FileEntry> state;
    {
      std::lock_guard lock(mutex_);
      recorded_.insert(recorded_.end(), batch.begin(), batch.end());
      state = recorded_;
    }
    // Recorded while still counted as flushing, so that a repeated record
    // waits for it before it rewrites a file this state names.
    if (o_.checkpoint) {
      try {
        o_.checkpoint(state);
      } catch (const std::exception&) {
        // a checkpoint that cannot be written is skipped
      }
    }
    std::lock_guard lock(mutex_);
    flushing_ = false;
    flush_.notify_all();
  }
}

// ---- the end ----

void Writer::close(bool record) {
  if (closed_once_) return;
  closed_once_ = true;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    work_.notify_all();
  }
  hashing_.wait();
  writing_.wait();
  {
    std::lock_guard lock(mutex_);
    flush_stop_ = true;
    if (!record) batch_ = 0;
    flush_.notify_all();
  }
  flushing_done_.wait();
  if (!record || ending_failure() || !flush_files(unflushed_)) return;
  recorded_.insert(recorded_.end(), unflushed_.begin(), unflushed_.end());
  unflushed_.clear();
  if (o_.checkpoint) {
    try {
      o_.checkpoint(recorded_);
    } catch (const std::exception&) {
      // the end writes it again
    }
  }
}

void Writer::finish() {
  close(true);
  std::lock_guard lock(mutex_);
  if (failure_) throw Error(*failure_);
}

void Writer::stop(bool record) { close(record); }

std::vector<FileEntry> Writer::missing() const {
  std::lock_guard lock(mutex_);
  std::vector<FileEntry> out;
  for (const FileEntry& e : o_.planned) {
    if (!arrived_.count(e.path)) out.push_back(e);
  }
  return out;
}

}  // namespace vzl::engine::bundle

namespace vzl::engine {

bool sync_download_bundle(const InstallArgs& args, const Manifest& manifest, const SyncPlan& plan,
                          download::Client& client) {
  std::uint64_t full = 0, planned = 0;
  for (const auto& f : manifest.files) full += f.size;
  for (const auto& f : plan.download) planned += f.size;
  std::unordered_set<std::string> planned_paths;
  for (const auto& f : plan.download) planned_paths.insert(f.path);

  bundle::WriterOptions o;
  o.folder = args.folder;
  o.planned = plan.download;
  o.done = manifest::entries_outside(manifest.files, planned_paths);
  o.done_bytes = full - planned;
  o.cancel = args.cancel;
  o.progress = [&](std::uint64_t done) { args.report("", done, full); };
  // The writer has flushed every file a state it records names, and their
  // folders; it decides which failures to ignore.
  o.checkpoint = [&](const std::vector<FileEntry>& done) { install::write_state(args.folder, done); };
  args.report("", o.done_bytes, full);
  std::optional<bundle::Writer> opened;
  try {
    opened.emplace(std::move(o));
  } catch (const Error&) {
    return false;
  }
  bundle::Writer& writer = *opened;
  bundle::Parser parser(writer.handler());

  json::Value body = json::Value::object();
  body.set("game", args.slug);
  json::Array paths;
  for (const auto& p : manifest::entry_paths(plan.download)) paths.emplace_back(p);
  body.set("paths", json::Value(std::move(paths)));
  body.set("platform", args.platform);
  http::Request req;
  req.method = "POST";
  req.url = api::service_root() + "/bundle";
  req.bearer = args.token;
  req.json = json::dump(body);
  req.stall_seconds = 0;  // a bundle may take its time

  try {
    auto result = client.stream(
        req,
        [&](std::string_view piece) {
          args.tracker->bytes(piece.size());
          parser.feed(piece);
        },
        args.cancel,
        [&](const http::Response& response) {
          std::optional<std::uint64_t> length;
          if (auto text = response.header("content-length")) {
            try {
              length = std::stoull(*text);
            } catch (const std::exception&) {
            }
          }
          args.tracker->remaining(length);
        });
    if (!result.ok()) throw Error(result.error().text);
    parser.finish();
    writer.finish();
    // A stream that ends properly without some planned files does not make
    // them present: the per-file downloads fetch them.
    if (auto missing = writer.missing(); !missing.empty())
      throw Error("the bundle lacks " + std::to_string(missing.size()) + " planned files");
  } catch (const Error& e) {
    // What arrived verified is recorded, so the per-file downloads that
    // follow fetch only the rest; a cancel answers without more flushing.
    const bool cancelled = is_cancel(e.what());
    writer.stop(!cancelled);
    // A file the disk may not hold, or a state that could not forget a file,
    // ends the install: a flush made again would not report the lost write.
    if (auto ending = writer.ending_failure()) throw Error(*ending);
    if (cancelled) throw;
    return false;
  }

  try {
    args.tracker->phase("finalizing");
    steps::remove_listed(args, plan.delete_);
    finish(args, manifest, manifest.files, plan.delete_);
  } catch (const Error&) {
    return false;  // the per-file downloads write the state and the marker again
  }
  return true;
}

}  // namespace vzl::engine
