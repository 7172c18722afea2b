#pragma once
// Installs against the fake service: builds registered from files on disk,
// install_game called by name, and the service's file-request log.
#include <map>
#include <string>

#include "engine/download.hpp"
#include "support/base64.hpp"
#include "support/service_test.hpp"

namespace vzl::testing {

struct InstallTest : ServiceTest {
  std::filesystem::path games = tmp.path / "games";

  // Registers a build of `slug` whose files are `files` (path → content),
  // written below a fresh source folder. Answers the manifest served.
  json::Value build(const std::string& slug, const std::map<std::string, std::string>& files,
                    const std::string& version = "1.0", const std::string& distribution = "files") {
    auto root = tmp.path / ("src-" + slug + "-" + version + "-" + std::to_string(++builds_));
    std::filesystem::create_directories(root);
    for (const auto& [path, content] : files) put_file(root / path, content);
    json::Value body = json::Value::object();
    body.set("game", slug);
    body.set("platform", "pc");
    body.set("version", version);
    body.set("distribution", distribution);
    body.set("root", root.string());
    return *json::parse(service().control("POST", "/builds", json::dump(body))).find("manifest");
  }
  // Serves `manifest` verbatim as the build of `slug` (files from `root` when given).
  void raw_build(const std::string& slug, const json::Value& manifest, const std::string& root = "") {
    json::Value body = json::Value::object();
    body.set("game", slug);
    body.set("platform", "pc");
    body.set("manifest", manifest);
    if (!root.empty()) body.set("root", root);
    service().control("POST", "/builds", json::dump(body));
  }

  // Registers a build whose manifest lists `files` (served from `root`), and
  // optionally a verbatim bundle stream.
  void post_build(const std::string& slug, const std::string& version, const std::filesystem::path& root,
                  const json::Array& files, const std::string& bundle = "", bool raw_bundle = false) {
    json::Value body = json::Value::object();
    body.set("game", slug);
    body.set("platform", "pc");
    body.set("version", version);
    body.set("root", root.string());
    body.set("files", files);
    if (raw_bundle) body.set("bundle", base64(bundle));
    service().control("POST", "/builds", json::dump(body));
  }
  // A manifest entry of `content` at `path`.
  json::Value entry(const std::string& path, const std::string& content) {
    json::Value e = json::Value::object();
    e.set("path", path);
    e.set("size", static_cast<std::uint64_t>(content.size()));
    e.set("sha256", sha(content));
    return e;
  }

  std::string install(const std::string& slug, const std::filesystem::path& dir) {
    json::Value args = json::Value::object();
    args.set("slug", slug);
    args.set("platform", "pc");
    args.set("installDir", dir.string());
    return answer("install_game", args);
  }

  // The requests for game files and for signatures since the last reset.
  std::vector<json::Value> requests_to(const std::string& prefix) const {
    std::vector<json::Value> out;
    for (const auto& r : requests())
      if (r.find("path")->as_string().rfind(prefix, 0) == 0) out.push_back(r);
    return out;
  }
  // Most file downloads the service was answering at once.
  std::uint64_t files_in_flight_max() const {
    return std::get<std::uint64_t>(json::parse(service().control("GET", "/files")).find("inFlightMax")->data);
  }

  std::string sha(const std::string& content) {
    put_file(tmp.path / "sha-input", content);
    return engine::download::sha256_file(tmp.path / "sha-input");
  }

 private:
  int builds_ = 0;
};

}  // namespace vzl::testing
