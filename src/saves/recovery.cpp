#include "saves/recovery.hpp"

#include <sys/stat.h>

namespace vzl::saves::recovery {

bool pending(const std::filesystem::path& db) {
  struct stat st {};
  return ::stat((db / "restore-journal").c_str(), &st) == 0;
}

}  // namespace vzl::saves::recovery
