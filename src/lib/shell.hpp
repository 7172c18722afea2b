#pragma once

namespace vzl::shell {

// The program: one window over the front-end, one instance per session.
// Returns the exit status once the window is closed.
int run(int argc, char** argv);

}  // namespace vzl::shell
