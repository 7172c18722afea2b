"""Pairing, account, library, calendar, reviews and signing, plus the pairing page at the site root."""

from __future__ import annotations

import html
import time
from typing import Any
from urllib.parse import parse_qs

from .core import (
    API,
    PAIR_TTL_SECONDS,
    ROUTES,
    SIGNED_URL_TTL_SECONDS,
    HttpError,
    Request,
    Response,
    State,
    game_paths,
    new_pairing_code,
    new_token,
)

# --- pairing


def start_pairing(state: State) -> str:
    with state.lock:
        code = new_pairing_code()
        state.pairings[code] = {
            "code": code,
            "createdAt": time.time(),
            "expiresAt": time.time() + PAIR_TTL_SECONDS,
            "token": None,
        }
        return code


def _live_pairing(state: State, code: str) -> dict[str, Any] | None:
    with state.lock:
        pairing = state.pairings.get(code)
        if pairing is not None and pairing["expiresAt"] < time.time():
            del state.pairings[code]
            return None
        return pairing


def confirm_pairing(state: State, code: str | None, token: str | None = None) -> str:
    """As if the user pressed Confirm on the pairing page. No code: the newest waiting pairing."""
    with state.lock:
        if code is None:
            waiting = [p for p in state.pairings.values() if p["token"] is None and p["expiresAt"] >= time.time()]
            if not waiting:
                raise HttpError(404, "vzl_no_pairing", "No pairing is waiting.")
            code = max(waiting, key=lambda p: p["createdAt"])["code"]
        pairing = _live_pairing(state, code)
        if pairing is None:
            raise HttpError(404, "vzl_unknown_code", "Unknown or expired pairing code.")
        if pairing["token"] is None:
            pairing["token"] = token if token is not None else new_token()
            state.tokens.add(pairing["token"])
        return pairing["token"]


@ROUTES.route("POST", API + "/session/start")
def session_start(state: State, req: Request) -> Response:
    return Response.json({"code": start_pairing(state)})


@ROUTES.route("POST", API + "/session/poll")
def session_poll(state: State, req: Request) -> Response:
    code = req.json_object().get("code")
    if not isinstance(code, str):
        raise HttpError(400, "rest_invalid_param", "Invalid parameter(s): code")
    with state.lock:
        known = code in state.pairings
        pairing = _live_pairing(state, code)
        if pairing is None:
            if known:
                return Response.json({"status": "expired"})
            raise HttpError(404, "vzl_unknown_code", "Unknown pairing code.")
        if pairing["token"] is None:
            return Response.json({"status": "pending"})
        # The token is handed out once; the code is spent with it.
        del state.pairings[code]
        return Response.json({"status": "paired", "token": pairing["token"]})


# --- account and library


@ROUTES.route("GET", API + "/me", auth=True)
def me(state: State, req: Request) -> Response:
    with state.lock:
        return Response.json(state.me)


@ROUTES.route("GET", API + "/library", auth=True)
def library(state: State, req: Request) -> Response:
    platform = req.require_param("platform")
    with state.lock:
        games = [g for g in state.games if not isinstance(g, dict) or g.get("platform", "pc") == platform]
        tier = state.me.get("tier", 0) if isinstance(state.me, dict) else 0
        return Response.json({"tier": tier, "games": games})


@ROUTES.route("GET", API + "/calendar", auth=True)
def calendar(state: State, req: Request) -> Response:
    with state.lock:
        return Response.json({"entries": state.calendar})


# --- reviews


def empty_reviews() -> dict[str, Any]:
    return {
        "summary": {"avg": 0.0, "ratingCount": 0, "reviewCount": 0},
        "reviews": [],
        "mine": [],
        "distribution": [0, 0, 0, 0, 0],
    }


@ROUTES.route("GET", API + "/reviews", auth=True)
def reviews(state: State, req: Request) -> Response:
    slug = req.require_param("game")
    with state.lock:
        if slug in state.reviews:
            return Response.json(state.reviews[slug])
        if state.find_game(slug) is not None:
            return Response.json(empty_reviews())
    raise HttpError(404, "vzl_unknown_game", "Unknown game.")


def _review_error(status: int, text: str) -> HttpError:
    return HttpError(status, "vzl_review", text, body={"success": False, "error": text})


