#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/pool.hpp"

namespace vzl::commands {

// A value behind its own mutex.
template <class T>
struct Guarded {
  std::mutex mutex;
  T value{};
};

// The one shared in-memory state of the native side. Each part has its own
// lock or is atomic; no code path holds two of these locks at once.
struct AppState {
  // Bearer token of the paired account (the token lock).
  Guarded<std::optional<std::string>> token;
  // Game keys with an operation in progress; every lease holds a reference.
  std::shared_ptr<Guarded<std::set<std::string>>> busy = std::make_shared<Guarded<std::set<std::string>>>();
  // Session generation: grows whenever the signed-in identity changes.
  std::atomic<std::uint64_t> generation{0};
  // Cancel flag of each install in progress, by game key.
  Guarded<std::map<std::string, core::CancelFlag>> installs;
  // Stop flag of each launched game still running, by game key.
  Guarded<std::map<std::string, core::CancelFlag>> running;
  // The library session was last served from the cache or refused.
  std::atomic<bool> offline{false};
};

// Sets the flag stored under `key`, if there is one.
void raise_flag(Guarded<std::map<std::string, core::CancelFlag>>& flags, const std::string& key);

// "{slug}|{platform}": names one game on one platform in every set and map.
std::string game_key(std::string_view slug, std::string_view platform);

}  // namespace vzl::commands
