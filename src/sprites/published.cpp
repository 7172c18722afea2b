/*
 * Gets a game's published sprite manifest from the service, with the copy on disk as fallback. The
 * copy is read first, then the token and generation are taken under the token lock, and the
 * request runs with that lock free. The copy is rewritten or removed only after both values still
 * match.
 */
#include "sprites/published.hpp"

#include "api/client.hpp"
#include "core/charset.hpp"
#include "sprites/sprite_store.hpp"

namespace vzl::sprites {
namespace fs = std::filesystem;
namespace {

// Runs `f` under the token lock when the session is still the one the
// request was made for; a failure of `f` is dropped.
template <class F>
void if_same_session(commands::AppState& state, const std::string& token, std::uint64_t generation, F f) {
  std::lock_guard lock(state.token.mutex);
  if (!state.token.value || *state.token.value != token || state.generation.load() != generation) return;
  try {
    f();
  } catch (const std::exception&) {
  }
}

}  // namespace

std::optional<std::string> published_get(const commands::AppHandle& app, commands::AppState& state,
                                         const std::string& slug, const std::string& platform) {
  const fs::path data = commands::files_dir(app);
  auto cached = sprite_store::read_published(data, slug);
  std::string token;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(state.token.mutex);
    if (!state.token.value) return cached;
    // Copied out together with the generation, so the later comparison is against one moment of
    // the session.
    token = *state.token.value;
    generation = state.generation.load();
  }
  auto res = api::published_sprites(token, slug, platform);
  if (!res.ok()) {
    const http::Error& e = res.error();
    if (e.kind == http::Failure::Status && (e.status == 403 || e.status == 404)) {
      if_same_session(state, token, generation, [&] { sprite_store::clear_published(data, slug); });
      return std::nullopt;
    }
    return cached;
  }
  const http::Response& reply = res.value();
  const auto charset = core::charset_param(reply.header("content-type").value_or(""));
  std::string text = core::decode_text(reply.body, charset.value_or(""));
  // The text is returned even if nothing is written: with a generation that went from 4 to 5
  // during the request, the copy stays as it was.
  if_same_session(state, token, generation, [&] { sprite_store::write_published(data, slug, text); });
  return text;
}

}  // namespace vzl::sprites
