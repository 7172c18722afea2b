#pragma once
// The update document the service publishes at "/launcher/latest", and the
// answer of the update check.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace vzl::update {

// The key under which the service publishes this build's packages.
inline constexpr std::string_view kTargetKey = "linux-x86_64";

// Mode words: how this copy is updated.
inline constexpr std::string_view kInstaller = "installer";
inline constexpr std::string_view kPortable = "portable";

struct PlatformEntry {
  std::string url;
  VZL_JSON_FIELDS(PlatformEntry, required("url", &PlatformEntry::url))
};

struct LatestManifest {
  std::string version;
  std::string notes;
  std::map<std::string, std::string> portable;
  std::map<std::string, PlatformEntry> platforms;
  VZL_JSON_FIELDS(LatestManifest, required("version", &LatestManifest::version),
                  defaulted("notes", &LatestManifest::notes), defaulted("portable", &LatestManifest::portable),
                  defaulted("platforms", &LatestManifest::platforms))
};

// What the updater takes from a `platforms` entry: the package address, the
// Base64 of its whole ".minisig" file and, when the document declares it, the
// package's size in bytes.
struct PackageEntry {
  std::string url;
  std::string signature;
  std::optional<std::uint64_t> size;
  VZL_JSON_FIELDS(PackageEntry, required("url", &PackageEntry::url), required("signature", &PackageEntry::signature),
                  omitted("size", &PackageEntry::size))
};

struct UpdateInfo {
  bool updateAvailable = false;
  std::string version;
  std::string notes;
  std::string mode;
  std::string downloadUrl;
  VZL_JSON_FIELDS(UpdateInfo, required("updateAvailable", &UpdateInfo::updateAvailable),
                  required("version", &UpdateInfo::version), required("notes", &UpdateInfo::notes),
                  required("mode", &UpdateInfo::mode), required("downloadUrl", &UpdateInfo::downloadUrl))
};

// Reads the update document: unlisted keys are ignored; a listed field given
// twice, a missing `version`, a `platforms` entry without `url`, a value of the
// wrong type (null included) or anything after the document fails with a text
// that begins "The update document is not readable: ".
LatestManifest read_latest(std::string_view body);

// The package this build installs from a document that `read_latest` accepted:
// the `platforms` entry of kTargetKey with its `signature`. Fails when there is
// none or it lacks a signature.
PackageEntry read_package(std::string_view body);

}  // namespace vzl::update
