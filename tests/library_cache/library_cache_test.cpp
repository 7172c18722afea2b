/*
 * Exercises a cache that keeps JSON snapshots in one folder per token and platform. A write
 * publishes a new file under a long name and clears away older ones, a read takes the greatest
 * name that is usable, and clear removes the whole root. The fixture also places files by hand,
 * which sets up leftovers and damaged documents for the reader and writer to meet.
 */
#include "library_cache/library_cache.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/files.hpp"
#include "support/files.hpp"

namespace vzl::library_cache {
namespace {

namespace fs = std::filesystem;

// Members are initialised in the order they are declared, and each path is built from the one
// before, so tmp, root and dir must keep this order.
struct LibraryCacheTest : ::testing::Test {
  testing::TempDir tmp;
  fs::path root = tmp.path / "data" / "library-cache";
  fs::path dir = directory(root, "tok", "pc");

  void put(const std::string& name, const std::string& text) {
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary) << text;
  }
  // Both arguments are pasted in as raw JSON, so the caller chooses the type: doc("\"1\"", "0")
  // gives a string schema, doc("1.0", "0") a fractional one.
  static std::string doc(const std::string& schema, const std::string& snapshot) {
    return R"({"schema":)" + schema + R"(,"snapshot":)" + snapshot + "}";
  }
  // The bare word none cannot be mistaken for a snapshot, since a JSON string would be dumped with
  // its quotes.
  std::string served() {
    auto v = read(root, "tok", "pc");
    return v ? json::dump(*v) : "none";
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(LibraryCacheTest, AccountFolderIsTheDigestOfTokenAndPlatform) {
  // Fixed digests pin the folder names: if their derivation changed, caches already on disk would
  // no longer be found.
  EXPECT_EQ(dir, root / "f312a0b79aac3af308602f93eacd06105a25a07883a486689832adb21255055e");
  EXPECT_EQ(directory(root, "tok", "mac"), root / "81cf0ef46b5958b9b517abac56c4e64e531025f41fe8a57412f7cfdb8b5da67a");
  // Working out the folder's path, as the fixture did, creates nothing on disk.
  EXPECT_FALSE(fs::exists(root));
}

TEST_F(LibraryCacheTest, WritePublishesOneCompactSortedDocument) {
  EXPECT_EQ(served(), "none");
  put("000000000000000000000000000000000000001.part", "{");
  put("000000000000000000000000000000000000002.json", doc("1", R"({"old":true})"));
  fs::create_directories(dir / "keep");
  fs::create_directories(tmp.path / "elsewhere");
  fs::create_directory_symlink(tmp.path / "elsewhere", dir / "link");
  // The umask is cleared so that the mode check below does not depend on the environment. It
  // belongs to the whole process, so it is put back right after the write.
  const mode_t mask = ::umask(0);
  write(root, "tok", "pc", json::parse(R"({"z":1,"a":{"y":null,"b":[2.0]}})"));
  ::umask(mask);
  auto files = names();
  // Of the .part file, the old document, the folder and the link, only the folder is left beside
  // the new document. Digits sort before letters, so the document comes first.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1], "keep");  // a folder stays; a link goes as a link
  EXPECT_TRUE(fs::is_directory(tmp.path / "elsewhere"));
  EXPECT_EQ(files[0].size(), 39u + 5u);
  EXPECT_EQ(files[0].substr(39), ".json");
  EXPECT_EQ(fs::status(dir / files[0]).permissions(), fs::perms(0666));
  EXPECT_EQ(core::read_file(dir / files[0]), R"({"schema":1,"snapshot":{"a":{"b":[2.0],"y":null},"z":1}})");
  EXPECT_EQ(served(), R"({"a":{"b":[2.0],"y":null},"z":1})");
  EXPECT_EQ(read(root, "tok", "mac"), std::nullopt);
}

TEST_F(LibraryCacheTest, ReaderTakesTheGreatestUsableName) {
  // An unreadable document or one whose schema is not the integer 1 is passed over for the next
  // lower name. In the third case 4, 3 and 2 are skipped in turn and 1.json is served. A document
  // with the right schema but no snapshot ends the search instead, so the older one is not used.
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;
    std::string expected;
  } cases[] = {
      {{{"1.part", doc("1", "1")}}, "none"},
      {{{"1.json", doc("1", "\"old\"")}, {"2.json", "{not json"}}, "\"old\""},
      {{{"1.json", doc("1", "\"old\"")},
        {"2.json", doc("2", "0")},
        {"3.json", doc("\"1\"", "0")},
        {"4.json", doc("1.0", "0")}},
       "\"old\""},
      {{{"1.json", doc("1", "\"old\"")}, {"2.json", R"({"schema":1})"}}, "none"},
      {{{"1.json", doc("1", "\"old\"")}, {"latest.json", doc("1", "\"letter\"")}}, "\"letter\""},
      {{{"1.json", doc("1", "\"old\"")},
        {".json", doc("1", "0")},
        {"2.JSON", doc("1", "0")},
        {"3.json.bak", doc("1", "0")}},
       "\"old\""},
      // A generic document: a repeated key counts with its last value.
      {{{"1.json", R"({"schema":2,"snapshot":{"a":1,"a":2},"schema":1})"}}, R"({"a":2})"},
  };
  for (const auto& c : cases) {
    // Without this, files of an earlier case could win over those of the current one.
    fs::remove_all(root);
    for (const auto& [name, text] : c.files) put(name, text);
    EXPECT_EQ(served(), c.expected) << c.files.back().first;
  }
  fs::remove_all(root);
  put("1.json", doc("1", "\"old\""));
  fs::create_directories(dir / "9.json");  // a folder is listed but cannot be read
  EXPECT_EQ(served(), "\"old\"");
}

TEST_F(LibraryCacheTest, ClearRemovesEverythingAndToleratesAbsence) {
  EXPECT_NO_THROW(clear(root));
  write(root, "tok", "pc", json::parse("{}"));
  write(root, "tok", "mac", json::parse("{}"));
  clear(root);
  EXPECT_FALSE(fs::exists(root));

  // A link is removed as a link; its target stays.
  fs::create_directories(tmp.path / "elsewhere");
  std::ofstream(tmp.path / "elsewhere" / "f") << "x";
  // This needs the clear above to have removed root but kept its parent folder.
  fs::create_directory_symlink(tmp.path / "elsewhere", root);
  clear(root);
  // symlink_status looks at the link itself, where a plain exists would follow it to the target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
  EXPECT_TRUE(fs::exists(tmp.path / "elsewhere" / "f"));

  std::ofstream(root) << "a plain file";
  // A try block is used because the message is checked as well as the type. Error 20 is ENOTDIR on
  // Linux.
  try {
    clear(root);
    FAIL() << "a plain file is not a cache folder";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Not a directory (os error 20)");
  }
}

}  // namespace
}  // namespace vzl::library_cache
