#pragma once
// The events the native side sends to the page, declared once: each event's
// name and payload record, and a typed emitter. The page's event map is
// checked against this list (ui/src/api/native-schema.json).
//
// Adding an event: declare its payload record here (VZL_JSON_FIELDS) or use
// an existing one, add an `inline constexpr Event<Payload> name{"event-name"}`,
// list it in `for_each_event`, and send it with `emit(app, name, payload)`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/context/app_handle.hpp"
#include "core/json.hpp"

namespace vzl::commands {

// Payload of "install-progress": counted progress of long work on a game.
struct ProgressEvent {
  std::string slug;
  std::string platform;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::string label;
  VZL_JSON_FIELDS(ProgressEvent, required("slug", &ProgressEvent::slug), required("platform", &ProgressEvent::platform),
                  required("done", &ProgressEvent::done), required("total", &ProgressEvent::total),
                  required("label", &ProgressEvent::label))
};

// Payload of "install-transfer": one transfer snapshot of an install attempt
// and the game it is about. Its keys go out in this (sorted) order.
struct TransferEvent {
  std::string attemptId;
  std::string phase;
  std::string platform;
  std::string slug;
  std::optional<std::uint64_t> transferTotal;
  std::uint64_t transferred = 0;
  VZL_JSON_FIELDS(TransferEvent, required("attemptId", &TransferEvent::attemptId),
                  required("phase", &TransferEvent::phase), required("platform", &TransferEvent::platform),
                  required("slug", &TransferEvent::slug), optional("transferTotal", &TransferEvent::transferTotal),
                  required("transferred", &TransferEvent::transferred))
};

// One game: the payload of "game-exited", an element of saves_recovery_pending's answer.
struct GameRef {
  std::string platform;
  std::string slug;
  VZL_JSON_FIELDS(GameRef, required("platform", &GameRef::platform), required("slug", &GameRef::slug))
};

// An event without a payload (sent as null).
struct NoPayload {};

template <class Payload>
struct Event {
  std::string_view name;
};

inline constexpr Event<ProgressEvent> install_progress{"install-progress"};
inline constexpr Event<TransferEvent> install_transfer{"install-transfer"};
inline constexpr Event<GameRef> game_exited{"game-exited"};
inline constexpr Event<NoPayload> pair_deep_link{"pair-deep-link"};

// Calls f(event) for every event, in this order (the page schema is written from it).
template <class F>
void for_each_event(F&& f) {
  f(install_progress);
  f(install_transfer);
  f(game_exited);
  f(pair_deep_link);
}

// Sends the event to every window; a failure to send is dropped.
template <class Payload>
void emit(AppHandle& app, Event<Payload> event, const Payload& payload) {
  try {
    app.emit(event.name, json::to_value(payload));
  } catch (const std::exception&) {
  }
}

inline void emit(AppHandle& app, Event<NoPayload> event) {
  try {
    app.emit(event.name, json::Value());
  } catch (const std::exception&) {
  }
}

}  // namespace vzl::commands
