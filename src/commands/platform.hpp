#pragma once
#include <string>

#include "core/json.hpp"

namespace vzl::commands {

// One item of the argument of `installed_apks`; only read.
struct ApkQuery {
  std::string slug;
  std::string package;
  std::string version;
  std::string currentVersionName;
  VZL_JSON_FIELDS(ApkQuery, required("slug", &ApkQuery::slug), required("package", &ApkQuery::package),
                  required("version", &ApkQuery::version),
                  required("currentVersionName", &ApkQuery::currentVersionName))
};

// The platform word of this build. Linux runs the service's "pc" builds.
inline constexpr const char* platform_word = "pc";

}  // namespace vzl::commands
