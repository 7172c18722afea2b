"""The published sprite manifests: GET /sprites?slug=S&platform=P."""

from __future__ import annotations

from typing import Any

from .core import API, ROUTES, HttpError, Request, Response, State


def _published(entry: Any) -> tuple[str, str | None]:
    """(text, charset) of one entry: a text alone is sent as UTF-8."""
    if isinstance(entry, str):
        return entry, "UTF-8"
    if isinstance(entry, dict) and isinstance(entry.get("text"), str):
        charset = entry.get("charset", "UTF-8")
        return entry["text"], charset if isinstance(charset, str) and charset else None
    raise HttpError(500, "bad_sprites", "The sprite entry must be a text or {text, charset}.")


@ROUTES.route("GET", API + "/sprites", auth=True)
def published_sprites(state: State, req: Request) -> Response:
    slug = req.require_param("slug")
    req.require_param("platform")
    with state.lock:
        entry = state.sprites.get(slug)
    if entry is None:
        raise HttpError(404, "vzl_no_sprites", "No sprites are published for this game.")
    text, charset = _published(entry)
    # The text is encoded in the charset the entry names; a charset Python
    # does not know is announced as given and the text sent as UTF-8.
    try:
        body = text.encode(charset or "utf-8")
    except LookupError:
        body = text.encode("utf-8")
    content_type = "application/json" + (f"; charset={charset}" if charset else "")
    return Response(status=200, body=body, content_type=content_type)
