#include "core/error.hpp"
#include "engine/engine.hpp"

namespace vzl::engine {

std::string install_archive(const InstallArgs&, const Manifest&, download::Client&) {
  throw Error("Archive installs are not available in this build.");
}

}  // namespace vzl::engine
