/*
 * Keeps the session token in the keyring through libsecret's blocking calls. load_token_early()
 * may start a read on a worker; load_token() takes that answer, waiting if need be, or reads
 * directly. The pending read is shared state behind early_mutex, and storing or clearing drops it
 * before touching the keyring.
 */
#include "auth/token_store.hpp"

#include <libsecret/secret.h>

#include <future>
#include <mutex>
#include <utility>

#include "core/error.hpp"
#include "core/pool.hpp"

namespace vzl::auth {
namespace {

// With kAccount this is the lookup key; changing either makes tokens already stored impossible to
// find.
constexpr const char* kService = "vzl-launcher";
constexpr const char* kAccount = "token";

// Matched by its attributes only, whatever schema name wrote the entry.
const SecretSchema* schema() {
  // clang-format off
  static const SecretSchema s = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  // clang-format on
  return &s;
}

// Takes ownership of the error: the text is copied first, then the error is freed. A null error
// gives the general text.
std::string take_message(GError* error) {
  std::string text = error && error->message ? error->message : "credential store error";
  if (error) g_error_free(error);
  return text;
}

std::optional<std::string> read_token() {
  GError* error = nullptr;
  gchar* secret =
      secret_password_lookup_sync(schema(), nullptr, &error, "service", kService, "account", kAccount, nullptr);
  if (error) {
    g_error_free(error);
    if (secret) secret_password_free(secret);
    return std::nullopt;
  }
  // Null without an error is libsecret's answer for no matching entry.
  if (!secret) return std::nullopt;
  std::string token(secret);
  // The memory belongs to libsecret, whose own function must release it; the string above is a
  // separate copy.
  secret_password_free(secret);
  return token;
}

// A read started by load_token_early and not yet taken.
std::mutex early_mutex;
// An invalid future means that no early read is waiting.
std::shared_future<std::optional<std::string>> early;

void forget_early_read() {
  std::lock_guard lock(early_mutex);
  early = {};
}

}  // namespace

void load_token_early() {
  std::lock_guard lock(early_mutex);
  // While a read is waiting, further calls start no second one.
  if (!early.valid()) early = core::spawn_blocking(read_token).share();
}

void store_token(const std::string& token) {
  // Without this, a later load_token() could answer with the token from before the write.
  forget_early_read();
  GError* error = nullptr;
  gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "vzl-launcher token", token.c_str(),
                                           nullptr, &error, "service", kService, "account", kAccount, nullptr);
  // Also covers a refusal that comes without an error object, where take_message supplies the
  // text.
  if (!ok || error) throw Error(take_message(error));
}

std::optional<std::string> load_token() {
  std::shared_future<std::optional<std::string>> pending;
  {
    std::lock_guard lock(early_mutex);
    // Emptied as it is taken, so an early answer serves one load and the next asks the keyring
    // again.
    pending = std::exchange(early, {});
  }
  // Waits outside early_mutex; holding it here would block a store or clear until the keyring
  // answered.
  return pending.valid() ? pending.get() : read_token();
}

void clear_token() {
  forget_early_read();
  GError* error = nullptr;
  secret_password_clear_sync(schema(), nullptr, &error, "service", kService, "account", kAccount, nullptr);
  if (error) g_error_free(error);
}

}  // namespace vzl::auth
