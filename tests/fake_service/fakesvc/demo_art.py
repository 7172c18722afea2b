"""The demo games' pictures (covers, banners, screenshots), drawn here and served from the demo's own site."""

from __future__ import annotations

import colorsys
import html
import re
import struct
import zlib
from functools import lru_cache
from urllib.parse import unquote

from .core import ROUTES, HttpError, Request, Response, State

ART = "/art/"
SIZES = {"cover": (600, 900), "banner": (1600, 600), "shot-1": (1280, 720), "shot-2": (1280, 720), "shot-3": (1280, 720)}


def picture(title: str, hue: int, kind: str) -> str:
    """An SVG picture: a two-tone gradient and soft light shapes; a cover also has the title."""
    width, height = SIZES[kind]
    shift = {"shot-1": 25, "shot-2": 50, "shot-3": 75}.get(kind, 0)
    hue = (hue + shift) % 360
    other = (hue + 55) % 360
    # Covers carry the title (cards show no title over a cover); banners and screenshots do not.
    lines = ([title] if len(title) <= 12 else _split(title)) if kind == "cover" else []
    size = min(height // 12, int(width * 0.85 / (0.55 * max([len(line) for line in lines] + [1]))))
    text = "".join(
        f'<text x="50%" y="{62 + (i - (len(lines) - 1) / 2) * 12:.1f}%" fill="#fff" fill-opacity=".92" font-family="serif" '
        f'font-size="{size}" font-weight="700" text-anchor="middle" dominant-baseline="middle">{html.escape(line)}</text>'
        for i, line in enumerate(lines)
    )
    circles = "".join(
        f'<circle cx="{cx}%" cy="{cy}%" r="{r}" fill="hsl({(hue + d) % 360},80%,70%)" fill-opacity="{o}"/>'
        for cx, cy, r, d, o in ((22, 24, width // 4, 20, 0.16), (78, 30, width // 6, 70, 0.14), (60, 78, width // 3, 120, 0.1))
    )
    return (
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" viewBox="0 0 {width} {height}">'
        '<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1">'
        f'<stop offset="0" stop-color="hsl({hue},55%,38%)"/><stop offset="1" stop-color="hsl({other},65%,12%)"/>'
        '</linearGradient><linearGradient id="s" x1="0" y1="0" x2="0" y2="1">'
        '<stop offset=".45" stop-color="#000" stop-opacity="0"/><stop offset="1" stop-color="#000" stop-opacity=".55"/>'
        f'</linearGradient></defs><rect width="{width}" height="{height}" fill="url(#g)"/>{circles}'
        f'<rect width="{width}" height="{height}" fill="url(#s)"/>{text}</svg>'
    )


@lru_cache(maxsize=1024)
def bitmap(hue: int, kind: str) -> bytes:
    """A PNG picture of a kind's size: a vertical two-tone gradient with a light band (no title).

    Stands for the pictures the real service serves, which the page decodes to full-size bitmaps."""
    width, height = SIZES[kind]
    top = colorsys.hls_to_rgb(hue / 360, 0.38, 0.55)
    bottom = colorsys.hls_to_rgb(((hue + 55) % 360) / 360, 0.12, 0.65)
    bands = []
    for n in range(64):
        t = n / 63
        light = 0.12 if abs(t - 0.3) < 0.08 else 0.0
        rgb = bytes(min(255, int((a + (b - a) * t + light) * 255)) for a, b in zip(top, bottom))
        bands.append(b"\x00" + rgb * width)
    rows = [bands[y * 64 // height] for y in range(height)]

    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"".join(rows), 1)) + chunk(b"IEND", b"")


def checks(width: int = 1600, height: int = 600, square: int = 16) -> str:
    """A black and white checkerboard of a banner's size: sharp wherever it is drawn, so a blur shows plainly."""
    return (
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" viewBox="0 0 {width} {height}">'
        f'<defs><pattern id="c" width="{2 * square}" height="{2 * square}" patternUnits="userSpaceOnUse">'
        f'<rect width="{2 * square}" height="{2 * square}" fill="#fff"/><rect width="{square}" height="{square}"/>'
        f'<rect x="{square}" y="{square}" width="{square}" height="{square}"/></pattern></defs>'
        f'<rect width="{width}" height="{height}" fill="url(#c)"/></svg>'
    )


def _split(title: str) -> list[str]:
    words = title.split()
    half = (len(words) + 1) // 2
    return [" ".join(words[:half]), " ".join(words[half:])]


@ROUTES.prefix_route("GET", ART)
def serve_art(state: State, req: Request) -> Response:
    from .demo import ART as KNOWN

    match = re.fullmatch(r"([^/]+)/([a-z0-9-]+)\.(svg|png)", req.path[len(ART):])
    if match is not None and match.group(2) == "checks" and match.group(3) == "svg":
        # For any slug: the end-to-end tests' sharp banner.
        return Response(status=200, body=checks().encode(), content_type="image/svg+xml")
    if match is None or match.group(2) not in SIZES:
        raise HttpError(404, "vzl_no_picture", "No such picture.")
    slug, kind, form = unquote(match.group(1)), match.group(2), match.group(3)
    known = KNOWN.get(slug)
    if form == "png":
        # Any slug has a bitmap (the benchmarks' generated catalogues): its hue from the slug.
        hue = known[1] if known else zlib.crc32(slug.encode()) % 360
        response = Response(status=200, body=bitmap(hue, kind), content_type="image/png")
    elif known is None:
        raise HttpError(404, "vzl_no_picture", "No such picture.")
    else:
        response = Response(status=200, body=picture(known[0], known[1], kind).encode(), content_type="image/svg+xml")
    response.headers["Cache-Control"] = "public, max-age=3600"
    return response
