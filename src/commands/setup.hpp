#pragma once
// The set-up step of the start, run once the window exists.
#include "commands/context/app_handle.hpp"

namespace vzl::commands {

// Brings the main window forward, prunes the launcher's old versions when it
// runs from its per-user install, then removes the temporary files of atomic
// writes that a crash left in the data folder and in its library cache (see
// core::remove_stale_temporaries). Never fails.
void set_up(AppHandle& app);

}  // namespace vzl::commands
