#include "core/error.hpp"
#include "engine/engine.hpp"

namespace vzl::engine {

// The bundle stream is not read yet: a fresh install fetches file by file.
void sync_download_bundle(const InstallArgs&, const Manifest&, const SyncPlan&, download::Client&) {
  throw Error("bundle stream not available");
}

}  // namespace vzl::engine
