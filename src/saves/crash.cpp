/*
 * Marks named points at which a test build can run an action or end the process.
 */
#include "saves/crash.hpp"

#ifdef VZL_TEST_BUILD
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <utility>
#endif

namespace vzl::saves {

#ifdef VZL_TEST_BUILD
namespace {
std::function<void(const char*)>& test_action() {
  static std::function<void(const char*)> act;
  return act;
}
}  // namespace

void set_test_action(std::function<void(const char*)> act) { test_action() = std::move(act); }
#endif

void crash_point([[maybe_unused]] const char* name) {
#ifdef VZL_TEST_BUILD
  if (const auto& act = test_action()) act(name);
  // Read once, at the first point passed; later changes to the variable have no effect.
  static const char* const at = std::getenv("VZL_TEST_SAVES_CRASH");
  if (at && std::strcmp(at, name) == 0) ::_exit(86);
#endif
}

}  // namespace vzl::saves