@ROUTES.route("POST", API + "/review", auth=True)
def submit_review(state: State, req: Request) -> Response:
    try:
        body = req.json_object()
    except HttpError:
        raise _review_error(400, "Invalid review.") from None
    texts = ("slug", "version", "review_text", "perspective")
    rating = body.get("rating")
    if any(not isinstance(body.get(k), str) for k in texts) or not isinstance(rating, (int, float)) or isinstance(rating, bool):
        raise _review_error(400, "Invalid review.")
    if not 0 <= rating <= 5:
        raise _review_error(400, "Rating must be between 0 and 5.")
    slug, version = body["slug"], body["version"]
    with state.lock:
        if slug not in state.reviews and state.find_game(slug) is None:
            raise _review_error(404, "Unknown game.")
        doc = state.reviews.get(slug)
        if not isinstance(doc, dict):
            doc = state.reviews[slug] = empty_reviews()
        mine = [m for m in doc.get("mine") or [] if not (isinstance(m, dict) and m.get("version") == version)]
        if rating > 0:  # a rating of 0 removes the user's review of that version
            mine.append(
                {
                    "version": version,
                    "displayVersion": version,
                    "rating": float(rating),
                    "reviewText": body["review_text"],
                    "perspective": body["perspective"],
                }
            )
        doc["mine"] = mine
    return Response.json({"success": True})


# --- signed download addresses


@ROUTES.route("POST", API + "/sign", auth=True)
def sign(state: State, req: Request) -> Response:
    game, platform, paths = game_paths(req)
    expires = int(time.time()) + SIGNED_URL_TTL_SECONDS
    with state.lock:
        urls = {p: state.sign_url(game, platform, p, expires) for p in paths}
    return Response.json({"expiresAt": expires, "urls": urls})


# --- the studio site: landing page and pairing page

_PAGE = """<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>{title}</title>
<style>
body {{ font-family: sans-serif; background: #17131f; color: #eee; display: flex; justify-content: center; }}
main {{ max-width: 28rem; margin-top: 4rem; padding: 2rem; background: #241d31; border-radius: 12px; }}
code {{ font-size: 1.4rem; letter-spacing: 0.1em; }}
button {{ font-size: 1.1rem; padding: 0.6rem 1.6rem; border: 0; border-radius: 8px; background: #c86bfa; color: #fff; }}
</style></head>
<body><main><h1>{title}</h1>{content}</main></body></html>
"""


def _page(title: str, content: str, status: int = 200) -> Response:
    return Response.html(_PAGE.format(title=html.escape(title), content=content), status)


def _account_line(state: State) -> str:
    with state.lock:
        me = state.me if isinstance(state.me, dict) else {}
        name, tier, source = me.get("name", "?"), me.get("tier", 0), me.get("source", "")
    return f"<p>Signed in as <b>{html.escape(str(name))}</b> (tier {html.escape(str(tier))}, {html.escape(str(source))}).</p>"


@ROUTES.route("GET", "/")
def site_root(state: State, req: Request) -> Response:
    code = req.param("vzl_pair")
    if code is None:
        return _page("Studio site", "<p>This is a stand-in for the studio's web site.</p>")
    pairing = _live_pairing(state, code)
    if pairing is None:
        return _page("Pair launcher", "<p>This pairing code is unknown or has expired.</p>", 404)
    if pairing["token"] is not None:
        return _page("Pair launcher", "<p>This launcher is already paired. You can close this page.</p>")
    form = (
        f"<p>A launcher asks to sign in with the code</p><p><code>{html.escape(code)}</code></p>"
        f"{_account_line(state)}"
        '<form method="post" action="/">'
        f'<input type="hidden" name="vzl_pair" value="{html.escape(code, quote=True)}">'
        '<button type="submit">Confirm</button></form>'
    )
    return _page("Pair launcher", form)


@ROUTES.route("POST", "/")
def site_confirm(state: State, req: Request) -> Response:
    form = parse_qs(req.body.decode("utf-8", errors="replace"))
    code = (form.get("vzl_pair") or [""])[0]
    try:
        confirm_pairing(state, code)
    except HttpError:
        return _page("Pair launcher", "<p>This pairing code is unknown or has expired.</p>", 404)
    return _page("Launcher paired", "<p>Done. You can close this page and return to the launcher.</p>")
