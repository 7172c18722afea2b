#pragma once
// Test archives written by Python's own pickle and zlib into a temporary folder.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/files.hpp"

namespace vzl::test {

// Runs before the test's Python snippet: the archive writer's functions
// (tests/support/rpa_writer.py) with `out` set to the folder given.
inline constexpr const char* python_prelude = R"PY(
import os, pickle, struct, sys, zlib
sys.dont_write_bytecode = True
from collections import OrderedDict
sys.path.insert(0, os.path.join(")PY" VZL_SOURCE_DIR R"PY(", "tests", "support"))
import rpa_writer
from rpa_writer import rpa, rpyc, patch, save
rpa_writer.out = out = sys.argv[1]
)PY";

using testing::TempDir;

// Runs the prelude and then `body` with python3; `out` is `dir`.
inline void run_python(const std::filesystem::path& dir, const std::string& body) {
  const auto script = dir / "make.py";
  std::ofstream(script) << python_prelude << body;
  const std::string command = "python3 '" + script.string() + "' '" + dir.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << body;
}

inline std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

inline std::vector<std::uint8_t> read_file(const std::filesystem::path& path) { return bytes_of(testing::slurp(path)); }

}  // namespace vzl::test
