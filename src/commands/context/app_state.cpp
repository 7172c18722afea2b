/*
 * Builds the text keys that name a game on a platform, and raises the flags stored under such
 * keys.
 */
#include "commands/context/app_state.hpp"

namespace vzl::commands {

std::string game_key(std::string_view slug, std::string_view platform) {
  std::string key;
  // The extra 1 is for the separator: "foo" and "linux" give "foo|linux", 3 + 5 + 1 = 9
  // characters.
  key.reserve(slug.size() + platform.size() + 1);
  key.append(slug).append("|").append(platform);
  return key;
}

void raise_flag(Guarded<std::map<std::string, core::CancelFlag>>& flags, const std::string& key) {
  std::lock_guard lock(flags.mutex);
  // Uses find because operator[] would insert an empty flag for an unknown key, and storing
  // through it would crash.
  if (auto it = flags.value.find(key); it != flags.value.end()) it->second->store(true);
}

}  // namespace vzl::commands
