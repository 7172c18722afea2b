#include "saves/crash.hpp"

#ifdef VZL_TEST_BUILD
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#endif

namespace vzl::saves {

void crash_point([[maybe_unused]] const char* name) {
#ifdef VZL_TEST_BUILD
  static const char* const at = std::getenv("VZL_TEST_SAVES_CRASH");
  if (at && std::strcmp(at, name) == 0) ::_exit(86);
#endif
}

}  // namespace vzl::saves
