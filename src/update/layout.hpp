#pragma once
// The per-user install of the launcher and its replacement by a newer version:
//   <root>/versions/<version>/vzl-launcher   one folder per version
//   <root>/current -> versions/<version>      the version that starts
//   <root>/previous -> versions/<version>     the one it replaced, kept
// A copy stands in the layout when the real path of its program lies in
// versions/<v>/ and `current` points there.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/fd.hpp"

namespace vzl::update {

struct Layout {
  std::filesystem::path root;
  std::string version;  // the folder name the running copy lies in
};

// The layout the program at `program` stands in, if any.
std::optional<Layout> locate(const std::filesystem::path& program);

// Whether the portable marker exists beside the program (a file or a folder;
// links followed); false on any failure.
bool is_portable(const std::filesystem::path& program);
// The same for the running program.
bool is_portable();

// "installer" when the program stands in the layout without the portable
// marker, else "portable".
std::string mode(const std::filesystem::path& program);

// Refuses a version text that cannot name a folder of its own below
// `versions` (empty, ".", "..", or holding anything but letters, digits and
// "._+-", or ending in ".staging").
void check_version_name(std::string_view version);

// A new private folder (mode 0700) below `versions` for a download; the same
// file system as the versions, so nothing crosses one.
std::filesystem::path make_download_folder(const Layout& layout);

// Unpacks the ZIP package into versions/<version>.staging with the ZIP
// reader's rules (no permission bit above 0755), checks that it holds the program, flushes it to disk and
// renames it to versions/<version>. Leftovers of a failure are removed.
void stage(const Layout& layout, const std::filesystem::path& package, const std::string& version);

// Points `previous` at the running version and `current` at `version`, each
// by a new link renamed over the old one.
void swap(const Layout& layout, const std::string& version);

// The lock one update of the layout holds from its start to its end, across
// processes (a lock on the file ".update.lock" of the root, released when the
// descriptor closes): the descriptor, or an invalid one while another update
// holds it. Fails when the lock file cannot be opened.
core::Fd try_lock(const Layout& layout);

// Removes every version folder but those `current` and `previous` point to,
// and the leftovers of unfinished updates; nothing while an update runs.
void prune(const Layout& layout);

// The program a restart starts: current/vzl-launcher when `program` lies in a
// version folder of a layout whose `current` points to a version (resolved by
// the system at exec, so after a switch it is the new version), else `program`
// itself.
std::filesystem::path restart_program(const std::filesystem::path& program);

}  // namespace vzl::update
