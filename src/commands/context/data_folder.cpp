/*
 * Joins the application's data folder with the index's file name.
 */
#include "commands/context/data_folder.hpp"

#include "core/names.hpp"

namespace vzl::commands {

std::filesystem::path index_path(const AppHandle& app) { return files_dir(app) / core::kIndexFile; }

}  // namespace vzl::commands
