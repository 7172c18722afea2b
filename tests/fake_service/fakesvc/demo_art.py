"""The demo games' pictures (covers, banners, screenshots), drawn here and served from the demo's own site."""

from __future__ import annotations

import html
import re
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


def _split(title: str) -> list[str]:
    words = title.split()
    half = (len(words) + 1) // 2
    return [" ".join(words[:half]), " ".join(words[half:])]


@ROUTES.prefix_route("GET", ART)
def serve_art(state: State, req: Request) -> Response:
    from .demo import ART as KNOWN

    match = re.fullmatch(r"([^/]+)/([a-z0-9-]+)\.svg", req.path[len(ART):])
    known = KNOWN.get(unquote(match.group(1))) if match else None
    if match is None or known is None or match.group(2) not in SIZES:
        raise HttpError(404, "vzl_no_picture", "No such picture.")
    title, hue = known
    response = Response(status=200, body=picture(title, hue, match.group(2)).encode(), content_type="image/svg+xml")
    response.headers["Cache-Control"] = "public, max-age=3600"
    return response
