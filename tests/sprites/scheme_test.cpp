#include "sprites/scheme.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <thread>

#include "commands/context/data_folder.hpp"
#include "install/index.hpp"
#include "rpa/archive_fixture.hpp"
#include "rpa/rpa.hpp"
#include "sprites/sprite_store.hpp"
#include "support/command_test.hpp"
#include "support/memory.hpp"

namespace vzl::sprites {
namespace {

namespace fs = std::filesystem;
using testing::put_file;

// Decoding comes before splitting, so an encoded slash separates as well as a plain one:
// demo%2Fimages%2Fa.png becomes demo/images/a.png, then slug "demo" and path "images/a.png". The
// host is skipped and the scheme name is not checked. An empty slug or path gives no result.
TEST(SpriteUri, ParsesSlugAndPathAfterDecodingTheWholeText) {
  const std::pair<const char*, const char*> cases[] = {
      {"sprite://localhost/demo%2Fimages%2Fa.png", "demo|images/a.png"},
      {"sprite://localhost/demo/images/a.png", "demo|images/a.png"},
      {"sprite://demo/demo/a%20b.png", "demo|a b.png"},
      {"sprite://localhost/demo%2Fa%4.png", "demo|a%4.png"},    // one hex digit: a literal '%'
      {"sprite://localhost/demo%2Fa%zz.png", "demo|a%zz.png"},  // no hex digits
      {"sprite://localhost/demo%2Fa%", "demo|a%"},
      {"sprite://localhost/demo%2Fa+b.png", "demo|a+b.png"},      // '+' is not a space
      {"sprite://localhost/demo%2Fa.png?x=1", "demo|a.png?x=1"},  // the query belongs to the path
      {"sprite://localhost/demo%2F%FF.png", "demo|\xEF\xBF\xBD.png"},
      {"sprite://localhost/demo%2F..%2Fx.png", "demo|../x.png"},  // refused later, by the join
      {"x://h/a/b/c", "a|b/c"},
      {"sprite://localhost/demo", "none"},
      {"sprite://localhost/demo%2F", "none"},
      {"sprite://localhost/%2Fa.png", "none"},
      {"sprite://localhost", "none"},
      {"sprite:localhost/demo/a.png", "none"},
  };
  for (const auto& [uri, want] : cases) {
    auto t = parse_uri(uri);
    EXPECT_EQ(t ? t->slug + "|" + t->path : "none", want) << uri;
  }
}

// The whole body, read in small pieces as the shell does.
std::string text(const Body& body) {
  std::string out;
  // A piece of 5 bytes forces several calls for nearly every body here, so reading from an offset
  // other than 0 is tested as well. A result of 0 ends the loop.
  std::array<std::uint8_t, 5> piece{};
  while (const std::size_t got = read_body(body, out.size(), piece)) out.append(piece.begin(), piece.begin() + got);
  // The size announced by the body must equal what reading it delivers.
  EXPECT_EQ(out.size(), body.size());
  return out;
}

std::string text(const std::optional<Body>& body) { return body ? text(*body) : "none"; }

// One installed game, "demo", with loose files, an archive, a link and a pipe, plus a developer
// folder that stays unused until roots() names it.
struct SchemeTest : testing::CommandTest {
  fs::path install = tmp.path / "games" / "demo";
  fs::path game = install / "game";
  fs::path dev = tmp.path / "dev";

