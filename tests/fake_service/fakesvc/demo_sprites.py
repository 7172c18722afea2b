"""The demo's sprite set: one character of layered pictures for one demo game.

The pictures are files of the game's builds (below game/images/sprites/), and the manifest that names
them is what the demo publishes for the game on its published-sprites route, so an installed copy of the
game fills the launcher's Sprites view.
"""

from __future__ import annotations

import json
import struct
import zlib
from functools import cache

GAME = "glasshouse-summer"
PREFIX = "images/sprites"
W, H = 300, 600


def _png(pixel) -> bytes:
    """An RGBA PNG of W × H; pixel(x, y) gives (r, g, b, a)."""
    rows = bytearray()
    for y in range(H):
        rows.append(0)
        for x in range(W):
            rows.extend(pixel(x, y))

    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", W, H, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")


def _layer(color: tuple[int, int, int], left: int, top: int, right: int, bottom: int, oval: bool = False) -> bytes:
    """One layer of the figure: a filled box or oval on a transparent picture."""
    cx, cy, rx, ry = (left + right) / 2, (top + bottom) / 2, (right - left) / 2, (bottom - top) / 2

    def pixel(x: int, y: int) -> tuple[int, int, int, int]:
        inside = left <= x < right and top <= y < bottom
        if oval and inside:
            inside = ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1
        return (*color, 255) if inside else (0, 0, 0, 0)

    return _png(pixel)


@cache
def pictures() -> dict[str, bytes]:
    """The layers by their path below the game folder."""
    skin, hair = (236, 196, 164), (70, 45, 35)
    layers = {
        "mira/body.png": _layer(skin, 112, 60, 188, 570),
        "mira/head.png": _layer(skin, 98, 24, 202, 150, oval=True),
        "mira/outfit_apron.png": _layer((70, 140, 90), 84, 170, 216, 480),
        "mira/outfit_raincoat.png": _layer((220, 180, 40), 74, 160, 226, 530),
        "mira/hair_bun.png": _layer(hair, 112, 0, 188, 60, oval=True),
        "mira/hair_fringe.png": _layer(hair, 100, 20, 200, 70),
        "mira/face_smile.png": _layer((60, 35, 35), 132, 100, 168, 108),
        "mira/face_surprised.png": _layer((60, 35, 35), 142, 102, 158, 122, oval=True),
    }
    return {f"game/{PREFIX}/{name}": data for name, data in layers.items()}


def manifest() -> str:
    """The published manifest text of the set."""
    def option(id_: str, label: str, name: str, **more: object) -> dict[str, object]:
        return {"id": id_, "label": label, "image": f"mira/{name}.png", **more}

    return json.dumps({
        "gameSlug": GAME,
        "manifestVersion": 1,
        "assets": {"archive": None, "prefix": PREFIX},
        "characters": [{
            "id": "mira",
            "name": "Mira",
            "kind": "composite",
            "variant": "Botany club",
            "defaultExpression": "smile",
            "axes": [
                {"id": "body", "label": "Body", "type": "single", "options": [option("base", "Base", "body")]},
                {"id": "head", "label": "Head", "type": "single", "options": [option("head", "Head", "head")]},
                {"id": "outfit", "label": "Outfit", "type": "single", "defaultOption": "apron", "options": [
                    option("apron", "Garden apron", "outfit_apron"),
                    option("raincoat", "Storm raincoat", "outfit_raincoat", spoiler=True)]},
                {"id": "hair", "label": "Hair", "type": "multi", "optional": True, "options": [
                    option("bun", "Bun", "hair_bun"), option("fringe", "Fringe", "hair_fringe")]},
                {"id": "face", "label": "Face", "type": "single", "options": [
                    option("smile", "Smile", "face_smile"), option("surprised", "Surprised", "face_surprised")]},
            ],
            "expressions": [
                option("smile", "Smile", "face_smile"),
                option("surprised", "Surprised", "face_surprised"),
            ],
        }],
    })
