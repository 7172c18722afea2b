"""Sample catalogue for the demo: made-up visual novels across tiers, with calendar entries and reviews."""

from __future__ import annotations

import time
from datetime import datetime, timezone
from typing import Any
from urllib.parse import quote

from . import demo_sprites

DAY = 86400

# Title and hue of each demo game's pictures, and title and first version of each demo game.
ART: dict[str, tuple[str, int]] = {}
DEMO_TITLES: dict[str, tuple[str, str]] = {}

ME = {"userId": 4242, "name": "Demo Patron", "tier": 5, "source": "patreon"}


def _picture(site: str, slug: str, kind: str) -> str:
    """The address of a demo picture on the demo's own site (served by demo_art)."""
    return f"{site}art/{quote(slug, safe='')}/{kind}.svg"


def _iso_day(at: float) -> str:
    return datetime.fromtimestamp(at, tz=timezone.utc).strftime("%Y-%m-%d")


def _game(now: float, site: str, slug: str, title: str, hue: int, days_ago: int, **fields: Any) -> dict[str, Any]:
    ART[slug] = (title, hue)
    game: dict[str, Any] = {
        "slug": slug,
        "title": title,
        "requiredTier": 0,
        "version": "1.0",
        "distribution": "files",
        "displayVersion": "",
        "unlocked": True,
        "platform": "pc",
        "platforms": {"pc": True},
        "androidPackage": "",
        "androidVersionName": "",
        "completed": False,
        "isNtr": False,
        "ntrLevel": 0,
        "displayOrder": 0,
        "updatedAt": _iso_day(now - days_ago * DAY),
        "description": "",
        "cover": _picture(site, slug, "cover"),
        "banner": _picture(site, slug, "banner"),
        "screenshots": [_picture(site, slug, f"shot-{n}") for n in (1, 2, 3)],
        "changelog": "",
        "patchNotes": "",
        "storeLinks": [],
        "pending": None,
        "olderRelease": False,
        "versionsNewestFirst": [],
        "versionAliases": {},
        "releaseDate": int(now - days_ago * DAY),
        "rating": {"avg": 0.0, "ratingCount": 0, "reviewCount": 0},
    }
    game.update(fields)
    return game


def _games(now: float, site: str) -> list[dict[str, Any]]:
    return [
        _game(
            now, site, "lanterns-of-merrow-bay", "Lanterns of Merrow Bay", 200, 40,
            version="1.4.2", completed=True, displayOrder=1,
            platforms={"pc": True, "android": True},
            androidPackage="com.example.merrowbay", androidVersionName="1.4.2",
            description="A fishing town, a festival of paper lanterns, and a ferry that only runs at night. "
            "Spend one last summer with the friends you left behind.",
            changelog="Fixed the lighthouse ending not unlocking the gallery.",
            patchNotes="Gallery fix; new rollback-safe save format.",
            storeLinks=[{"name": "Studio Store", "url": "https://store.example.com/merrow-bay"}],
            versionsNewestFirst=["1.4.2", "1.4.1", "1.4.0", "1.3"],
            versionAliases={"1.4.2-final": "1.4.2", "v1.3": "1.3"},
            rating={"avg": 4.6, "ratingCount": 38, "reviewCount": 3},
        ),
        _game(
            now, site, "glasshouse-summer", "The Glasshouse Summer", 110, 12,
            requiredTier=5, version="0.9.1", displayVersion="0.9.1 (Act 2)",
            description="Botany club, a derelict greenhouse and three weeks to save it from demolition.",
            changelog="0.10.0: Act 3 opens with the night-market route and two new endings.",
            patchNotes="Typo fixes and a new greenhouse sprite set.",
            pending={"version": "0.10.0", "unlockTier": 10, "unlocksAt": int(now + 6 * DAY)},
            olderRelease=True,
            versionsNewestFirst=["0.10.0", "0.9.1", "0.9.0", "0.8.2"],
            versionAliases={"0.9.1b": "0.9.1"},
            rating={"avg": 4.0, "ratingCount": 21, "reviewCount": 2},
        ),
        _game(
            now, site, "ashen-crown-academy", "Ashen Crown Academy", 10, 9,
            requiredTier=10, version="3.2.0", displayVersion="Chapter 3 (v2)", unlocked=False,
            description="A boarding school for heirs of fallen houses, where every exam is a duel of words.",
            changelog="Chapter 3 rebalanced; council scenes rewritten.",
            versionsNewestFirst=["3.2.0", "3.1.0", "2.0.0"],
            rating={"avg": 4.3, "ratingCount": 15, "reviewCount": 0},
        ),
        _game(
            now, site, "starling-road", "Starling Road", 280, 70,
            requiredTier=5, version="2.0.3", distribution="archive", completed=True,
            description="A road trip across a flooded country in a van that is also a bookshop.",
            patchNotes="Final release with all epilogues.",
            versionsNewestFirst=["2.0.3", "2.0.0"],
            rating={"avg": 3.8, "ratingCount": 9, "reviewCount": 0},
        ),
        _game(
            now, site, "nightfall-at-vellan-house", "Nightfall at Vellan House", 330, 3,
            requiredTier=20, version="0.5.0", unlocked=False, isNtr=True, ntrLevel=1,
            description="An inheritance, a manor in the marsh and a housekeeper who knows too much.",
            versionsNewestFirst=["0.5.0", "0.4.0"],
        ),
        _game(
            now, site, "paper-cranes-prologue", "Paper Cranes: Prologue", 45, 120,
            version="1.0", distribution="file", completed=True, releaseDate=None,
            description="A free short story that sets up the studio's next project.",
        ),
    ]


