/*
 * Supplies the default paths of an application handle, taken from the configured application id
 * and the running process.
 */
#include "commands/context/app_handle.hpp"

#include "build_config.hpp"
#include "core/files.hpp"
#include "core/process.hpp"

namespace vzl::commands {

std::filesystem::path AppHandle::files_dir() const { return core::data_dir(config::app_id); }

std::filesystem::path AppHandle::program() const { return core::running_program(); }

// Goes through the virtual method, so a handle with its own directory redirects callers of this
// function too.
std::filesystem::path files_dir(const AppHandle& app) { return app.files_dir(); }

}  // namespace vzl::commands
