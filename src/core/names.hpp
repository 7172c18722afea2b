#pragma once
// The one spelling of each platform word of the service and of each file and
// folder name the launcher keeps on disk.

#include <string>

namespace vzl::core {

// Platform words: Linux runs the service's "pc" builds.
inline constexpr const char* kPlatformPc = "pc";
inline constexpr const char* kPlatformMac = "mac";
inline constexpr const char* kPlatformAndroid = "android";
// The platform of a record that names none.
inline std::string default_platform() { return kPlatformPc; }

// In the data folder: the install index, the library cache, the save store.
inline constexpr const char* kIndexFile = "installed.json";
inline constexpr const char* kLibraryCacheFolder = "library-cache";
inline constexpr const char* kSaveBackupsFolder = "save-backups";
// In the data folder: the folders the launcher made for installs.
inline constexpr const char* kCreatedFoldersFile = "created-folders.json";

// In every install folder: the marker of a complete install and the local file state.
inline constexpr const char* kMarkerFile = ".vzl-game.json";
inline constexpr const char* kStateFile = ".vzl-installed.json";
// In an install folder, while an archive build is downloaded and extracted:
// the archive, under a name of the launcher's so that no entry of it can take
// the archive's place.
inline constexpr const char* kArchiveFile = ".vzl-archive.zip";

// In a save database: present exactly while a restore is unfinished.
inline constexpr const char* kRestoreJournal = "restore-journal";

// The per-user install of the launcher, ~/.local/opt/<app id>: one folder per
// version below "versions", "current" and "previous" linking to two of them,
// the program in each, and the marker beside the program of a portable copy.
inline constexpr const char* kVersionsFolder = "versions";
inline constexpr const char* kCurrentLink = "current";
inline constexpr const char* kPreviousLink = "previous";
inline constexpr const char* kLauncherProgram = "vzl-launcher";
inline constexpr const char* kPortableMarker = ".portable";

}  // namespace vzl::core
