"""The launcher's own update: the update document and the packages it points to."""

from __future__ import annotations

import base64
import json
import os
import re
from urllib.parse import quote

from .core import API, CONTROL, ROUTES, HttpError, Request, Response, State

PACKAGES = "/launcher-packages/"
_NAME = re.compile(r"^[A-Za-z0-9._+-]+$")


@ROUTES.route("GET", API + "/launcher/latest")
def latest(state: State, req: Request) -> Response:
    with state.lock:
        text = state.launcher_latest
    if text is None:
        raise HttpError(404, "rest_no_route", "No route was found matching the URL and request method.")
    return Response(status=200, body=text.encode("utf-8"))


@ROUTES.prefix_route("GET", PACKAGES)
def package(state: State, req: Request) -> Response:
    name = req.path[len(PACKAGES):]
    with state.lock:
        data = state.launcher_packages.get(name)
    if data is None:
        raise HttpError(404, "vzl_no_file", "No such file.")
    return Response(status=200, body=data, content_type="application/octet-stream")


@ROUTES.route("PUT", CONTROL + "/launcher")
def set_latest(state: State, req: Request) -> Response:
    """Body: {"latest": document} (served as compact JSON), {"latestText": text} (verbatim) or {} (404)."""
    body = req.json_object()
    if "latestText" in body:
        if not isinstance(body["latestText"], str):
            raise HttpError(400, "bad_value", "latestText must be a string")
        text = body["latestText"]
    elif "latest" in body:
        text = json.dumps(body["latest"], ensure_ascii=False, separators=(",", ":"))
    else:
        text = None
    with state.lock:
        state.launcher_latest = text
    return Response.json({"ok": True})


@ROUTES.route("POST", CONTROL + "/launcher/packages")
def add_package(state: State, req: Request) -> Response:
    """Body: {"name", "path"} (a file read now) or {"name", "base64"}; answers its address."""
    body = req.json_object()
    name = body.get("name")
    if not isinstance(name, str) or not _NAME.match(name):
        raise HttpError(400, "bad_value", "name must be a plain file name")
    if isinstance(body.get("path"), str) and os.path.isfile(body["path"]):
        with open(body["path"], "rb") as f:
            data = f.read()
    elif isinstance(body.get("base64"), str):
        data = base64.b64decode(body["base64"])
    else:
        raise HttpError(400, "bad_value", "give path (an existing file) or base64")
    with state.lock:
        state.launcher_packages[name] = data
        url = state.site + PACKAGES.lstrip("/") + quote(name)
    return Response.json({"ok": True, "url": url})