  void SetUp() override {
    // "demo" is listed twice, and the folder of its pc entry is never created, nor is that of
    // "other". The files served for "demo" come from the first entry.
    install::write_index(commands::index_path(app), {{"demo", install.string(), "1.0", "android", {}},
                                                     {"demo", (tmp.path / "elsewhere").string(), "1.0", "pc", {}},
                                                     {"other", (tmp.path / "other").string(), "1.0", "pc", {}}});
    put_file(game / "images/sprites/eileen/happy.png", "loose happy");
    // Two names that differ in case alone: the tests need a file system that keeps them apart.
    put_file(game / "images/sprites/eileen/HAPPY.PNG", "upper");
    put_file(game / "images/sprites/eileen/model.model3.json", "{}");
    put_file(game / "images/sprites/eileen/notes.txt", "text");
    put_file(tmp.path / "secret.png", "secret");
    fs::create_symlink(tmp.path / "secret.png", game / "images/link.png");
    // Opening a pipe for reading normally blocks until somebody writes to it, so a request that
    // opened this one carelessly would hang the test.
    ASSERT_EQ(::mkfifo((game / "images/pipe.png").c_str(), 0600), 0);
    // The member names are chosen for the lookup: one in mixed case, one with the name of the
    // pipe, and two that lead out of the folder and must stay unreachable although the archive
    // really holds them.
    archive(R"("images/sprites/eileen/happy.png": b"packed happy", "Images/Sprites/Eileen/Sad.png": b"packed sad",
               "../secret.png": b"packed secret", "/abs.png": b"packed abs", "images/pipe.png": b"packed pipe")");
    put_file(dev / "eileen/happy.png", "dev happy");
    put_file(dev / "eileen/notes.txt", "dev text");
  }
  // Writes images.rpa into the game folder with a Python helper. The argument is the inside of a
  // Python dict, and an existing archive is replaced.
  void archive(const std::string& members) { test::run_python(game, "save('images.rpa', rpa({" + members + "}))\n"); }
  void roots(const std::string& json) { put_file(app.files_dir() / sprite_store::kRootsFile, json); }

