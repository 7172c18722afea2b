#include "saves/recovery.hpp"

#include <sys/stat.h>

#include "core/names.hpp"

namespace vzl::saves::recovery {

bool pending(const std::filesystem::path& db) {
  struct stat st {};
  return ::stat((db / core::kRestoreJournal).c_str(), &st) == 0;
}

}  // namespace vzl::saves::recovery
