/*
 * Parses the update document in two passes over the same text: one for the version check, which
 * ignores sizes and signatures, and one that converts only the entry for this build. Read and
 * conversion failures leave as one Error text with a common prefix.
 */
#include "update/latest.hpp"

namespace vzl::update {
namespace {

[[noreturn]] void unreadable(const std::exception& e) {
  throw Error(std::string("The update document is not readable: ") + e.what());
}

// The `platforms` entries of the document, each read only when chosen.
struct Packages {
  std::map<std::string, json::Value> platforms;
  VZL_JSON_FIELDS(Packages, defaulted("platforms", &Packages::platforms))
};

}  // namespace

LatestManifest read_latest(std::string_view body) {
  try {
    return json::read<LatestManifest>(body);
  } catch (const std::exception& e) {
    unreadable(e);
  }
}

PackageEntry read_package(std::string_view body) {
  const std::string target(kTargetKey);
  Packages packages;
  try {
    packages = json::read<Packages>(body);
  } catch (const std::exception& e) {
    unreadable(e);
  }
  auto it = packages.platforms.find(target);
  // Thrown outside the try blocks, so this text stays free of the "not readable" prefix.
  if (it == packages.platforms.end()) throw Error("The update offers no package for " + target + ".");
  try {
    return json::from_value<PackageEntry>(it->second);
  } catch (const std::exception& e) {
    unreadable(e);
  }
}

}  // namespace vzl::update
