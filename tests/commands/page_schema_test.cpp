// The page's command map (ui/src/api) is checked against the native command
// table and record declarations through ui/src/api/native-schema.json: this
// test fails when the file no longer matches the native side, and the page's
// unit tests fail when the page's map no longer matches the file. Rewrite the
// file with VZL_UPDATE_SCHEMA=1 after a deliberate change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <tuple>

#include "api/records.hpp"
#include "commands/commands.hpp"
#include "commands/dispatcher.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "engine/progress.hpp"
#include "install/adopt.hpp"
#include "install/index.hpp"
#include "install/launch_targets.hpp"
#include "install/repair.hpp"
#include "startup/library_session.hpp"
#include "update/latest.hpp"

namespace vzl {
namespace {

template <class T>
void add_record(json::Value& records) {
  json::Value keys = json::Array{};
  std::apply([&](const auto&... f) { (keys.as_array().emplace_back(f.key), ...); }, T::json_fields());
  records.set(std::string(T::json_name), std::move(keys));
}

std::string page_schema() {
  json::Value commands = json::Value::object();
  for (const auto& c : commands::command_signatures()) {
    json::Value args = json::Value::object();
    for (const auto& a : c.args) args.set(std::string(a.key), a.type);
    commands.set(std::string(c.name), std::move(args));
  }
  json::Value records = json::Value::object();
  add_record<api::Me>(records);
  add_record<api::Game>(records);
  add_record<api::PendingVersion>(records);
  add_record<api::ReviewSummary>(records);
  add_record<api::StoreLink>(records);
  add_record<api::CalendarEntry>(records);
  add_record<api::ReviewItem>(records);
  add_record<api::MyReview>(records);
  add_record<api::LauncherReviews>(records);
  add_record<startup::LibrarySession>(records);
  add_record<install::InstallRecord>(records);
  add_record<install_repair::VerifyResult>(records);
  add_record<install::LocateResult>(records);
  add_record<install::LaunchTarget>(records);
  add_record<engine::progress::ProgressEvent>(records);
  add_record<engine::progress::Transfer>(records);
  add_record<commands::ApkQuery>(records);
  add_record<update::UpdateInfo>(records);
  json::Value all = json::Value::object();
  all.set("commands", std::move(commands));
  all.set("records", std::move(records));
  return json::dump(all) + "\n";
}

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
