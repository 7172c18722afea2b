// The page's command map, answers, events and records (ui/src/api) are checked
// against the native command table, the events and the records they reach
// through ui/src/api/native-schema.json: this
// test fails when the file no longer matches the native side, and the page's
// unit tests fail when the page's map no longer matches the file. Rewrite the
// file with VZL_UPDATE_SCHEMA=1 after a deliberate change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "commands/dispatcher.hpp"
#include "core/files.hpp"
#include "core/json.hpp"

namespace vzl {
namespace {

std::string page_schema() { return json::dump(commands::page_schema()) + "\n"; }

TEST(PageSchema, MatchesTheNativeCommandTableAndRecords) {
  const std::filesystem::path file = std::filesystem::path(VZL_SOURCE_DIR) / "ui/src/api/native-schema.json";
  const std::string expected = page_schema();
  if (const char* update = std::getenv("VZL_UPDATE_SCHEMA"); update && std::string(update) == "1") {
    core::write_file_atomic(file, expected);
  }
  std::string actual;
  try {
    actual = core::read_file(file);
  } catch (const Error&) {
  }
  EXPECT_EQ(actual, expected) << file << " is out of date: the page's command map must follow the native side. "
                              << "Rewrite it with VZL_UPDATE_SCHEMA=1 and update ui/src/api to match.";
}

}  // namespace
}  // namespace vzl
