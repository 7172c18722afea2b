#pragma once
// Crash points for the crash tests of snapshots and restores. In test builds
// the process ends at once (exit status 86, nothing flushed or cleaned up) at
// the point named by the environment variable VZL_TEST_SAVES_CRASH; in other
// builds this does nothing.
namespace vzl::saves {

void crash_point(const char* name);

}  // namespace vzl::saves
