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

struct Writer::Current {
  const FileEntry* entry = nullptr;
  core::Fd fd;
  core::Sha256 sha;
};

Writer::Writer(WriterOptions options) : o_(std::move(options)) {
  for (const FileEntry& e : o_.planned) by_path_[e.path] = &e;  // the later of two wins
}

Writer::~Writer() = default;

Handler Writer::handler() {
  return {[this](const std::string& path, std::uint64_t size) { begin(path, size); },
          [this](const char* data, std::size_t len) { content(data, len); }, [this] { end(); }};
}

void Writer::check_cancel() const {
  if (o_.cancel && o_.cancel->load()) throw Error("cancelled");
}

void Writer::begin(const std::string& path, std::uint64_t size) {
  check_cancel();
  auto it = by_path_.find(path);
  if (it == by_path_.end()) throw Error("unexpected path in stream " + path);
  if (it->second->size != size) throw Error("size mismatch in stream for " + path);
  auto dest = paths::safe_join(o_.folder, path);
  if (!dest) throw Error("unsafe path " + path);
  if (arrived_.erase(path)) {
    // A repeated record rewrites the file: it is done again only once this
    // copy completes verified, and no recorded state may say otherwise.
    std::erase_if(o_.done, [&](const FileEntry& e) { return e.path == path; });
    std::erase(written_, path);
    if (o_.checkpoint) o_.checkpoint(o_.done);
  }
  std::error_code ec;
  fs::create_directories(dest->parent_path(), ec);
  if (ec) throw Error(ec.message());
  auto cur = std::make_unique<Current>();
  cur->entry = it->second;
  // Written in place; a link, pipe or device in the file's place is replaced.
  cur->fd.reset(core::open_writable(*dest, O_TRUNC));
  if (!cur->fd) throw Error(core::os_error(errno));
  cur_ = std::move(cur);
  since_report_ = 0;
}

void Writer::content(const char* data, std::size_t len) {
  check_cancel();
  cur_->sha.update(data, len);
  if (int err = core::write_all(cur_->fd.get(), data, len)) throw Error(core::os_error(err));
  o_.done_bytes += len;
  since_report_ += len;
  if (since_report_ >= PROGRESS_STEP) {
    since_report_ = 0;
    if (o_.progress) o_.progress(o_.done_bytes);
  }
}

void Writer::end() {
  std::unique_ptr<Current> cur = std::move(cur_);
  if (cur->fd.close() != 0) throw Error(core::os_error(errno));
  const FileEntry& entry = *cur->entry;
  if (cur->sha.hex() != entry.sha256) throw Error("sha256 mismatch for " + entry.path);
  o_.done.push_back(entry);
  arrived_.insert(entry.path);
  written_.push_back(entry.path);
  if (o_.progress) o_.progress(o_.done_bytes);
  since_checkpoint_ += entry.size;
  if (since_checkpoint_ >= BUNDLE_CHECKPOINT) {
    since_checkpoint_ = 0;
    if (o_.checkpoint) {
      try {
        o_.checkpoint(o_.done);
      } catch (const std::exception&) {
        // a checkpoint that cannot be written is skipped
      }
    }
  }
}

std::vector<FileEntry> Writer::missing() const {
  std::vector<FileEntry> out;
  for (const FileEntry& e : o_.planned) {
    if (!arrived_.count(e.path)) out.push_back(e);
  }
  return out;
}

}  // namespace vzl::engine::bundle

namespace vzl::engine {

void sync_download_bundle(const InstallArgs& args, const Manifest& manifest, const SyncPlan& plan,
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
  bundle::Writer* flushing = nullptr;
  o.checkpoint = [&](const std::vector<FileEntry>& done) { steps::checkpoint(args, done, flushing->take_written()); };
  args.report("", o.done_bytes, full);
  bundle::Writer writer(std::move(o));
  flushing = &writer;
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
    // A stream that ends properly without some planned files does not make
    // them present: the per-file downloads fetch them.
    if (auto missing = writer.missing(); !missing.empty())
      throw Error("the bundle lacks " + std::to_string(missing.size()) + " planned files");
  } catch (const Error& e) {
    // What arrived verified is recorded, so the per-file downloads that
    // follow fetch only the rest.
    if (!is_cancel(e.what())) {
      steps::checkpoint(args, writer.done(), writer.take_written());
    }
    throw;
  }

  args.tracker->phase("finalizing");
  steps::remove_listed(args, plan.delete_);
  std::vector<std::string> written = writer.take_written();
  written.insert(written.end(), plan.delete_.begin(), plan.delete_.end());
  finish(args, manifest, manifest.files, written);
}

}  // namespace vzl::engine
