#pragma once
#include "core/names.hpp"

namespace vzl::commands {

// The platform word of this build. Linux runs the service's "pc" builds.
inline constexpr const char* platform_word = core::kPlatformPc;

}  // namespace vzl::commands
