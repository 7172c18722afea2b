/*
 * Downloads batches of files over one libcurl multi handle, writing each body to a ".part" file
 * that is hashed on the way and renamed once the digest matches. run_batch loops on the caller's
 * thread: it starts requests, gathers bodies in on_body and takes events. Disk work runs on the
 * file's Strand in the order prepare, open_part, write_block, finish, and answers through
 * Run::post. Atomics in Fetch carry queue length, pause and disk failure between the two sides.
 * Client::stream is a separate path that hands its body to a callback.
 */
#include "engine/download.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <list>
#include <mutex>

#include "core/error.hpp"
#include "core/fd.hpp"
#include "core/files.hpp"
#include "core/http_curl.hpp"
#include "core/sha256.hpp"

namespace vzl::engine::download {

namespace {

// Bytes gathered from the network before they go to the file's queue, and
// the queue length at which a transfer pauses until its writer catches up.
constexpr std::size_t BLOCK = 256 * 1024;
constexpr std::size_t QUEUE_HIGH = 2 * 1024 * 1024;
// Resuming waits until the queue is below half the pause mark, so that a transfer does not flip
// between paused and running with each block written.
constexpr std::size_t QUEUE_LOW = 1024 * 1024;
constexpr long RECEIVE_BUFFER = 128 * 1024;
constexpr std::uint64_t WRITEBACK_STEP = 8 * 1024 * 1024;
// How often a batch reports the bytes of its unfinished files.
constexpr std::chrono::milliseconds PARTIAL_INTERVAL{200};

// Hashes a regular file, checking the cancel flag between reads; no value
// when it cannot be read (or the flag was set).
std::optional<std::string> try_hash(const std::filesystem::path& path, const core::CancelFlag& cancel) {
  core::Fd file(core::open_regular(path));
  if (!file) return std::nullopt;
  core::Sha256 d;
  std::vector<char> buf(256 * 1024);
  for (;;) {
    // An empty flag means the caller gave no way to cancel.
    if (cancel && cancel->load()) return std::nullopt;
    ssize_t n = ::read(file.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    d.update(buf.data(), static_cast<std::size_t>(n));
  }
  return d.hex();
}

void write_all(int fd, const char* data, std::size_t size) {
  if (int err = core::write_all(fd, data, size)) throw Error(core::os_error(err));
}

// Runs posted steps one after another on the blocking pool.
class Strand {
 public:
  void post(std::function<void()> step) {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
    // A drain already under way will reach the new step, so a second one must not be spawned: two
    // would run steps side by side and break their order.
    if (running_) return;
    running_ = true;
    core::blocking_pool().spawn([this] { drain(); });
  }
  void wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !running_; });
  }

 private:
  void drain() {
    for (;;) {
      std::function<void()> step;
      {
        std::lock_guard lock(mutex_);
        if (steps_.empty()) {
          // Cleared under the same lock that found the queue empty. A post therefore either comes
          // earlier and is seen here, or comes later and spawns a new drain.
          running_ = false;
          idle_.notify_all();
          return;
        }
        step = std::move(steps_.front());
        steps_.pop_front();
      }
      // Runs without the lock, so the loop can post further steps while a slow write or hash is
      // going on.
      step();
    }
  }
  std::mutex mutex_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> steps_;
  bool running_ = false;
};

// A download's address is signed and never shown: its errors name the file.
std::string named(const Job& job) { return job.dest.filename().string(); }

std::string mismatch_text(const Job& job, const std::string& got) {
  return "sha256 mismatch for " + named(job) + ": got " + got + " want " + job.sha256;
}

}  // namespace

// Held behind Client::impl() so that run_batch can reach the multi handle while the header stays
// free of libcurl types.
struct Client::Impl {
  CURLM* multi = nullptr;
};

