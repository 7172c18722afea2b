"""Installable builds of every demo game, made on disk at start-up, and publishing a newer build.

Each build lives in its own folder below the builds folder (`SLUG/PLATFORM/VERSION/`), with the
manifest written last as `manifest.json`; a folder with its manifest is reused by the next start.
Contents are derived from the game, the path and the version a file last changed in, so a newer build
shares the unchanged files of the one before it and an update downloads only what changed.
"""

from __future__ import annotations

import hashlib
import io
import json
import os
import re
import shutil
import threading
import zipfile
from typing import Any

from . import demo_sprites
from .core import CONTROL, ROUTES, HttpError, Request, Response, State

KB = 1024
MB = 1024 * 1024

LAUNCHER = """#!/bin/sh
# A stand-in game: shows a message, or just runs a while when no dialog tool is installed.
if command -v zenity >/dev/null 2>&1; then
  exec zenity --info --title="{title}" --text="{title} {version} is running. Close this window to quit."
fi
if command -v xmessage >/dev/null 2>&1; then
  exec xmessage -center "{title} {version} is running. Close this window to quit."
fi
echo "{title} {version} is running."
sleep 20
"""

# Per game: the program's base name, the distribution, and its data files as (path, size, changes with
# every new build). Every build also holds PROGRAM.exe, PROGRAM.sh (the launcher above), game/script.rpy
# and game/options.rpy, which change with every build; "also_32_bit" adds PROGRAM-32.exe (started through
# PROGRAM.sh too), "sprites" the pictures of the demo's sprite set.
SPECS: dict[str, dict[str, Any]] = {
    "lanterns-of-merrow-bay": {
        "program": "LanternsOfMerrowBay",
        # A 32-bit program beside the 64-bit one: the launcher lets the player choose.
        "also_32_bit": True,
        "data": [("game/data/art.bin", 30 * MB, False), ("game/data/music.bin", 12 * MB, False),
                 ("game/data/scenes.bin", 6 * MB, True)],
    },
    "glasshouse-summer": {
        "program": "GlasshouseSummer",
        # The layered pictures of the demo's sprite set (demo_sprites).
        "sprites": True,
        "data": [("game/data/chapter1.bin", 10 * MB, False), ("game/data/chapter2.bin", 7 * MB, True),
                 ("game/data/voices.bin", 4 * MB, False)],
    },
    "ashen-crown-academy": {
        "program": "AshenCrownAcademy",
        "data": [("game/data/academy.bin", 9 * MB, False), ("game/data/council.bin", 3 * MB, True)],
    },
    "starling-road": {
        "program": "StarlingRoad",
        "archive": True,
        "data": [("game/data/road.bin", 5 * MB, False), ("game/data/epilogues.bin", 2 * MB, True)],
    },
    "nightfall-at-vellan-house": {
        "program": "NightfallAtVellanHouse",
        "data": [("game/data/manor.bin", 1536 * KB, False), ("game/data/marsh.bin", 512 * KB, True)],
    },
    "paper-cranes-prologue": {
        # A one-file build: the program is a script padded to a few hundred KB.
        "program": "PaperCranesPrologue",
        "single": 300 * KB,
        "data": [],
    },
}

# Raised when the files of a build change, so that builds made by an older service are made again.
LAYOUT = "r2"

_lock = threading.Lock()
# Finished builds by (slug, platform, version); filled by the start-up thread and by publishing.
_ready: dict[tuple[str, str, str], dict[str, Any]] = {}
_folder = ""


def _bytes(seed: str, size: int) -> bytes:
    return hashlib.shake_256(seed.encode()).digest(size)


def bump(version: str, steps: int) -> str:
    """The version `steps` builds after this one: its last number raised by `steps`."""
    match = re.match(r"^(.*?)(\d+)(\D*)$", version)
    if steps <= 0:
        return version
    if match is None:
        return f"{version}.{steps}"
    return f"{match.group(1)}{int(match.group(2)) + steps}{match.group(3)}"


