#pragma once
// Crash points for the crash tests of snapshots and restores. In test builds
// the process ends at once (exit status 86, nothing flushed or cleaned up) at
// the point named by the environment variable VZL_TEST_SAVES_CRASH, and a
// test's own action set by set_test_action runs at every point first; in
// other builds this does nothing.
#ifdef VZL_TEST_BUILD
#include <functional>
#endif

namespace vzl::saves {

void crash_point(const char* name);

#ifdef VZL_TEST_BUILD
// Test builds only: `act` is called with the name of every crash point this
// process passes, from whichever thread passes it; an empty one ends that.
// Set while no snapshot or restore runs.
void set_test_action(std::function<void(const char*)> act);
#endif

}  // namespace vzl::saves