namespace {

struct Run;

// One download of a batch. Fields under "disk" belong to its strand, fields
// under "loop" to the thread that drives libcurl; the atomics are shared.
struct Fetch {
  Run* run = nullptr;
  Job job;
  bool report_total = false;
  const std::function<void(std::uint64_t)>* on_progress = nullptr;
  // Most bytes the whole file may have, resumed bytes included; without a value there is no bound.
  std::optional<std::uint64_t> limit;
  std::filesystem::path part;
  Strand strand;

  // disk
  core::Fd fd;
  std::optional<core::Sha256> digest;
  bool opened = false;
  // done is the length of the partial file as written and hashed; step counts the bytes since the
  // last progress call.
  std::uint64_t done = 0, step = 0;
  std::uint64_t flushed = 0;  // bytes of the file handed to writeback
  // Permission bits of the file being replaced, given to the new one before the rename.
  std::optional<mode_t> keep_mode;
  std::string disk_error;

  // shared
  std::atomic<std::uint64_t> resume_from{0};
  // Bytes handed to the strand and not yet dealt with: the loop adds, write_block subtracts.
  std::atomic<std::size_t> queued{0};
  std::atomic<bool> paused{false};
  std::atomic<bool> disk_failed{false};
  std::atomic<std::uint64_t> written{0};  // bytes in the partial file so far

  // loop: the file is done, or failed
  bool ended = false;

  // loop
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {0};
  // True while the easy handle is attached to the multi handle. It also tells fail which files it
  // still has to abandon.
  bool in_multi = false;
  bool ranged = false;
  bool first = true;
  bool append = false;
  bool too_much = false;
  // Body bytes accepted in the current request, without those resumed from disk.
  std::uint64_t received = 0;
  // Shared because the strand's std::function needs a copyable capture; flush_block moves it out,
  // so the loop does not touch a block once it is queued.
  std::shared_ptr<std::vector<char>> block;

  ~Fetch() {
    // The handle goes before the header list it may still point to. run_batch has by then detached
    // it and waited for the strand.
    if (easy) curl_easy_cleanup(easy);
    if (headers) curl_slist_free_all(headers);
  }
};

// What a strand step tells the loop: Ready and Restart ask for a request to be started, Done and
// Failed end the file and free its slot.
enum class Outcome { Ready, Done, Failed, Restart };

struct Event {
  Fetch* fetch;
  Outcome outcome;
  std::string error;
};

// What the files of one batch share. The event queue is the way back from the strands to the loop,
// which alone starts and removes transfers.
struct Run {
  CURLM* multi;
  progress::Tracker& tracker;
  const core::CancelFlag& cancel;
  std::mutex mutex;
  std::deque<Event> events;

