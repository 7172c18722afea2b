/*
 * Holds the service's replies as plain values, each record pairing its members with a field table
 * that ties a JSON key to a member. The tables decide how strict decoding is: keys are marked
 * required, defaulted, nullable or optional, and the member initialisers give numbers and flags a
 * defined value in records built by hand. Small records nest in larger ones, so a failure deep
 * inside a reply fails the whole document, which fetch reports as a decoding error. A new member
 * needs an entry in its table as well, or it is not read from the reply.
 */
#pragma once
// The service's documents: the account, the library and its games, signed
// download addresses, the release calendar and reviews.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/names.hpp"

namespace vzl::api {

struct Me {
  std::int64_t userId = 0;
  std::string name;
  std::int64_t tier = 0;
  // The one field of the account that may be left out; it is then empty.
  std::string source;
  VZL_JSON_FIELDS(Me, required("userId", &Me::userId), required("name", &Me::name), required("tier", &Me::tier),
                  defaulted("source", &Me::source))
};

// Both keys are required, so one incomplete link in a game's storeLinks fails the decoding of that
// game.
struct StoreLink {
  std::string name;
  std::string url;
  VZL_JSON_FIELDS(StoreLink, required("name", &StoreLink::name), required("url", &StoreLink::url))
};

// A newer release waiting at a higher tier.
struct PendingVersion {
  std::string version;
  std::int64_t unlockTier = 0;
  // Empty when the service gives no time, which keeps that case apart from a time of 0.
  std::optional<std::int64_t> unlocksAt;
  VZL_JSON_FIELDS(PendingVersion, required("version", &PendingVersion::version),
                  required("unlockTier", &PendingVersion::unlockTier),
                  nullable("unlocksAt", &PendingVersion::unlocksAt))
};

// With each key defaulted, an empty object decodes to three zeros. An avg of 0 can therefore stand
// for an absent figure and not a real average.
struct ReviewSummary {
  double avg = 0;
  std::int64_t ratingCount = 0;
  std::int64_t reviewCount = 0;
  VZL_JSON_FIELDS(ReviewSummary, defaulted("avg", &ReviewSummary::avg),
                  defaulted("ratingCount", &ReviewSummary::ratingCount),
                  defaulted("reviewCount", &ReviewSummary::reviewCount))
};

// One game as the signed-in account sees it.
struct Game {
  // Identifies the game in the service calls and forms the first half of the key built by
  // commands::game_key.
  std::string slug;
  std::string title;
  std::int64_t requiredTier = 0;
  std::string version;
  std::string distribution;
  // Empty when the service sends none, whereas version is required and so is there to fall back
  // on.
  std::string displayVersion;
  bool unlocked = false;
  // The default is given twice: this one serves a Game built in code, the one in the table a reply
  // without the key. Both call core::default_platform(), and they need to stay the same.
  std::string platform = core::default_platform();
  // Empty when the key is left out, so a platform not found here is a different case from one
  // listed as false.
  std::map<std::string, bool> platforms;
  std::string androidPackage;
  std::string androidVersionName;
  bool completed = false;
  bool isNtr = false;
  std::int64_t ntrLevel = 0;
  std::int64_t displayOrder = 0;
  std::string updatedAt;
  std::string description;
  std::string cover;
  std::string banner;
  std::vector<std::string> screenshots;
  std::string changelog;
  std::string patchNotes;
  std::vector<StoreLink> storeLinks;
  // Empty when no newer release is waiting, so test it before reading its version or tier.
  std::optional<PendingVersion> pending;
  bool olderRelease = false;
  // Kept in the order of the reply; nothing here sorts or checks it.
  std::vector<std::string> versionsNewestFirst;
  std::map<std::string, std::string> versionAliases;
  // An optional keeps a missing date distinct from the number 0.
  std::optional<std::int64_t> releaseDate;
  ReviewSummary rating;
  // A required key missing from a single game makes the read of the whole Library fail, so the
  // user would get an error and not a shorter list. A key that some replies may lack belongs under
  // defaulted or optional.
  VZL_JSON_FIELDS(Game, required("slug", &Game::slug), required("title", &Game::title),
                  required("requiredTier", &Game::requiredTier), required("version", &Game::version),
                  required("distribution", &Game::distribution), defaulted("displayVersion", &Game::displayVersion),
                  required("unlocked", &Game::unlocked),
                  defaulted("platform", &Game::platform, &core::default_platform),
                  defaulted("platforms", &Game::platforms), defaulted("androidPackage", &Game::androidPackage),
                  defaulted("androidVersionName", &Game::androidVersionName), defaulted("completed", &Game::completed),
                  defaulted("isNtr", &Game::isNtr), defaulted("ntrLevel", &Game::ntrLevel),
                  defaulted("displayOrder", &Game::displayOrder), defaulted("updatedAt", &Game::updatedAt),
                  defaulted("description", &Game::description), defaulted("cover", &Game::cover),
                  defaulted("banner", &Game::banner), defaulted("screenshots", &Game::screenshots),
                  defaulted("changelog", &Game::changelog), defaulted("patchNotes", &Game::patchNotes),
                  defaulted("storeLinks", &Game::storeLinks), optional("pending", &Game::pending),
                  defaulted("olderRelease", &Game::olderRelease),
                  defaulted("versionsNewestFirst", &Game::versionsNewestFirst),
                  defaulted("versionAliases", &Game::versionAliases), optional("releaseDate", &Game::releaseDate),
                  defaulted("rating", &Game::rating))
};

// The library reply; only its games are kept.
struct Library {
  // Dropped by api::library(), yet still required: a reply without it is refused even if its games
  // are complete.
  std::int64_t tier = 0;
  std::vector<Game> games;
  VZL_JSON_FIELDS(Library, required("tier", &Library::tier), required("games", &Library::games))
};

// Signed download addresses, by requested path.
struct SignResp {
  std::int64_t expiresAt = 0;
  // Returned by api::sign() as decoded, without a comparison with the requested paths, so a lookup
  // has to allow for a path that is not there.
  std::map<std::string, std::string> urls;
  VZL_JSON_FIELDS(SignResp, required("expiresAt", &SignResp::expiresAt), required("urls", &SignResp::urls))
};

// One dated release.
struct CalendarEntry {
  // Kept as the service's text; it is not parsed or checked on decoding.
  std::string date;
  std::string gameSlug;
  std::string title;
  std::string version;
  // Required like the other fields, so an entry without a picture still has to carry the key with
  // a string.
  std::string coverUrl;
  std::int64_t tier = 0;
  bool isForecast = false;
  std::int64_t secondsUntil = 0;
  VZL_JSON_FIELDS(CalendarEntry, required("date", &CalendarEntry::date), required("gameSlug", &CalendarEntry::gameSlug),
                  required("title", &CalendarEntry::title), required("version", &CalendarEntry::version),
                  required("coverUrl", &CalendarEntry::coverUrl), required("tier", &CalendarEntry::tier),
                  required("isForecast", &CalendarEntry::isForecast),
                  required("secondsUntil", &CalendarEntry::secondsUntil))
};

// The calendar reply; only its entries are kept.
struct Calendar {
  // An empty list is a valid calendar with no releases, while a reply without the key is a
  // decoding error.
  std::vector<CalendarEntry> entries;
  VZL_JSON_FIELDS(Calendar, required("entries", &Calendar::entries))
};

// Unlike the summary figures, each field here is required, so one incomplete review fails the
// whole reviews reply.
struct ReviewItem {
  std::string author;
  double rating = 0;
  std::string reviewText;
  std::string gameVersion;
  std::string perspective;
  std::int64_t createdAt = 0;
  VZL_JSON_FIELDS(ReviewItem, required("author", &ReviewItem::author), required("rating", &ReviewItem::rating),
                  required("reviewText", &ReviewItem::reviewText), required("gameVersion", &ReviewItem::gameVersion),
                  required("perspective", &ReviewItem::perspective), required("createdAt", &ReviewItem::createdAt))
};

// One of the signed-in user's own reviews.
struct MyReview {
  std::string version;
  // The only field of this record that may be missing; it is then empty and version remains to
  // identify the release.
  std::string displayVersion;
  double rating = 0;
  std::string reviewText;
  std::string perspective;
  VZL_JSON_FIELDS(MyReview, required("version", &MyReview::version),
                  defaulted("displayVersion", &MyReview::displayVersion), required("rating", &MyReview::rating),
                  required("reviewText", &MyReview::reviewText), required("perspective", &MyReview::perspective))
};

// The summary must be present although its own fields have defaults: {"summary": {}} decodes to
// zeros and three empty lists, while {} is an error.
struct LauncherReviews {
  ReviewSummary summary;
  std::vector<ReviewItem> reviews;
  std::vector<MyReview> mine;
  // May be empty or of any length, as decoding does not fix a size; check it before indexing.
  std::vector<std::int64_t> distribution;
  VZL_JSON_FIELDS(LauncherReviews, required("summary", &LauncherReviews::summary),
                  defaulted("reviews", &LauncherReviews::reviews), defaulted("mine", &LauncherReviews::mine),
                  defaulted("distribution", &LauncherReviews::distribution))
};

}  // namespace vzl::api
