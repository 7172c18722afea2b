// Runs one piece of the install engine on local files, for the benchmarks in bench/.
//   vzl-bench patch REFERENCE PATCH EXPECTED_SHA256   applies a zstd patch as an update does
//   vzl-bench unzip ARCHIVE FOLDER                    extracts a ZIP archive as an archive install does
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>

#include "core/error.hpp"
#include "core/files.hpp"
#include "engine/patch.hpp"
#include "engine/zip.hpp"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using namespace vzl;
  try {
    std::string what = argc > 1 ? argv[1] : "";
    if (what == "patch" && argc == 5) {
      fs::path ref = argv[2];
      std::string patch = core::read_file(argv[3]);
      fs::path result = engine::patch::result_path(ref);
      if (!engine::patch::apply_verified(ref, patch, result, std::numeric_limits<std::uint64_t>::max(), argv[4])) {
        std::fprintf(stderr, "result digest differs\n");
        return 1;
      }
      return 0;
    }
    if (what == "unzip" && argc == 4) {
      fs::create_directories(argv[3]);
      engine::zip::extract_all(engine::zip::open(argv[2]), argv[3]);
      return 0;
    }
    std::fprintf(stderr, "usage: vzl-bench patch REFERENCE PATCH SHA256 | vzl-bench unzip ARCHIVE FOLDER\n");
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