  void post(Fetch* f, Outcome o, std::string error = {}) {
    {
      std::lock_guard lock(mutex);
      events.push_back(Event{f, o, std::move(error)});
    }
    // Ends the loop's curl_multi_poll early; libcurl allows this call from another thread.
    curl_multi_wakeup(multi);
  }
  std::deque<Event> take() {
    std::lock_guard lock(mutex);
    // Takes the whole queue at once, so the loop handles events without the lock and strands can
    // go on posting.
    return std::exchange(events, {});
  }
  bool cancelled() const { return cancel && cancel->load(); }
};

// ---- disk side (strand steps) ----

void prepare(Fetch* f) {
  // Decides whether a request is needed and from which offset. An exception must become a Failed
  // event: without an ending event the batch would wait for this file forever.
  try {
    struct stat st {};
    if (::stat(f->job.dest.c_str(), &st) == 0) {
      if (S_ISREG(st.st_mode)) {
        // A cancel during the hash gives no value and falls through to Ready; the loop then sees
        // the flag itself.
        if (auto got = try_hash(f->job.dest, f->run->cancel); got && *got == f->job.sha256) {
          f->run->post(f, Outcome::Done);
          return;
        }
        // Drops the file type and keeps the permission bits: 0100644 becomes 0644.
        f->keep_mode = st.st_mode & 07777;
      }
    }
    std::error_code ec;
    std::filesystem::create_directories(f->job.dest.parent_path(), ec);
    if (ec) throw Error(core::os_error(ec.value()));
    struct stat pst {};
    // lstat looks at the name itself, so a link is seen as a link. With no partial file,
    // resume_from stays 0 and the whole body is asked for.
    if (::lstat(f->part.c_str(), &pst) == 0) {
      if (S_ISLNK(pst.st_mode))
        ::unlink(f->part.c_str());  // never write through a link
      else if (S_ISREG(pst.st_mode) && pst.st_size > 0)
        f->resume_from = static_cast<std::uint64_t>(pst.st_size);
    }
    f->run->post(f, Outcome::Ready);
  } catch (const std::exception& e) {
    f->run->post(f, Outcome::Failed, e.what());
  }
}

void fail_disk(Fetch* f, const std::string& text) {
  if (f->disk_failed) return;
  // The text is stored before the flag is set, and the first failure wins; later steps read the
  // text once they see the flag.
  f->disk_error = text;
  f->disk_failed = true;
  curl_multi_wakeup(f->run->multi);
}

void progress_call(Fetch* f) {
  if (f->on_progress && *f->on_progress) (*f->on_progress)(f->done);
}

// Opens the partial file: appending (after hashing what it holds) or empty.
void open_part(Fetch* f, bool append) {
  // finish calls this again for bodies that had no bytes; if the first block already opened the
  // file, the second call must not truncate it.
  if (f->opened || f->disk_failed) return;
  f->opened = true;
  f->digest.emplace();
  f->done = 0;
  f->flushed = 0;
  try {
    if (append) {
      // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps it from waiting for a
      // writer if the name is a pipe.
      core::Fd in(::open(f->part.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
      if (!in) throw Error(core::os_error(errno));
      std::vector<char> buf(256 * 1024);
      for (;;) {
        // A large partial file takes a while to hash: a cancel ends it.
        if (f->run->cancelled()) {
          fail_disk(f, "cancelled");
          return;
        }
        ssize_t n = ::read(in.get(), buf.data(), buf.size());
        if (n < 0) {
          if (errno == EINTR) continue;
          throw Error(core::os_error(errno));
        }
        if (n == 0) break;
        // The final digest covers the whole file, so the bytes from the earlier attempt are hashed
        // before new ones are added.
        f->digest->update(buf.data(), static_cast<std::size_t>(n));
        f->done += static_cast<std::uint64_t>(n);
      }
    }
    // Resumed bytes count at once in the sum that report_partial gives.
    f->written = f->done;
    f->fd.reset(core::open_writable(f->part, append ? O_APPEND : O_TRUNC));
    if (!f->fd) throw Error(core::os_error(errno));
    // One writer per partial file: a second download of the same name fails
    // rather than mixing its bytes in.
    if (::flock(f->fd.get(), LOCK_EX | LOCK_NB) != 0)
      throw Error(f->part.filename().string() + " is being written by another download");
    progress_call(f);
  } catch (const std::exception& e) {
    fail_disk(f, e.what());
  }
}

// Starts writing the file's new bytes back to disk without waiting for it, so
// that the checkpoint's flush finds little left to do.
void start_writeback(Fetch* f, bool all) {
  // Without all, waits for WRITEBACK_STEP new bytes: with 20 MiB done and 16 MiB flushed nothing
  // happens, at 24 MiB the range from 16 to 24 MiB is started.
  if (!f->fd || f->done <= f->flushed || (!all && f->done - f->flushed < WRITEBACK_STEP)) return;
  ::sync_file_range(f->fd.get(), static_cast<off_t>(f->flushed), static_cast<off_t>(f->done - f->flushed),
                    SYNC_FILE_RANGE_WRITE);
  f->flushed = f->done;
}

void write_block(Fetch* f, const std::vector<char>& data) {
  if (!f->disk_failed) {
    try {
      write_all(f->fd.get(), data.data(), data.size());
      f->digest->update(data.data(), data.size());
      f->run->tracker.bytes(data.size());
      // Counted after the write and the hash have both succeeded; finish compares this number with
      // the file's real length.
      f->done += data.size();
      f->written = f->done;
      f->step += data.size();
      // With blocks of 256 KiB the sixteenth reaches 4 MiB and triggers the call. Bytes beyond the
      // step are not carried over.
      if (f->step >= PROGRESS_STEP) {
        f->step = 0;
        progress_call(f);
      }
      start_writeback(f, false);
    } catch (const std::exception& e) {
      fail_disk(f, e.what());
    }
  }
  // Subtracted after a disk failure too, when the block is dropped, so that the count still
  // matches what is queued.
  f->queued -= data.size();
  // The loop may be asleep in poll and is the one that can lift the pause.
  if (f->paused) curl_multi_wakeup(f->run->multi);
}

// Last step of a transfer that ended well. It runs behind the file's queued blocks, so the digest
// and done are complete here.
void finish(Fetch* f, bool append) {
  open_part(f, append);  // a body without bytes
  if (f->disk_failed) {
    // Closing the file also gives up its lock; the bytes written so far stay on disk.
    f->fd.reset();
    f->run->post(f, Outcome::Failed, f->disk_error);
    return;
  }
  try {
    progress_call(f);
    // Set before the rename, so the destination does not appear with other permissions first.
    if (f->keep_mode) ::fchmod(f->fd.get(), *f->keep_mode);
    start_writeback(f, true);
    f->run->tracker.phase("verifying");
    std::string got = f->digest->hex();
    if (got != f->job.sha256) {
      // A partial file with a wrong digest is removed, since resuming it would lead to the same
      // mismatch again.
      f->fd.reset();
      ::unlink(f->part.c_str());
      throw Error(mismatch_text(f->job, got));
    }
    // The file renamed is the one written and hashed: the same file, of the
    // length hashed. The lock is held until the rename is done.
    struct stat written {
    }, named{};
    if (::fstat(f->fd.get(), &written) != 0 || ::lstat(f->part.c_str(), &named) != 0 ||
        written.st_dev != named.st_dev || written.st_ino != named.st_ino ||
        static_cast<std::uint64_t>(written.st_size) != f->done)
      throw Error(f->part.filename().string() + " changed while it was downloaded");
    // Both names are in the same folder, so the rename replaces the destination in one step and
    // readers see the old file or the new one.
    if (::rename(f->part.c_str(), f->job.dest.c_str()) != 0) throw Error(core::os_error(errno));
    if (f->fd.close() != 0) throw Error(core::os_error(errno));
    f->run->post(f, Outcome::Done);
  } catch (const std::exception& e) {
    f->fd.reset();
    f->run->post(f, Outcome::Failed, e.what());
  }
}

// ---- network side ----

// Hands what was gathered so far to the file's queue.
void flush_block(Fetch* f) {
  if (!f->block || f->block->empty()) return;
  auto block = std::move(f->block);
  // Added before the step is posted. The other way round, write_block could subtract first and
  // wrap the unsigned count to a huge value, which would pause the transfer.
  f->queued += block->size();
  f->strand.post([f, block] { write_block(f, *block); });
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* f = static_cast<Fetch*>(user);
  const size_t n = size * count;
  if (f->first) {
    long status = 0;
    curl_easy_getinfo(f->easy, CURLINFO_RESPONSE_CODE, &status);
    // Leaves first set and posts no open_part, so an error page neither truncates nor extends the
    // partial file.
    if (http::refused(status)) return CURL_WRITEFUNC_ERROR;  // judged when the transfer ends
    f->first = false;
    // A server may ignore the range and answer 200 with the whole file; the partial file is then
    // emptied and written from the start.
    f->append = status == 206 && f->ranged;
    if (f->report_total) {
      curl_off_t length = -1;
      curl_easy_getinfo(f->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      // For a 206 answer this is the length of the missing part, not of the whole file. An
      // unannounced length is -1 and is passed on as no value.
      f->run->tracker.remaining(length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
    }
    // Copied for the step, because the field belongs to the loop and add may reset it.
    bool append = f->append;
    f->strand.post([f, append] { open_part(f, append); });
  }
  if (f->run->cancelled() || f->disk_failed) return CURL_WRITEFUNC_ERROR;
  const std::uint64_t base = f->append ? f->resume_from.load() : 0;
  // Checked before the bytes are taken. With a limit of 1000, 600 resumed and 300 received, a
  // piece of 200 would make 1100 and stops the transfer.
  if (f->limit && base + f->received + n > *f->limit) {
    f->too_much = true;
    return CURL_WRITEFUNC_ERROR;
  }
  // A pause consumes nothing: libcurl delivers the same bytes again later, so received must not
  // have been raised yet.
  if (f->queued >= QUEUE_HIGH) {
    f->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (!f->block) {
    f->block = std::make_shared<std::vector<char>>();
    // A block is flushed on reaching BLOCK, so it holds less than that before an insert; a piece
    // of up to RECEIVE_BUFFER bytes then fits without reallocation.
    f->block->reserve(BLOCK + RECEIVE_BUFFER);
  }
  f->block->insert(f->block->end(), data, data + n);
  f->received += n;
  if (f->block->size() >= BLOCK) flush_block(f);
  return n;
}

int on_transfer_info(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* f = static_cast<Fetch*>(user);
  // A non-zero result makes libcurl abort. This notices a cancel even while no body data arrives.
  return f->run->cancelled() ? 1 : 0;
}

// Starts (or restarts) the request of a prepared download.
void add(Fetch* f) {
  if (!f->easy) f->easy = curl_easy_init();
  if (!f->easy) throw Error("out of memory");
  CURL* e = f->easy;
  // The handle is used again after a Restart; the reset clears its options, including the pointer
  // to the header list freed below.
  curl_easy_reset(e);
  http::setup_https(e, f->job.url, f->errbuf);
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_PRIVATE, f);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, RECEIVE_BUFFER);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, f);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_transfer_info);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, f);
  if (f->headers) curl_slist_free_all(f->headers);
  f->headers = nullptr;
  // With 600 bytes on disk the header reads "Range: bytes=600-"; with none, the request is a plain
  // one for the whole file.
  f->ranged = f->resume_from > 0;
  if (f->ranged) {
    f->headers = curl_slist_append(nullptr, ("Range: bytes=" + std::to_string(f->resume_from.load()) + "-").c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, f->headers);
  }
  f->first = true;
  f->append = false;
  f->too_much = false;
  f->received = 0;
  f->block.reset();
  f->paused = false;
  f->errbuf[0] = 0;
  if (curl_multi_add_handle(f->run->multi, e) != CURLM_OK) throw Error("out of memory");
  f->in_multi = true;
}

void remove(Fetch* f) {
  if (!f->in_multi) return;
  curl_multi_remove_handle(f->run->multi, f->easy);
  f->in_multi = false;
}

// Posts whatever the transfer gathered, then the step that ends the file.
void complete_transfer(Fetch* f, CURLcode rc) {
  // The causes known on this side are tested before rc, because a callback that stopped the
  // transfer shows up in rc merely as a write or abort error.
  long status = 0, redirects = 0;
  curl_easy_getinfo(f->easy, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(f->easy, CURLINFO_REDIRECT_COUNT, &redirects);
  auto fail_after_writes = [f](std::string text, bool delete_part) {
    if (!delete_part) flush_block(f);  // what arrived stays for a resume
    // Queued like the writes, so the file is closed after the blocks before it are handled and the
    // event is the last thing sent.
    f->strand.post([f, text = std::move(text), delete_part] {
      f->fd.reset();
      if (delete_part) ::unlink(f->part.c_str());
      // A disk failure makes on_body stop the transfer, so the disk's own text is the real cause
      // and replaces the transfer's.
      f->run->post(f, Outcome::Failed, f->disk_failed ? f->disk_error : text);
    });
  };
  if (f->run->cancelled()) return fail_after_writes("cancelled", false);
  if (http::refused(status)) {
    // The server has nothing at that offset, for example when the partial file is already as long
    // as the real one. The partial file is dropped and the request repeated from 0, without a
    // range, so this branch is not taken twice.
    if (status == 416 && f->ranged) {
      f->strand.post([f] {
        f->fd.reset();
        ::unlink(f->part.c_str());
        f->resume_from = 0;
        f->run->post(f, Outcome::Restart);
      });
      return;
    }
    return fail_after_writes(http::status_phrase(status) + " downloading " + named(f->job), false);
  }
  if (f->too_much) {
    return fail_after_writes(
        "size mismatch for " + named(f->job) + ": more than " + std::to_string(*f->limit) + " bytes served", true);
  }
  if (rc != CURLE_OK)
    return fail_after_writes(
        http::transfer_phrase(rc, status, redirects, f->errbuf) + " (downloading " + named(f->job) + ")", false);
  // Still set when on_body was not called, which means an empty body: do here what the first piece
  // would have done, apart from opening the file, which finish sees to.
  if (f->first) {
    f->first = false;
    f->append = status == 206 && f->ranged;
    if (f->report_total) f->run->tracker.remaining(0);
  }
  flush_block(f);
  bool append = f->append;
  f->strand.post([f, append] { finish(f, append); });
}

struct Spec {
  Job job;
  bool report_total = false;
  const std::function<void(std::uint64_t)>* on_progress = nullptr;
  std::optional<std::uint64_t> limit;
};

// Drives the batch on the calling thread. active counts files whose ending event has not been
// taken; the loop ends at 0, after a failure too, so strands are not left with work for a batch
// that is gone.
void run_batch(Client& client, const std::vector<Spec>& specs, progress::Tracker& tracker,
               const core::CancelFlag& cancel, const std::function<void(std::uint64_t)>& on_done,
               const std::function<void(std::uint64_t)>& on_partial = {}) {
  Run run{client.impl().multi, tracker, cancel, {}, {}};
  std::list<Fetch> fetches;  // stable addresses
  std::size_t next = 0, active = 0;
  std::optional<std::string> failure;
  // Ends a file early but still through its strand. The "abandoned" text is not shown: the event
  // is taken in a later turn, when failure already holds the real cause.
  auto abandon = [&](Fetch* f) {
    remove(f);
    flush_block(f);  // what arrived stays for a resume
    f->strand.post([f] {
      f->fd.reset();
      f->run->post(f, Outcome::Failed, "abandoned");
    });
  };
  auto fail = [&](std::string text) {
    // The first failure is kept. Files not attached at this point end by themselves or are
    // abandoned when their Ready or Restart event comes in.
    if (failure) return;
    failure = std::move(text);
    for (auto& f : fetches)
      if (f.in_multi) abandon(&f);
  };
  // The bytes of the unfinished files, reported while they change and after
  // every file that finished.
  std::uint64_t partial = 0;
  bool finished_since = false;
  auto last_partial = std::chrono::steady_clock::now();
  auto report_partial = [&](bool now) {
    if (!on_partial || failure) return;
    const auto at = std::chrono::steady_clock::now();
    if (!now && !finished_since && at - last_partial < PARTIAL_INTERVAL) return;
    std::uint64_t sum = 0;
    for (const auto& f : fetches)
      if (!f.ended) sum += f.written;
    if (sum == partial && !finished_since) return;
    partial = sum;
    finished_since = false;
    last_partial = at;
    try {
      on_partial(sum);
    } catch (const std::exception& e) {
      fail(e.what());
    }
  };

  auto start_more = [&] {
    // With 30 files, 24 start at once and the 25th when the first one is done. A failure stops new
    // starts.
    while (!failure && active < PER_FILE_CONCURRENCY && next < specs.size()) {
      const Spec& s = specs[next++];
      Fetch& f = fetches.emplace_back();
      f.run = &run;
      f.job = s.job;
      f.report_total = s.report_total;
      f.on_progress = s.on_progress;
      f.limit = s.limit;
      f.part = f.job.dest;
      f.part += ".part";
      ++active;
      if (!http::is_https(f.job.url)) {
        // Sent as an event and not thrown, so the file is counted down like the others and strands
        // already started are waited for.
        run.post(&f, Outcome::Failed, "builder error: URL scheme is not allowed (downloading " + named(f.job) + ")");
        continue;
      }
      Fetch* fp = &f;
      f.strand.post([fp] { prepare(fp); });
    }
  };

  start_more();
  while (active > 0) {
    if (!failure && run.cancelled()) fail("cancelled");
    for (auto& ev : run.take()) {
      Fetch* f = ev.fetch;
      switch (ev.outcome) {
        case Outcome::Ready:
        case Outcome::Restart:
          // This file was still preparing when the batch failed, so it has no transfer yet and
          // fail passed it over.
          if (failure) {
            abandon(f);
            break;
          }
          try {
            add(f);
          } catch (const std::exception& e) {
            abandon(f);
            fail(e.what());
          }
          break;
        case Outcome::Done:
          --active;
          f->ended = true;
          finished_since = true;
          // After a failure, files that still finish are counted down but no longer reported.
          if (failure) break;
          try {
            on_done(f->job.size);
          } catch (const std::exception& e) {
            fail(e.what());
            break;
          }
          start_more();
          break;
        case Outcome::Failed:
          --active;
          f->ended = true;
          fail(ev.error);
          break;
      }
    }
    // The last turn reports regardless of the interval, so a caller adding this sum to the
    // finished sizes ends on the right number.
    report_partial(active == 0);
    if (active == 0) break;
    for (auto& f : fetches) {
      // A disk failure or cancel lifts the pause as well: on_body has to run again to stop the
      // transfer.
      if (f.in_multi && f.paused && (f.queued < QUEUE_LOW || f.disk_failed || run.cancelled())) {
        // Cleared before the call, since curl_easy_pause may deliver the held bytes at once and
        // on_body may set the flag again.
        f.paused = false;
        curl_easy_pause(f.easy, CURLPAUSE_CONT);
      }
    }
    int running = 0;
    curl_multi_perform(run.multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(run.multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Fetch* f = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &f);
      // Copied now, because the message is no longer valid once the handle is removed.
      CURLcode rc = msg->data.result;
      if (!f || !f->in_multi) continue;
      // Detached before its last step is posted; otherwise a later fail would abandon it too and a
      // second ending event would upset active.
      remove(f);
      complete_transfer(f, rc);
    }
    // Returns early on network activity or a wakeup. The 100 ms bound is for the cancel flag,
    // which wakes nothing by itself.
    curl_multi_poll(run.multi, nullptr, 0, 100, nullptr);
  }
  for (auto& f : fetches) {
    remove(&f);
    // Steps hold plain pointers to the Fetch and the Run, and one may still be returning after its
    // last event, so both must outlive the strand's work.
    f.strand.wait_idle();
  }
  if (failure) throw Error(*failure);
}

}  // namespace

Client::Client() : impl_(std::make_unique<Impl>()) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  impl_->multi = curl_multi_init();
  if (!impl_->multi) throw Error("builder error: out of memory");
  // libcurl's cache counts the connections in use too: room for a full batch
  // in flight plus the idle ones kept between transfers.
  curl_multi_setopt(impl_->multi, CURLMOPT_MAXCONNECTS,
                    static_cast<long>(PER_FILE_CONCURRENCY) + DOWNLOAD_IDLE_PER_HOST);
}

