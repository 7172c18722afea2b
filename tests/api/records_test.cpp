/*
 * Fixes how the service's JSON is read into the record types and how the records are written
 * again. Most checks go through read_back, which makes the round trip and returns either the
 * written record or "!" with the error text, so one string comparison covers success and failure.
 * Objects, the array form of the same records and the exact error messages are covered. No service
 * or shared state is involved.
 */
#include "api/records.hpp"

#include <gtest/gtest.h>

namespace vzl::api {
namespace {

// Has no braces, so a test can append keys before closing the object. Repeating one of these keys
// in the appended part makes a duplicate field.
const std::string kRequired =
    R"("slug":"s","title":"T","requiredTier":5,"version":"1.0","distribution":"bundle","unlocked":true)";

// The "!" keeps the two results apart, since a written record begins with "{". Only Error is
// caught; another exception fails the test.
template <class T>
std::string read_back(const std::string& text) {
  try {
    return json::write(json::read<T>(text));
  } catch (const Error& e) {
    return "!" + std::string(e.what());
  }
}

// The written form cut to the length of `prefix`, to compare its beginning.
std::string head(const std::string& text, const std::string& prefix) { return text.substr(0, prefix.size()); }

std::string game(const std::string& extra) { return read_back<Game>("{" + kRequired + extra + "}"); }

// Also fixes the order in which the 29 keys are written, which is the order the array form is read
// in. Here "displayVersion" stands before "unlocked", though it is optional.
TEST(Records, GameWithOnlyRequiredKeysReadsWithEveryDefault) {
  EXPECT_EQ(game(""),
            R"({"slug":"s","title":"T","requiredTier":5,"version":"1.0","distribution":"bundle","displayVersion":"",)"
            R"("unlocked":true,"platform":"pc","platforms":{},"androidPackage":"","androidVersionName":"",)"
            R"("completed":false,"isNtr":false,"ntrLevel":0,"displayOrder":0,"updatedAt":"","description":"",)"
            R"("cover":"","banner":"","screenshots":[],"changelog":"","patchNotes":"","storeLinks":[],"pending":null,)"
            R"("olderRelease":false,"versionsNewestFirst":[],"versionAliases":{},"releaseDate":null,)"
            R"("rating":{"avg":0.0,"ratingCount":0,"reviewCount":0}})");
}

TEST(Records, GameReadingRules) {
  // An absent key takes its default, but null is refused, except for "pending" and "releaseDate".
  // Key names are case-sensitive, so "Platform" is skipped as unknown and "platform" stays "pc". A
  // repeated field of a record is an error, reported before its value is looked at: the second
  // "requiredTier" is called a duplicate, not a wrong type. Inside a map such as "platforms" the
  // last value wins.
  struct Case {
    std::string extra;
    std::string expect;  // a piece of the written record, or "!" + error
  } cases[] = {
      {R"(,"platform":null)", "!invalid type: null, expected a string"},
      {R"(,"screenshots":null)", "!invalid type: null, expected a sequence"},
      {R"(,"platforms":null)", "!invalid type: null, expected a map"},
      {R"(,"rating":null)", "!invalid type: null, expected struct ReviewSummary"},
      {R"(,"pending":null,"releaseDate":null)", R"("pending":null,)"},
      {R"(,"slug":"s")", "!duplicate field `slug`"},
      {R"(,"requiredTier":5.0)", "!duplicate field `requiredTier`"},
      {R"(,"rating":{"avg":4,"x":[null]})", R"("rating":{"avg":4.0,"ratingCount":0,"reviewCount":0})"},
      {R"(,"pending":{"version":"2","unlockTier":10,"z":{}})",
       R"("pending":{"version":"2","unlockTier":10,"unlocksAt":null})"},
      {R"(,"pending":{"version":"2","unlockTier":10,"unlocksAt":99})", R"("unlocksAt":99})"},
      {R"(,"pending":{"version":"2"})", "!missing field `unlockTier`"},
      {R"(,"storeLinks":[{"name":"a","url":"u","q":1},["b","v"]])",
       R"("storeLinks":[{"name":"a","url":"u"},{"name":"b","url":"v"}])"},
      {R"(,"storeLinks":[{"name":"a"}])", "!missing field `url`"},
      {R"(,"platforms":{"pc":true,"pc":false},"versionAliases":{"v1":"1.0"})", R"("platforms":{"pc":false})"},
      {R"(,"ntrLevel":-2,"releaseDate":-5,"Platform":"mac")", R"("platform":"pc")"},
  };
  for (const auto& c : cases) {
    std::string got = game(c.extra);
    // Errors must match in full; for a record it is enough that the expected piece occurs
    // somewhere in the written text.
    if (c.expect[0] == '!')
      EXPECT_EQ(got, c.expect) << c.extra;
    else
      EXPECT_NE(got.find(c.expect), std::string::npos) << c.extra << " -> " << got;
  }
  // Written out in full because appending to kRequired would end in the duplicate error before the
  // type is checked. Even 5.0 is refused for an integer.
  EXPECT_EQ(read_back<Game>(
                R"({"slug":"s","title":"T","requiredTier":5.0,"version":"1","distribution":"d","unlocked":true})"),
            "!invalid type: floating point `5.0`, expected i64");
  EXPECT_EQ(read_back<Game>(
                R"({"slug":"s","title":"T","requiredTier":"5","version":"1","distribution":"d","unlocked":true})"),
            "!invalid type: string \"5\", expected i64");
  // "Slug" is ignored as an unknown key, which leaves the required "slug" missing.
  EXPECT_EQ(
      read_back<Game>(R"({"Slug":"s","title":"T","requiredTier":5,"version":"1","distribution":"d","unlocked":true})"),
      "!missing field `slug`");
}

TEST(Records, ArrayForms) {
  const std::string seven =
      R"({"slug":"s","title":"T","requiredTier":-1,"version":"1","distribution":"file","displayVersion":"")";
  // Seven elements are enough: the positions after "unlocked" all have defaults. The optional
  // "displayVersion" still needs its place, because values are matched by position alone.
  EXPECT_EQ(head(read_back<Game>(R"(["s","T",-1,"1","file","",false])"), seven), seven);
  // With six elements the seventh, "unlocked", is missing and has no default; the message gives
  // the number of elements found.
  EXPECT_EQ(read_back<Game>(R"(["s","T",1,"1","file",""])"),
            "!invalid length 6, expected struct Game with 29 elements");
  std::string thirty =
      R"(["s","T",1,"1","f","",true,"pc",{},"","",false,false,0,0,"","","","",[],"","",[],null,false,[],{},null,{},1])";
  EXPECT_EQ(read_back<Game>(thirty), "!invalid length 30, expected struct Game with 29 elements");
  // Cuts from the last comma on, which removes the thirtieth element and the closing bracket. The
  // bracket is added again below, leaving exactly 29 elements.
  thirty.erase(thirty.rfind(','));
  EXPECT_EQ(head(read_back<Game>(thirty + "]"), "{\"slug\""), "{\"slug\"");
  // Each field of a summary has a default, so an empty array is a complete one.
  EXPECT_EQ(read_back<ReviewSummary>("[]"), R"({"avg":0.0,"ratingCount":0,"reviewCount":0})");
  EXPECT_EQ(read_back<PendingVersion>(R"(["2",3,null])"), R"({"version":"2","unlockTier":3,"unlocksAt":null})");
  // The array form is stricter here: an object may leave out "unlocksAt", but an array must hold
  // its place, if only with null.
  EXPECT_EQ(read_back<PendingVersion>(R"(["2",3])"),
            "!invalid length 2, expected struct PendingVersion with 3 elements");
  EXPECT_EQ(read_back<StoreLink>(R"(["a"])"), "!invalid length 1, expected struct StoreLink with 2 elements");
  EXPECT_EQ(json::read<Library>("[3,[]]").tier, 3);
  EXPECT_EQ(read_back<Library>(R"({"games":[]})"), "!missing field `tier`");
  EXPECT_EQ(read_back<Me>(R"([7,"N",2])"), R"({"userId":7,"name":"N","tier":2,"source":""})");
}

TEST(Records, OneBadGameFailsTheWholeLibrary) {
  std::string games;
  // Only the game at index 57 has a wrong value. The read stops with its error instead of dropping
  // that game and keeping the other 99.
  for (int i = 0; i < 100; ++i) games += "{" + kRequired + (i == 57 ? R"(,"completed":"yes")" : "") + "},";
  // Removes the comma after the last game, which would make the JSON invalid.
  games.pop_back();
  EXPECT_EQ(read_back<Library>(R"({"tier":1,"games":[)" + games + "]}"),
            "!invalid type: string \"yes\", expected a boolean");
}

TEST(Records, ReviewsAndCalendarReadingRules) {
  EXPECT_EQ(read_back<LauncherReviews>(R"({"summary":{}})"),
            R"({"summary":{"avg":0.0,"ratingCount":0,"reviewCount":0},"reviews":[],"mine":[],"distribution":[]})");
  // The outer array is the whole reviews record and its first element the summary, so array and
  // object forms can be mixed between levels.
  EXPECT_EQ(head(read_back<LauncherReviews>(R"([{"avg":3.5}])"), R"({"summary":{"avg":3.5,")"),
            R"({"summary":{"avg":3.5,")");
  EXPECT_EQ(read_back<LauncherReviews>(R"({"summary":null})"), "!invalid type: null, expected struct ReviewSummary");
  // As with a game, a list may be absent but not null.
  EXPECT_EQ(read_back<LauncherReviews>(R"({"summary":{},"reviews":null})"), "!invalid type: null, expected a sequence");
  EXPECT_EQ(
      read_back<LauncherReviews>(
          R"({"summary":{},"reviews":[{"author":"a","rating":4,"reviewText":"t","gameVersion":"1","perspective":"p","createdAt":5,"x":0}],)"
          R"("mine":[{"version":"1","rating":2.5,"reviewText":"t","perspective":"p"}],"distribution":[1,2,3,4,5]})"),
      R"({"summary":{"avg":0.0,"ratingCount":0,"reviewCount":0},)"
      R"("reviews":[{"author":"a","rating":4.0,"reviewText":"t","gameVersion":"1","perspective":"p","createdAt":5}],)"
      R"("mine":[{"version":"1","displayVersion":"","rating":2.5,"reviewText":"t","perspective":"p"}],"distribution":[1,2,3,4,5]})");
  // A whole number is accepted for a floating-point field, where rating 4 is written as 4.0, but
  // 5.5 is not accepted for an integer.
  EXPECT_EQ(read_back<ReviewItem>(
                R"({"author":"a","rating":4,"reviewText":"t","gameVersion":"1","perspective":"p","createdAt":5.5})"),
            "!invalid type: floating point `5.5`, expected i64");
  // The fifth position, "perspective", has no default, so four elements are too few.
  EXPECT_EQ(read_back<MyReview>(R"(["1","",2,"t"])"), "!invalid length 4, expected struct MyReview with 5 elements");

  // Lacks braces and the last two keys, so each check below can supply, spoil or omit them.
  // Negative values are kept as they are.
  const std::string entry = R"("date":"2025-01-02","gameSlug":"g","title":"G","version":"1","coverUrl":"c","tier":-3)";
  EXPECT_EQ(read_back<CalendarEntry>("{" + entry + R"(,"isForecast":true,"secondsUntil":-9,"x":1})"),
            "{" + entry + R"(,"isForecast":true,"secondsUntil":-9})");
  EXPECT_EQ(read_back<CalendarEntry>("{" + entry + R"(,"isForecast":true})"), "!missing field `secondsUntil`");
  EXPECT_EQ(read_back<CalendarEntry>("{" + entry + R"(,"isForecast":null,"secondsUntil":1})"),
            "!invalid type: null, expected a boolean");
  // Three levels of arrays: the calendar, its list of entries, and one entry with its eight values
  // in order.
  EXPECT_EQ(
      read_back<Calendar>(R"([[["d","g","t","v","c",3,false,0]]])"),
      R"({"entries":[{"date":"d","gameSlug":"g","title":"t","version":"v","coverUrl":"c","tier":3,"isForecast":false,"secondsUntil":0}]})");
}

}  // namespace
}  // namespace vzl::api
