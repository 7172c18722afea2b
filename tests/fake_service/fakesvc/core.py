"""Shared pieces: the route table, request and response values, and the one state object."""

from __future__ import annotations

import copy
import hashlib
import hmac
import json
import secrets
import threading
import time
from dataclasses import dataclass, field
from typing import Any, Callable
from urllib.parse import parse_qs, quote

API = "/wp-json/vzl-launcher/v1"
CONTROL = "/__control"

PAIR_TTL_SECONDS = 600
SIGNED_URL_TTL_SECONDS = 3600

DEFAULT_ME = {"userId": 1, "name": "Test Patron", "tier": 0, "source": "patreon"}


class HttpError(Exception):
    """An answer other than success, sent as a WordPress-style error document."""

    def __init__(self, status: int, code: str, message: str, body: Any = None):
        super().__init__(message)
        self.status = status
        self.code = code
        self.message = message
        self.body = body

    def document(self) -> Any:
        if self.body is not None:
            return self.body
        return {"code": self.code, "message": self.message, "data": {"status": self.status}}


@dataclass
class Request:
    method: str
    path: str
    query: str
    headers: dict[str, str]
    body: bytes
    client: str
    # The fault that matched this request and left the answer to the handler.
    fault: dict[str, Any] | None = None

    @property
    def params(self) -> dict[str, list[str]]:
        return parse_qs(self.query, keep_blank_values=True)

    def param(self, name: str) -> str | None:
        values = self.params.get(name)
        return values[0] if values else None

    def require_param(self, name: str) -> str:
        value = self.param(name)
        if value is None:
            raise HttpError(400, "rest_missing_callback_param", f"Missing parameter(s): {name}")
        return value

    def json(self) -> Any:
        try:
            return json.loads(self.body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            raise HttpError(400, "rest_invalid_json", "Invalid JSON body passed.") from None

    def json_object(self) -> dict[str, Any]:
        value = self.json()
        if not isinstance(value, dict):
            raise HttpError(400, "rest_invalid_json", "The body must be a JSON object.")
        return value

    def bearer(self) -> str | None:
        value = self.headers.get("authorization", "")
        scheme, _, token = value.partition(" ")
        if scheme.lower() != "bearer" or not token:
            return None
        return token


@dataclass
class Response:
    status: int = 200
    body: bytes = b""
    content_type: str = "application/json; charset=UTF-8"
    headers: dict[str, str] = field(default_factory=dict)
    # Runs after the answer has been written (used to stop the listener).
    after: Callable[[], None] | None = None
    # A body written by a function instead of `body`: it gets the output file
    # and the connection's socket, and announces `length` bytes.
    stream: Callable[[Any, Any], None] | None = None
    length: int = 0

    @staticmethod
    def json(value: Any, status: int = 200) -> "Response":
        text = json.dumps(value, ensure_ascii=False, separators=(",", ":"))
        return Response(status=status, body=text.encode("utf-8"))

    @staticmethod
    def html(text: str, status: int = 200) -> "Response":
        return Response(status=status, body=text.encode("utf-8"), content_type="text/html; charset=UTF-8")


Handler = Callable[["State", Request], Response]


@dataclass
class Route:
    handler: Handler
    auth: bool


class Router:
    """Exact-path routes, each path with its own methods."""

    def __init__(self) -> None:
        self._routes: dict[str, dict[str, Route]] = {}
        self._prefixes: list[tuple[str, str, Route]] = []

    def route(self, method: str, path: str, auth: bool = False) -> Callable[[Handler], Handler]:
        def register(fn: Handler) -> Handler:
            methods = self._routes.setdefault(path, {})
            if method in methods:
                raise ValueError(f"route registered twice: {method} {path}")
            methods[method] = Route(fn, auth)
            return fn

        return register

    def prefix_route(self, method: str, prefix: str, auth: bool = False) -> Callable[[Handler], Handler]:
        """A route for every path that begins with `prefix` (exact routes win)."""

        def register(fn: Handler) -> Handler:
            self._prefixes.append((method, prefix, Route(fn, auth)))
            return fn

        return register

    def find(self, method: str, path: str) -> Route | None:
        route = self._routes.get(path, {}).get(method)
        if route is not None:
            return route
        for m, prefix, r in self._prefixes:
            if m == method and path.startswith(prefix):
                return r
        return None


# The one route table. Modules register on import (see server.py for the list).
ROUTES = Router()


def new_token() -> str:
    return secrets.token_urlsafe(32)


def new_pairing_code() -> str:
    # No look-alike characters; safe in a URL without encoding.
    alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789"
    raw = "".join(secrets.choice(alphabet) for _ in range(8))
    return f"{raw[:4]}-{raw[4:]}"


class State:
    """Everything the fake service knows. Guard every access with `lock`."""

    def __init__(self, demo: bool) -> None:
        self.lock = threading.RLock()
        self.demo = demo
        self.site = ""  # "https://127.0.0.1:PORT/", set once the listener is bound
        self.sign_key = secrets.token_bytes(32)
        # Set by the server: stop the listener, reopening it after the given ms (None: exit).
        self.stop_listener: Callable[[int | None], None] = lambda _ms: None
        self.reset()

    def reset(self) -> None:
        with self.lock:
            self.me: Any = copy.deepcopy(DEFAULT_ME)
            self.games: list[Any] = []
            self.calendar: list[Any] = []
            self.reviews: dict[str, Any] = {}
            # Published sprite manifests by slug: a text, or {"text", "charset"}.
            self.sprites: dict[str, Any] = {}
            self.tokens: set[str] = set()
            self.pairings: dict[str, dict[str, Any]] = {}
            self.faults: list[dict[str, Any]] = []
            self.next_fault_id = 1
            self.log: list[dict[str, Any]] = []
            # Game builds by (game, platform): {"manifest", "root", "content"}.
            self.builds: dict[tuple[str, str], dict[str, Any]] = {}
            # Where signed addresses point: "" for this server, else another
            # server's site that serves the same files below files/.
            self.files_site = ""
            self.files_in_flight = 0
            self.files_in_flight_max = 0
            self.files_served = 0
            # The launcher's update document (the text served verbatim; None: 404) and its packages by name.
            self.launcher_latest: str | None = None
            self.launcher_packages: dict[str, bytes] = {}
            if self.demo:
                from . import demo

                demo.load(self)

    # --- accounts and tokens

    def require_token(self, req: Request) -> str:
        token = req.bearer()
        with self.lock:
            if token is None or token not in self.tokens:
                raise HttpError(401, "vzl_unauthorized", "Invalid or missing session token.")
        return token

    def find_game(self, slug: str) -> dict[str, Any] | None:
        with self.lock:
            for game in self.games:
                if isinstance(game, dict) and game.get("slug") == slug:
                    return game
        return None

    # --- signed download addresses

    def _signature(self, game: str, platform: str, path: str, expires: int) -> str:
        message = "\n".join([game, platform, path, str(expires)]).encode("utf-8")
        return hmac.new(self.sign_key, message, hashlib.sha256).hexdigest()

    def sign_url(self, game: str, platform: str, path: str, expires: int) -> str:
        sig = self._signature(game, platform, path, expires)
        location = "/".join(quote(part, safe="") for part in (game, platform)) + "/" + quote(path, safe="/")
        site = self.files_site or self.site
        return f"{site}files/{location}?expires={expires}&signature={sig}"

    def check_signature(self, game: str, platform: str, path: str, expires: int, sig: str) -> bool:
        if expires < int(time.time()):
            return False
        return hmac.compare_digest(self._signature(game, platform, path, expires), sig)

    # --- faults

    def take_fault(self, method: str, path: str) -> dict[str, Any] | None:
        """The first fault matching this request; a counted fault is used up here."""
        with self.lock:
            for fault in self.faults:
                if fault.get("method") and fault["method"] != method:
                    continue
                if fault["prefix"]:
                    if not path.startswith(fault["path"]):
                        continue
                elif path != fault["path"]:
                    continue
                if fault["count"] is not None:
                    fault["count"] -= 1
                    if fault["count"] <= 0:
                        self.faults.remove(fault)
                return dict(fault)
        return None


def game_paths(req: Request) -> tuple[str, str, list[str]]:
    """The {game, platform, paths} body of the signing and bundle requests, checked."""
    body = req.json_object()
    game, platform, paths = body.get("game"), body.get("platform"), body.get("paths")
    if not isinstance(game, str) or not isinstance(platform, str) or not isinstance(paths, list):
        raise HttpError(400, "rest_invalid_param", "Invalid parameter(s): game, platform, paths")
    if not all(isinstance(p, str) for p in paths):
        raise HttpError(400, "rest_invalid_param", "Invalid parameter(s): paths")
    return game, platform, paths
