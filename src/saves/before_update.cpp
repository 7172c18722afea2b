#include "saves/before_update.hpp"

namespace vzl::saves::commands {

// No save folders can be configured yet, so no snapshot is ever needed.
void before_update(const vzl::commands::AppHandle&, const std::string&, const std::string&,
                   engine::progress::Tracker&) {}

}  // namespace vzl::saves::commands