Client::~Client() {
  if (impl_->multi) curl_multi_cleanup(impl_->multi);
}

http::Result<http::Response> Client::stream(const http::Request& req, const http::Sink& sink,
                                            const core::CancelFlag& cancel,
                                            const std::function<void(const http::Response&)>& on_response) {
  struct State {
    CURL* easy;
    const http::Request* req;
    const http::Sink* sink;
    const std::function<void(const http::Response&)>* on_response;
    const core::CancelFlag* cancel;
    http::Response* response;
    bool first = true;
    std::exception_ptr error;
  };
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy) return http::Error{http::Failure::Builder, 0, "builder error: out of memory"};
  CURL* e = easy.get();
  http::Exchange ex;
  if (auto refused_address = http::prepare(e, req, ex)) return *refused_address;

  // This client's own options: a large receive buffer, no time limits but a
  // stall limit the request asks for, the response callback before the body,
  // and cancellation while data flows.
  State st{e, &req, &sink, &on_response, &cancel, &ex.response, true, nullptr};
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, RECEIVE_BUFFER);
  if (req.stall_seconds > 0) {
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, req.stall_seconds);
  }
  auto on_data = +[](char* data, size_t size, size_t count, void* user) -> size_t {
    auto* s = static_cast<State*>(user);
    const size_t n = size * count;
    try {
      // Status and headers are complete when the first body bytes arrive, so the response callback
      // runs here, ahead of the sink.
      if (s->first) {
        s->first = false;
        curl_easy_getinfo(s->easy, CURLINFO_RESPONSE_CODE, &s->response->status);
        if (s->req->check_status && http::refused(s->response->status)) return CURL_WRITEFUNC_ERROR;
        if (*s->on_response) (*s->on_response)(*s->response);
      }
      if (*s->cancel && (*s->cancel)->load()) return CURL_WRITEFUNC_ERROR;
      (*s->sink)(std::string_view(data, n));
    } catch (...) {
      // An exception must not pass through libcurl's C code; it is kept here and rethrown once the
      // transfer is over.
      s->error = std::current_exception();
      return CURL_WRITEFUNC_ERROR;
    }
    return n;
  };
  auto on_info = +[](void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
    auto* s = static_cast<State*>(user);
    return *s->cancel && (*s->cancel)->load() ? 1 : 0;
  };
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &st);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_info);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &st);

  bool cancelled = false;
  const CURLcode rc = http::drive(impl_->multi, e, cancel, cancelled);
  // Comes first, because to libcurl a throwing callback looks like an ordinary write error.
  if (st.error) std::rethrow_exception(st.error);
  if (cancelled || (cancel && cancel->load())) return http::Error{http::Failure::Cancelled, 0, "cancelled"};
  auto result = http::complete(e, req, rc, ex);
  // A body without bytes did not reach on_data, so the response callback is made up for here.
  if (result.ok() && st.first && on_response) on_response(result.value());
  return result;
}