def _files(slug: str, title: str, base: str, steps: int) -> dict[str, bytes]:
    """The files of the build `steps` after `base`, in manifest order."""
    spec = SPECS[slug]
    version = bump(base, steps)
    program = spec["program"]
    script = LAUNCHER.format(title=title, version=version).encode()
    if "single" in spec:
        padding = _bytes(f"{slug}/pad/{version}", spec["single"] // 2).hex().encode()
        return {f"{program}.exe": script + b"exit 0\n# " + padding[: max(0, spec["single"] - len(script) - 10)] + b"\n"}
    files = {
        f"{program}.exe": b"MZ" + bytes(254),
        f"{program}.sh": script,
        "game/script.rpy": f'label start:\n    "{title}, build {version}."\n    return\n'.encode(),
        "game/options.rpy": f'define config.version = "{version}"\n'.encode(),
        "README.txt": f"{title} {version}: a demo build served by the local demo service.\n".encode(),
    }
    if spec.get("also_32_bit"):
        files[f"{program}-32.exe"] = b"MZ" + bytes(126)
    if spec.get("sprites"):
        files.update(demo_sprites.pictures())
    for path, size, changes in spec["data"]:
        files[path] = _bytes(f"{slug}/{path}/{version if changes else base}", size)
    return files


def _zip(files: dict[str, bytes]) -> bytes:
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", compression=zipfile.ZIP_STORED) as archive:
        for path, data in files.items():
            info = zipfile.ZipInfo(path, date_time=(2024, 1, 1, 0, 0, 0))
            info.external_attr = (0o755 if data.startswith(b"#!") else 0o644) << 16
            # Small texts compress; the generated data would not.
            info.compress_type = zipfile.ZIP_DEFLATED if len(data) < 64 * KB else zipfile.ZIP_STORED
            archive.writestr(info, data)
    return out.getvalue()


def _entry(path: str, data: bytes) -> dict[str, Any]:
    return {"path": path, "size": len(data), "sha256": hashlib.sha256(data).hexdigest()}


def _remove_abandoned(home: str) -> None:
    """Removes the staging folders of this build left by services that stopped while making it."""
    parent, name = os.path.split(home)
    try:
        siblings = os.listdir(parent)
    except OSError:
        return
    for sibling in siblings:
        match = re.fullmatch(re.escape(name) + r"\.part-(\d+)-\d+", sibling)
        if match is None:
            continue
        try:
            os.kill(int(match.group(1)), 0)
        except ProcessLookupError:
            shutil.rmtree(os.path.join(parent, sibling), ignore_errors=True)
        except OSError:
            pass


def make_build(folder: str, slug: str, title: str, base: str, steps: int, platform: str = "pc") -> dict[str, Any]:
    """The build `steps` after `base` of a game, made below `folder` unless it is there already."""
    spec = SPECS[slug]
    version = bump(base, steps)
    home = os.path.join(folder, LAYOUT, slug, platform, version)
    manifest_path = os.path.join(home, "manifest.json")
    if not os.path.isfile(manifest_path):
        files = _files(slug, title, base, steps)
        if spec.get("archive"):
            name = f"{spec['program']}-{version}.zip"
            files = {name: _zip(files)}
        distribution = "archive" if spec.get("archive") else "file" if "single" in spec else "files"
        manifest = {
            "game": slug,
            "version": version,
            "platform": platform,
            "distribution": distribution,
            "files": [_entry(p, d) for p, d in files.items()],
        }
        _remove_abandoned(home)
        staging = f"{home}.part-{os.getpid()}-{threading.get_ident()}"
        shutil.rmtree(staging, ignore_errors=True)
        for path, data in files.items():
            target = os.path.join(staging, "files", path)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as f:
                f.write(data)
        with open(os.path.join(staging, "manifest.json"), "w", encoding="utf-8") as f:
            json.dump(manifest, f)
        os.makedirs(os.path.dirname(home), exist_ok=True)
        try:
            os.rename(staging, home)
        except OSError:  # made meanwhile by another service sharing the folder
            shutil.rmtree(staging, ignore_errors=True)
            if os.path.isdir(home) and not os.path.isfile(manifest_path):
                shutil.rmtree(home, ignore_errors=True)
                return make_build(folder, slug, title, base, steps, platform)
    with open(manifest_path, encoding="utf-8") as f:
        manifest = json.load(f)
    build = {"manifest": manifest, "root": os.path.join(home, "files"), "content": {}, "bundle": None}
    with _lock:
        _ready[(slug, platform, manifest["version"])] = build
    return build


def ready(slug: str, platform: str, version: str) -> dict[str, Any] | None:
    with _lock:
        return _ready.get((slug, platform, version))


def start(state: State, folder: str, games: list[dict[str, Any]], published: dict[str, int]) -> threading.Thread:
    """Makes every demo game's current build in the background; each is registered as it is done,
    unless a build of that game was registered meanwhile."""
    global _folder
    _folder = folder

    from .demo import DEMO_TITLES

    def run() -> None:
        for game in games:
            slug = game["slug"]
            if slug not in SPECS or slug not in DEMO_TITLES:
                continue
            steps = published.get(slug, 0)
            title, base = DEMO_TITLES[slug]
            build = make_build(folder, slug, title, base, steps)
            with state.lock:
                if getattr(state, "demo_published", {}).get(slug, 0) == steps:
                    state.builds.setdefault((slug, "pc"), build)

    thread = threading.Thread(target=run, name="demo-builds", daemon=True)
    thread.start()
    return thread


# --- publishing a newer build


def _publish(state: State, slug: str) -> dict[str, Any]:
    """Makes the next build of a demo game and offers it: a newer version in the catalogue, updated today."""
    from .demo import DEMO_TITLES, publish_in_catalogue

    if slug not in SPECS or slug not in DEMO_TITLES:
        raise HttpError(404, "vzl_unknown_game", "Not a demo game.")
    if not _folder:
        raise HttpError(400, "vzl_no_demo", "The service was not started with --demo.")
    title, base = DEMO_TITLES[slug]
    with state.lock:
        steps = state.demo_published.get(slug, 0) + 1
    build = make_build(_folder, slug, title, base, steps)
    with state.lock:
        state.demo_published[slug] = steps
        state.builds[(slug, "pc")] = build
        publish_in_catalogue(state, slug, build["manifest"]["version"])
    return build["manifest"]


@ROUTES.route("POST", CONTROL + "/demo/publish")
def publish(state: State, req: Request) -> Response:
    """Body: {"game": SLUG}. Answers {"ok":true,"version":…}."""
    slug = req.json_object().get("game")
    if not isinstance(slug, str):
        raise HttpError(400, "bad_value", "game must be a demo game's slug")
    manifest = _publish(state, slug)
    return Response.json({"ok": True, "version": manifest["version"]})