def _android(game: dict[str, Any]) -> dict[str, Any]:
    copy = dict(game)
    copy["platform"] = "android"
    return copy


def _calendar(now: float, games: list[dict[str, Any]]) -> list[dict[str, Any]]:
    covers = {g["slug"]: (g["title"], g["cover"]) for g in games}
    plan = [
        (-40, "lanterns-of-merrow-bay", "1.4.2", 0, False),
        (-9, "ashen-crown-academy", "3.2.0", 10, False),
        (0.2, "starling-road", "2.1.0", 5, False),
        (6, "glasshouse-summer", "0.10.0", 10, False),
        (6, "lanterns-of-merrow-bay", "1.5.0", 20, True),
        (20, "glasshouse-summer", "0.10.0", 5, True),
        (35, "nightfall-at-vellan-house", "0.6.0", 20, True),
    ]
    entries = []
    for days, slug, version, tier, forecast in plan:
        title, cover = covers[slug]
        at = now + days * DAY
        entries.append(
            {
                "date": _iso_day(at),
                "gameSlug": slug,
                "title": title,
                "version": version,
                "coverUrl": cover,
                "tier": tier,
                "isForecast": forecast,
                "secondsUntil": int(at - now),
            }
        )
    return entries


def _reviews(now: float) -> dict[str, Any]:
    def item(author: str, rating: float, text: str, version: str, perspective: str, days_ago: int) -> dict[str, Any]:
        return {
            "author": author,
            "rating": rating,
            "reviewText": text,
            "gameVersion": version,
            "perspective": perspective,
            "createdAt": int(now - days_ago * DAY),
        }

    return {
        "lanterns-of-merrow-bay": {
            "summary": {"avg": 4.6, "ratingCount": 38, "reviewCount": 3},
            "reviews": [
                item("tidewatcher", 5.0, "The lighthouse ending wrecked me :MarenSad: ||the ferry comes back|| Worth every minute.", "1.4.2", "player", 4),
                item("Mirelle", 4.0, "Lovely writing, the middle act drags a little.", "1.4.1", "player", 30),
                item("quietfox", 5.0, "Best soundtrack of any game I own.", "1.4.0", "player", 75),
            ],
            "mine": [
                {
                    "version": "1.4.1",
                    "displayVersion": "1.4.1",
                    "rating": 5.0,
                    "reviewText": "Played it twice in one weekend.",
                    "perspective": "player",
                }
            ],
            "distribution": [0, 1, 2, 8, 27],
        },
        "glasshouse-summer": {
            "summary": {"avg": 4.0, "ratingCount": 21, "reviewCount": 2},
            "reviews": [
                item("fernlight", 4.5, "Act 2 finally gives the club president some depth.", "0.9.1", "player", 6),
                item("R. Okafor", 3.5, "Charming, but updates are slow.", "0.9.0", "player", 40),
            ],
            "mine": [],
            "distribution": [1, 1, 3, 9, 7],
        },
    }


def load(state: Any) -> None:
    """The start state of the demo: the catalogue (pictures on the demo's own site), its calendar and reviews,
    and the builds of the current versions that are ready (demo_builds makes them at start-up)."""
    from .demo_builds import ready

    now = time.time()
    games = _games(now, state.site)
    for game in games:
        DEMO_TITLES[game["slug"]] = (game["title"], game["version"])
    state.demo_published = {}
    state.builds = {}
    for game in games:
        build = ready(game["slug"], "pc", game["version"])
        if build is not None:
            state.builds[(game["slug"], "pc")] = build
    state.me = dict(ME)
    state.games = games + [_android(g) for g in games if g["platforms"].get("android")]
    state.calendar = _calendar(now, games)
    state.sprites = {demo_sprites.GAME: demo_sprites.manifest()}
    state.reviews = _reviews(now)
    # The demo offers the launcher's own version, so it never asks to update.
    state.launcher_latest = '{"version":"0.8.17","notes":"","portable":{},"platforms":{}}'


def publish_in_catalogue(state: Any, slug: str, version: str) -> None:
    """Offers a newer build of a demo game: its catalogue entries name the version and today's date.
    The caller holds the state's lock."""
    today = _iso_day(time.time())
    for game in state.games:
        if not isinstance(game, dict) or game.get("slug") != slug:
            continue
        if game.get("version") == version:
            continue
        older = game.get("version", "")
        newest = [v for v in game.get("versionsNewestFirst") or [] if v != version]
        at = newest.index(older) if older in newest else 0
        game["versionsNewestFirst"] = newest[:at] + [version] + newest[at:]
        game["version"] = version
        game["displayVersion"] = ""
        game["updatedAt"] = today
        game["changelog"] = f"- Build {version} published from the demo's command line\n- Rewritten opening scene\n- Smaller save files"
        game["patchNotes"] = f"Build {version}: a newer demo build, so that the launcher has an update to offer."
        if game.get("platform", "pc") == "android":
            game["androidVersionName"] = version
