/*
 * Checks for a newer version and installs it. Both paths fetch the same document and compare its
 * version with the built-in one; the install then downloads the package into a folder of its own,
 * verifies its signature, stages it, swaps the links and restarts. A process-wide flag and the
 * layout's file lock admit one update at a time. Failures travel as Error, and up to the swap they
 * leave `current` on the old version.
 */
#include "update/update.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "api/client.hpp"
#include "build_config.hpp"
#include "core/error.hpp"
#include "core/fd.hpp"
#include "core/files.hpp"
#include "core/http.hpp"
#include "core/remove.hpp"
#include "update/layout.hpp"
#include "update/minisign.hpp"
#include "update/version.hpp"

namespace fs = std::filesystem;

namespace vzl::update {
namespace {

constexpr const char* kBusy = "An update is already in progress.";

// One update at a time in this process.
std::atomic<bool> g_updating{false};

#ifdef VZL_TEST_BUILD
// Guards g_test_key, which set_test_key writes and update_key reads.
std::mutex g_test_key_mutex;
std::string g_test_key;
#endif

struct UpdateSlot {
  UpdateSlot() {
    // exchange sets the flag and returns its old value in one step, so of two simultaneous callers
    // only one sees false. The loser throws inside the constructor, its destructor never runs, and
    // the winner's flag stays set.
    if (g_updating.exchange(true)) throw Error(kBusy);
  }
  ~UpdateSlot() { g_updating = false; }
  UpdateSlot(const UpdateSlot&) = delete;
  UpdateSlot& operator=(const UpdateSlot&) = delete;
};

// The restart would cut off whatever holds a game's lease.
void require_idle(commands::AppState& state) {
  // The mutex is held only for this look, so the answer can be outdated soon after; perform_update
  // asks again before each costly or final step.
  std::lock_guard lock(state.busy->mutex);
  if (!state.busy->value.empty())
    throw Error(
        "The launcher cannot update while a game is being installed, run or backed up. Try again when it is done.");
}

std::string status_words(long status) {
  std::string text = std::to_string(status);
  if (auto phrase = http::reason_phrase(status); !phrase.empty()) text += " " + std::string(phrase);
  return text;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

std::string package_too_large(const std::optional<std::uint64_t>& declared) {
  if (declared)
    return "The update package is larger than the update document says (" + std::to_string(*declared) + " bytes).";
  return "The update package is larger than " + std::to_string(kMaxPackage >> 20) + " MiB.";
}

// The most bytes the package may have: the size the document declares, or
// kMaxPackage; a declared size above kMaxPackage is refused.
std::uint64_t package_ceiling(const PackageEntry& package) {
  // Passes no declared size, so the message names the fixed limit and not the document's own
  // figure.
  if (package.size && *package.size > kMaxPackage) throw Error(package_too_large(std::nullopt));
  return package.size.value_or(kMaxPackage);
}

// Downloads the package into `file` (created new, private), with the stall
// rule of the client, stopping as soon as it passes `ceiling` bytes.
void download(const std::string& url, const fs::path& file, std::uint64_t ceiling,
              const std::optional<std::uint64_t>& declared) {
  // O_EXCL makes the open fail if the name already exists, so no existing file is written over.
  core::Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) throw Error("Could not save the update package: " + core::os_error(errno));
  http::Request req;
  req.url = url;
  req.headers = {{"Accept", "application/octet-stream"}};
  std::uint64_t received = 0;
  auto res = http::stream(req, [&](std::string_view piece) {
    // Checked before the piece is written. Comparing with the room left avoids an overflowing sum:
    // with a ceiling of 100 and 90 received, a piece of 11 exceeds the remaining 10 and ends the
    // download. `received` thus never passes `ceiling`.
    if (piece.size() > ceiling - received) throw Error(package_too_large(declared));
    received += piece.size();
    if (int err = core::write_all(fd.get(), piece.data(), piece.size()))
      throw Error("Could not save the update package: " + core::os_error(err));
  });
  if (!res.ok() && res.error().kind == http::Failure::Status)
    throw Error("Download request failed with status: " + status_words(res.error().status));
  if (!res.ok()) throw Error(res.error().text);
  // A result that counts as ok may still carry a status outside 200 to 299, whose body would not
  // be the package.
  if (!is_success(res.value().status))
    throw Error("Download request failed with status: " + status_words(res.value().status));
  // Closed by hand because some write errors show up only at close, and the destructor could not
  // report them.
  if (fd.close() != 0) throw Error("Could not save the update package: " + core::os_error(errno));
}

// Whether the trusted comment holds the word "version:<version>".
bool names_version(std::string_view comment, const std::string& version) {
  const std::string wanted = "version:" + version;
  while (!comment.empty()) {
    std::size_t start = comment.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    comment.remove_prefix(start);
    std::size_t end = comment.find_first_of(" \t");
    // Whole words are compared, so "version:1.2.0" matches 1.2.0 but not 1.2. For the last word
    // `end` is npos and substr takes the rest.
    if (comment.substr(0, end) == wanted) return true;
    if (end == std::string_view::npos) break;
    comment.remove_prefix(end);
  }
  return false;
}

void remove_quietly(const fs::path& folder) {
  try {
    core::remove_tree(folder, {});
  } catch (const std::exception&) {
    // Left for the next start's prune.
  }
}

}  // namespace

std::string update_key() {
#ifdef VZL_TEST_BUILD
  std::lock_guard lock(g_test_key_mutex);
  // An empty test key counts as unset and falls through to the built-in one.
  if (!g_test_key.empty()) return g_test_key;
#endif
  return config::update_pubkey;
}

#ifdef VZL_TEST_BUILD
void set_test_key(std::string key) {
  std::lock_guard lock(g_test_key_mutex);
  g_test_key = std::move(key);
}
#endif

std::string fetch_document() {
  http::Request req;
  req.url = api::service_root() + "/launcher/latest";
  req.deadline_seconds = kDocumentSeconds;
  req.max_body = kMaxDocument;
  auto res = http::send(req);
  if (!res.ok()) throw Error(res.error().text);
  long status = res.value().status;
  // 204 means an answer without a body, so there is no document to read although the status is a
  // success.
  if (!is_success(status) || status == 204)
    throw Error("The update service answered with status " + status_words(status) + ".");
  return std::move(res.value().body);
}

UpdateInfo check_update(commands::AppHandle& app) {
  UpdateInfo info;
  info.mode = mode(app.program());
  LatestManifest latest = read_latest(fetch_document());
  // When nothing newer is offered, only `mode` is filled in; the version and notes stay empty.
  if (!version_is_newer(config::version, latest.version)) return info;
  info.updateAvailable = true;
  info.version = latest.version;
  info.notes = latest.notes;
  // Without an entry for this build downloadUrl stays empty, while the update is still reported as
  // available.
  if (auto it = latest.portable.find(std::string(kTargetKey)); it != latest.portable.end())
    info.downloadUrl = it->second;
  return info;
}

json::Value perform_update(commands::AppHandle& app, commands::AppState& state, const std::string& confirmed) {
  // Declared before the file lock and so destroyed after it: the lock is released first, then the
  // flag, on every way out.
  UpdateSlot slot;
  fs::path program = app.program();
  std::optional<Layout> layout = is_portable(program) ? std::nullopt : locate(program);
  if (!layout) throw Error("This copy of the launcher cannot update itself.");
  // Held until the end: another process (a second session) updating the same
  // layout would rename and remove what this one stages.
  core::Fd lock = try_lock(*layout);
  if (!lock) throw Error(kBusy);
  const std::string key_text = update_key();
  if (key_text.empty()) throw Error("No update key is configured.");
  minisign::PublicKey key = minisign::read_public_key(key_text);
  require_idle(state);

  std::string document = fetch_document();
  LatestManifest latest = read_latest(document);
  // A null result without a restart tells the caller that there was nothing to install.
  if (!version_is_newer(config::version, latest.version)) return nullptr;
  if (latest.version != confirmed)
    throw Error("The update on offer has changed to version " + latest.version + " since version " + confirmed +
                " was confirmed. Check for updates again.");
  // Read from the same text as `latest`, not from a second fetch, so version and package belong
  // together.
  PackageEntry package = read_package(document);
  const std::uint64_t ceiling = package_ceiling(package);
  minisign::Signature signature = minisign::read_signature(package.signature);
  // Checked here although stage checks it too, so that an unusable name fails before the download.
  check_version_name(latest.version);

  fs::path folder = make_download_folder(*layout);
  try {
    fs::path file = folder / "package.zip";
    download(package.url, file, ceiling, package.size);
    // Verification must come before stage, which unpacks the file.
    std::string comment = minisign::verify_file(file, signature, key);
    // A matching signature shows only that the key signed this package. This ties it to the
    // version on offer, so an older signed package is not installed under a newer name.
    if (!names_version(comment, latest.version))
      throw Error("The update signature is not for version " + latest.version + ".");
    // The download may have taken long enough for a game to start, so the question is repeated
    // before unpacking.
    require_idle(state);
    stage(*layout, file, latest.version);
  } catch (...) {
    remove_quietly(folder);
    throw;
  }
  remove_quietly(folder);
  // Asked a last time before the switch. If it throws, the staged version stays unlinked in
  // `versions` until a later prune, or another stage of the same version, removes it.
  require_idle(state);
  swap(*layout, latest.version);
  app.restart();
  return nullptr;
}

void prune_installed(commands::AppHandle& app) {
  fs::path program = app.program();
  // A program outside the layout has no versions to clear, so nothing happens for it.
  if (auto layout = locate(program)) prune(*layout);
}

}  // namespace vzl::update
