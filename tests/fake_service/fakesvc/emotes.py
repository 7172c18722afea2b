"""The studio site's emote pictures: a small picture of its own for every built-in emote name.

The names are the page's own list (ui/src/parts/reviews/emotes.json); any other name answers 404, as the
real site does for a picture it does not have, so the page's text fallback can be seen.
"""

from __future__ import annotations

import colorsys
import functools
import json
import struct
import zlib
from pathlib import Path
from urllib.parse import unquote

from .core import ROUTES, HttpError, Request, Response, State

EMOTES = "/wp-content/themes/twentytwentytwo/img/emotes/"
NAMES_FILE = Path(__file__).resolve().parents[3] / "ui" / "src" / "parts" / "reviews" / "emotes.json"
SIZE = 32


@functools.lru_cache(maxsize=1)
def names() -> frozenset[str]:
    return frozenset(json.loads(NAMES_FILE.read_text(encoding="utf-8")))


def _png(width: int, height: int, pixel) -> bytes:
    """An RGBA PNG whose pixel (x, y) is pixel(x, y)."""
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


@functools.lru_cache(maxsize=256)
def picture(name: str) -> bytes:
    """A round face in a colour of the name's own, with two eyes and a smile."""
    hue = (zlib.crc32(name.encode()) % 360) / 360
    face = tuple(round(c * 255) for c in colorsys.hls_to_rgb(hue, 0.62, 0.7))
    ink = (40, 30, 50)
    c = (SIZE - 1) / 2

    def pixel(x: int, y: int) -> tuple[int, int, int, int]:
        dx, dy = x - c, y - c
        if dx * dx + dy * dy > (SIZE / 2 - 1) ** 2:
            return (0, 0, 0, 0)
        eye = any((x - ex) ** 2 + (y - 12) ** 2 <= 5 for ex in (10, 21))
        smile = abs(dx) <= 8 and abs(9.5 - dx * dx / 14 - dy) <= 1.2
        return (*ink, 255) if eye or smile else (*face, 255)

    return _png(SIZE, SIZE, pixel)


@ROUTES.prefix_route("GET", EMOTES)
def emote(state: State, req: Request) -> Response:
    file = unquote(req.path[len(EMOTES):])
    name = file[: -len(".png")] if file.endswith(".png") else ""
    if name not in names():
        raise HttpError(404, "vzl_no_emote", "No such emote.")
    return Response(body=picture(name), content_type="image/png", headers={"Cache-Control": "max-age=3600"})
