#pragma once
// Keys and signatures made by the minisign tool, for the update tests.
#include <filesystem>
#include <string>

#include "support/base64.hpp"
#include "support/files.hpp"
#include "support/recording_handle.hpp"

namespace vzl::testing {

// A key pair made by `minisign -G` in `folder`, without a password.
struct MinisignKey {
  std::filesystem::path pub, sec;
  MinisignKey(const std::filesystem::path& folder, const std::string& name)
      : pub(folder / (name + ".pub")), sec(folder / (name + ".key")) {
    std::filesystem::create_directories(folder);
    if (run_shell("minisign -G -W -p '" + pub.string() + "' -s '" + sec.string() + "' >/dev/null") != 0)
      throw std::runtime_error("minisign -G failed");
  }
  // The Base64 of the whole public-key file: the form of the update key setting.
  std::string setting() const { return base64(slurp(pub)); }
  // Signs `file` with this trusted comment (legacy form with `legacy`); the
  // Base64 of the whole ".minisig" file.
  std::string sign(const std::filesystem::path& file, const std::string& trusted, bool legacy = false) const {
    std::filesystem::path sig = file.string() + ".minisig";
    std::filesystem::remove(sig);
    if (run_shell(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s '" + sec.string() + "' -m '" +
                  file.string() + "' -x '" + sig.string() + "' -t '" + trusted + "' >/dev/null") != 0)
      throw std::runtime_error("minisign -S failed");
    return base64(slurp(sig));
  }
};

}  // namespace vzl::testing
