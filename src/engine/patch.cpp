#include "core/error.hpp"
#include "engine/engine.hpp"

namespace vzl::engine {

// Patches are not applied yet: a changed file is downloaded whole.
void apply_delta(const InstallArgs&, const FileEntry&, const DeltaEntry&, download::Client&) {
  throw Error("delta patches not available");
}

}  // namespace vzl::engine