  // "STATUS headers... | body" of one request.
  std::string get(const std::string& path) {
    // Headers appear in the order the handler set them, so the expected texts fix that order too.
    // A refusal has neither headers nor a body and reads "404 | ".
    auto r = handle_request(app, "sprite://localhost/" + path);
    std::string out = std::to_string(r.status);
    for (const auto& [name, value] : r.headers) out += " " + name + "=" + value;
    return out + " | " + text(r.body);
  }
};

constexpr const char* kPng = "200 content-type=image/png cache-control=no-store access-control-allow-origin=*";

// Loose files match by exact case, while archive members are found regardless of case and with
// backslashes as separators. That is why HAPPY.PNG gives "upper" and SAD.png gives "packed sad".
// The content type does depend on the case of the ending, so .PNG falls back to octet-stream.
TEST_F(SchemeTest, ServesLooseFilesBeforeArchiveMembersAndNothingOutsideTheGame) {
  const std::pair<std::string, std::string> cases[] = {
      {"demo%2Fimages%2Fsprites%2Feileen%2Fhappy.png", std::string(kPng) + " | loose happy"},
      {"demo/images/sprites/eileen/sad.png", std::string(kPng) + " | packed sad"},
      {"demo/images\\sprites\\eileen\\SAD.png", std::string(kPng) + " | packed sad"},
      {"demo/images/sprites/eileen/HAPPY.PNG",
       "200 content-type=application/octet-stream cache-control=no-store access-control-allow-origin=* | upper"},
      {"demo/images/sprites/eileen/model.model3.json",
       "200 content-type=application/json cache-control=no-store access-control-allow-origin=* | {}"},
      {"demo/images/sprites/eileen/notes.txt",
       "200 content-type=application/octet-stream cache-control=no-store access-control-allow-origin=* | text"},
      {"demo/images/sprites/eileen/missing.png", "404 | "},
      {"demo%2F..%2Fsecret.png", "404 | "},  // refused by the join; the archive's "../secret.png" is not tried
      {"demo//abs.png", "404 | "},
      {"demo/images/link.png", "404 | "},                              // a link out of the game folder
      {"demo/images/pipe.png", std::string(kPng) + " | packed pipe"},  // a pipe is no file: the archive answers
      {"nobody/images/sprites/eileen/happy.png", "404 | "},
      {"other/images/sprites/eileen/happy.png", "404 | "},  // no such folder
      {"demo", "404 | "},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(get(path), want) << path;
}

TEST_F(SchemeTest, TheGameFolderIsFoundBelowTheInstallFolder) {
  fs::create_directories(install / "Nested");
  // Both a loose file and an archive member are requested afterwards, since the two must come from
  // the same moved folder.
  fs::rename(game, install / "Nested" / "game");
  EXPECT_EQ(get("demo/images/sprites/eileen/happy.png"), std::string(kPng) + " | loose happy");
  EXPECT_EQ(get("demo/images/sprites/eileen/sad.png"), std::string(kPng) + " | packed sad");
}

TEST_F(SchemeTest, ADeveloperFolderReplacesTheGameButServesOnlySpriteFiles) {
  // The developer folder has no images/sprites part. The path is tried as given, then without that
  // prefix, so images/sprites/eileen/happy.png ends at eileen/happy.png.
  roots(R"({"demo":")" + dev.string() + R"("})");
  EXPECT_EQ(get("demo/eileen/happy.png"), std::string(kPng) + " | dev happy");
  EXPECT_EQ(get("demo/images/sprites/eileen/happy.png"), std::string(kPng) + " | dev happy");  // the retry
  EXPECT_EQ(get("demo/images/sprites/eileen/sad.png"), "404 | ");  // the game's archive is not consulted
  EXPECT_EQ(get("demo/eileen/notes.txt"), "404 | ");               // not a sprite file
  EXPECT_EQ(get("demo/images/sprites/eileen/notes.txt"), "404 | ");
  EXPECT_EQ(get("demo%2F..%2Fsecret.png"), "404 | ");

  // A relative folder, or any value that is not a text, leaves every game to itself.
  roots(R"({"demo":"dev"})");
  EXPECT_EQ(get("demo/images/sprites/eileen/happy.png"), std::string(kPng) + " | loose happy");
  // A single value that is not a text voids the whole map, even the valid entry for "demo" beside
  // it.
  roots(R"({"demo":")" + dev.string() + R"(","x":5})");
  EXPECT_EQ(get("demo/images/sprites/eileen/happy.png"), std::string(kPng) + " | loose happy");
}

TEST_F(SchemeTest, AChangedArchiveIsReadAgain) {
  EXPECT_EQ(get("demo/images/sprites/eileen/sad.png"), std::string(kPng) + " | packed sad");
  // The new member is longer than the old one, so an answer built from the remembered offset and
  // length could not match it.
  archive(R"("images/sprites/eileen/sad.png": b"repacked sad, longer than before")");
  EXPECT_EQ(get("demo/images/sprites/eileen/sad.png"), std::string(kPng) + " | repacked sad, longer than before");
}

TEST_F(SchemeTest, ManyRequestsAtOnceShareOneReadingOfTheArchive) {
  std::vector<std::thread> threads;
  // All 16 places exist before the threads start, and each thread writes its own one, so no lock
  // is needed. Odd numbers ask for an archive member, even ones for a missing file.
  std::vector<std::string> got(16);
  for (std::size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] { got[i] = get(i % 2 ? "demo/images/sprites/eileen/sad.png" : "demo/nope.png"); });
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(got[i], i % 2 ? std::string(kPng) + " | packed sad" : "404 | ") << i;
}

TEST_F(SchemeTest, FilesAndMembersAboveTheCapAreRefusedUnread) {
  // Sparse files: nothing of them is ever written to disk.
  const fs::path big = game / "images/big.png";
  put_file(big, "x");
  // One byte above the cap, the smallest size that must be refused.
  fs::resize_file(big, kMaxAsset + 1);
  EXPECT_EQ(get("demo/images/big.png"), "404 | ");

  // The member really holds 3 bytes, but its index record is patched to claim kMaxAsset + 1.
  test::run_python(game, "save('images.rpa', rpa({'huge.png': b'abc'}, edit=patch('huge.png', lambda o, l, p: (o, " +
                             std::to_string(kMaxAsset + 1) + " ^ 0x5A3C0F11, p))))\n");
  // Extends the archive so that the claimed range lies inside the file, given a member that starts
  // within the first 4095 bytes. The refusal is then due to the cap and not to a range past the
  // end.
  fs::resize_file(game / "images.rpa", kMaxAsset + 4096);
  EXPECT_EQ(get("demo/huge.png"), "404 | ");
}

// Nine bodies of 100 MiB are open together, 900 MiB in all, while memory may grow by less than 32
// MiB. That works only if a body refers to its file and is read on demand.
TEST_F(SchemeTest, LargeBodiesAreReadAsTheyAreSentNeverHeldWhole) {
  // Eight members of 100 MiB (holes of a sparse archive) and a loose file as large.
  test::run_python(game,
                   "rpa_writer.write_rpa(os.path.join(out, 'images.rpa'), {}, "
                   "{'large/%d.bin' % i: 100 << 20 for i in range(8)})\n");
  // Growing the file keeps its first byte, so the loose body has exactly one byte that is not
  // zero. This tells it apart from the archive members, which are all zeros.
  put_file(game / "large/loose.bin", "x");
  fs::resize_file(game / "large/loose.bin", 100 << 20);
  const auto m = testing::measure_memory([&] {
    // All requests answered and their bodies open at once, as when the page asks for all of them.
    std::vector<SchemeResponse> answers(9);
    // The threads answer the requests, but the bodies are read afterwards, one by one, when all
    // nine answers are already held.
    std::vector<std::thread> readers;
    for (std::size_t i = 0; i < answers.size(); ++i)
      readers.emplace_back([&, i] {
        const std::string name = i < 8 ? std::to_string(i) : std::string("loose");
        answers[i] = handle_request(app, "sprite://localhost/demo/large/" + name + ".bin");
      });
    for (auto& t : readers) t.join();
    std::string result;
    std::vector<std::uint8_t> piece(64 << 10);
    for (const auto& a : answers) {
      // total is both the count so far and the offset of the next read.
      std::uint64_t total = 0, nonzero = 0;
      while (const std::size_t got = read_body(a.body, total, piece)) {
        nonzero += static_cast<std::uint64_t>(
            std::count_if(piece.begin(), piece.begin() + got, [](auto b) { return b != 0; }));
        total += got;
      }
      result +=
          std::to_string(a.status) + " " + std::to_string(total >> 20) + " MiB, " + std::to_string(nonzero) + "; ";
    }
    return result;
  });
  std::string want;
  for (int i = 0; i < 8; ++i) want += "200 100 MiB, 0; ";
  // The last answer is the loose file with its single "x"; the eight before it have no byte other
  // than zero.
  EXPECT_EQ(m.result, want + "200 100 MiB, 1; ");
  EXPECT_LT(m.peak_growth, 32 * testing::MiB);
}

// Every record gets the same prefix object, and its length grows by the prefix. A copy for each of
// the 300 members would take 300 MiB, far above the 64 MiB allowed.
TEST_F(SchemeTest, AHugePrefixSharedByManyMembersIsHeldOnce) {
  // 300 members whose records all name one prefix of 1 MiB through the pickle's memo.
  test::run_python(game, R"(p = b"p" * (1 << 20)
def share(idx):
    for k in idx:
        o, n, _ = idx[k][0]
        idx[k] = [(o, n + len(p), p)]
save("images.rpa", rpa({"m%03d.png" % i: b"body" for i in range(300)}, key=None, edit=share))
)");
  const auto m = testing::measure_memory([&] {
    const auto r = handle_request(app, "sprite://localhost/demo/m123.png");
    const std::string body = text(r.body);
    return std::to_string(r.status) + " " + std::to_string(body.size()) + " " + body.substr(body.size() - 6);
  });
  // The body is the prefix followed by the stored bytes: 1048576 + 4 = 1048580, and the last six
  // characters cross the seam between them.
  EXPECT_EQ(m.result, "200 1048580 ppbody");
  EXPECT_LT(m.peak_growth, 64 * testing::MiB);
}

TEST_F(SchemeTest, ARefusedIndexIsRememberedUntilTheArchiveChanges) {
  // An index that inflates past the limit: 64 MiB inflated, then refused.
  test::run_python(game, "save('images.rpa', rpa({'a.png': b'a'}, raw=lambda b: b + bytes(65 << 20)))\n");
  EXPECT_EQ(get("demo/a.png"), "404 | ");
  // The first request stays outside the measurement because it may use the memory. The second must
  // give the same answer with less than 16 MiB, which leaves no room for inflating 64 MiB again.
  const auto again = testing::measure_memory([&] { return get("demo/a.png"); });
  EXPECT_EQ(again.result, "404 | ");
  EXPECT_LT(again.peak_growth, 16 * testing::MiB);  // not inflated again

  // Replacing the archive must discard the remembered refusal, or a repaired game would stay
  // without sprites.
  archive(R"("a.png": b"mended")");
  EXPECT_EQ(get("demo/a.png"), std::string(kPng) + " | mended");
}

// An index that could not be read for the moment (a read error, a failed
// allocation) is no refusal: the next request reads the archive again.
TEST_F(SchemeTest, AnIndexThatCouldNotBeReadIsReadAgain) {
  const std::pair<rpa::Fault, std::string> cases[] = {{rpa::Fault::read_error, "after a read error"},
                                                      {rpa::Fault::no_memory, "after a failed allocation"}};
  for (const auto& [fault, content] : cases) {
    // A new archive for each case, so that the index read in the previous round cannot answer this
    // one.
    archive(R"("a.png": b")" + content + R"(")");
    // The fault hits one read. The archive is not touched between the two requests, so the second
    // succeeds only if the failure was not remembered as a refusal.
    rpa::fail_next_read(fault);
    EXPECT_EQ(get("demo/a.png"), "404 | ") << content;
    EXPECT_EQ(get("demo/a.png"), std::string(kPng) + " | " + content);
  }
}

// Swaps `path` between a regular file and a link to `outside`, as fast as it
// can, until told to stop.
struct Swapper {
  std::atomic<bool> stop{false};
  std::thread thread;
  Swapper(const fs::path& path, const std::string& inside, const fs::path& outside) {
    // The paths and the content are copied into the thread because it outlives the constructor's
    // arguments; this is needed for the stop flag.
    thread = std::thread([this, path, inside, outside] {
      // Both replacements are prepared beside the target and moved over it with rename, so the
      // path changes from one to the other without a gap.
      const fs::path file = path.string() + ".file", link = path.string() + ".link";
      while (!stop) {
        std::error_code ec;
        // A link left by a failed rename would make create_symlink fail, so it is removed first.
        fs::remove(link, ec);
        fs::create_symlink(outside, link, ec);
        fs::rename(link, path, ec);
        put_file(file, inside);
        fs::rename(file, path, ec);
      }
    });
  }
  ~Swapper() {
    // The flag must be set before join, since the loop has no other end.
    stop = true;
    thread.join();
  }
};

TEST_F(SchemeTest, ALinkSwappedInAfterThePathCheckIsNotFollowed) {
  // The outside archive has a member with the same name but other content, so following the link
  // would show in the answer.
  test::run_python(tmp.path, R"(save("outside.rpa", rpa({"images/sprites/eileen/sad.png": b"outside sad"})))");
  std::map<std::string, int> seen;
  {
    Swapper file(game / "images/swap.png", "inside", tmp.path / "secret.png");
    // The genuine archive is read before this swapper's thread starts, so its content cannot come
    // from the outside file.
    Swapper archive(game / "images.rpa", testing::slurp(game / "images.rpa"), tmp.path / "outside.rpa");
    for (int i = 0; i < 3000; ++i) {
      // Counts the answers by their text. Which ones turn up depends on timing, so they are judged
      // after the loop.
      ++seen[get("demo/images/swap.png")];
      ++seen[get("demo/images/sprites/eileen/sad.png")];
    }
  }
  // The block above has ended and both swappers are joined. A 404 is accepted here; content from
  // outside is not.
  for (const auto& [answer, count] : seen) {
    EXPECT_EQ(answer.find("secret"), std::string::npos) << count << " x " << answer;
    EXPECT_EQ(answer.find("outside"), std::string::npos) << count << " x " << answer;
  }
  // Each path must also have been served correctly at least once, otherwise a handler that refused
  // everything would pass.
  EXPECT_TRUE(seen.contains(std::string(kPng) + " | inside"));
  EXPECT_TRUE(seen.contains(std::string(kPng) + " | packed sad"));
}

TEST(SpriteAssets, ReadAssetWithoutAnArchiveOnlyReadsLooseFiles) {
  testing::TempDir tmp;
  put_file(tmp.path / "game/a.png", "a");
  test::run_python(tmp.path / "game", "save('images.rpa', rpa({'b.png': b'b'}))\n");
  // The install folder is passed, not the game folder: read_asset finds "game" below it, and the
  // archive name counts from there. Without an archive name, b.png is not found although
  // images.rpa holds it.
  EXPECT_EQ(text(read_asset(tmp.path, std::nullopt, "a.png")), "a");
  EXPECT_EQ(text(read_asset(tmp.path, std::nullopt, "b.png")), "none");
  EXPECT_EQ(text(read_asset(tmp.path, "images.rpa", "b.png")), "b");
  EXPECT_EQ(text(read_asset(tmp.path, "../images.rpa", "b.png")), "none");
}

}  // namespace
}  // namespace vzl::sprites
