/*
 * Brings the window forward before any clean-up, then works through the data folder; when
 * files_dir fails, the steps below it are skipped.
 */
#include "commands/setup.hpp"

#include <system_error>

#include "core/files.hpp"
#include "core/names.hpp"
#include "saves/recovery.hpp"
#include "update/update.hpp"

namespace fs = std::filesystem;

namespace vzl::commands {

void set_up(AppHandle& app) {
  app.focus_main();
  update::prune_installed(app);
  fs::path data;
  try {
    data = files_dir(app);
  } catch (const std::exception&) {
    return;  // no data folder, so nothing was left in one
  }
  core::remove_stale_temporaries(data);
  std::error_code ec;
  for (fs::directory_iterator it(data / core::kLibraryCacheFolder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    // is_directory follows links, so the second test keeps a linked folder's contents out of the
    // clean-up.
    if (it->is_directory(entry_ec) && !it->is_symlink(entry_ec)) core::remove_stale_temporaries(it->path());
  }
  saves::recovery::remove_all_leftovers(data);
}

}  // namespace vzl::commands