std::string sha256_file(const std::filesystem::path& path) { return core::sha256_file(path); }

void download_verified_progress(Client& client, const std::string& url, const std::filesystem::path& dest,
                                const std::string& expected, progress::Tracker& tracker, const core::CancelFlag& cancel,
                                bool report_total, const std::function<void(std::uint64_t)>& on_progress,
                                std::optional<std::uint64_t> size) {
  // size serves as the limit; without one there is no bound, and the 0 in Job goes just to an
  // on_done that ignores it.
  std::vector<Spec> specs{Spec{Job{url, dest, expected, size.value_or(0)}, report_total, &on_progress, size}};
  run_batch(client, specs, tracker, cancel, [](std::uint64_t) {});
}

void download_verified(Client& client, const std::string& url, const std::filesystem::path& dest,
                       const std::string& expected, progress::Tracker& tracker, const core::CancelFlag& cancel,
                       std::optional<std::uint64_t> size) {
  // An empty function, which progress_call tests for and skips.
  static const std::function<void(std::uint64_t)> none;
  download_verified_progress(client, url, dest, expected, tracker, cancel, false, none, size);
}

void download_files(const std::vector<Job>& jobs, Client& client, progress::Tracker& tracker,
                    const core::CancelFlag& cancel, const std::function<void(std::uint64_t)>& on_done,
                    const std::function<void(std::uint64_t)>& on_partial) {
  std::vector<Spec> specs;
  specs.reserve(jobs.size());
  // The listed size is also the limit, so a file listed with 1000 bytes fails at the 1001st.
  for (const auto& j : jobs) specs.push_back(Spec{j, false, nullptr, j.size});
  run_batch(client, specs, tracker, cancel, on_done, on_partial);
}

}  // namespace vzl::engine::download
