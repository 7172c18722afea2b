"""Game builds: the manifest request and the file server behind signed download addresses."""

from __future__ import annotations

import base64
import hashlib
import os
import re
import struct
import time
from typing import Any, BinaryIO
from urllib.parse import unquote

from .core import API, CONTROL, ROUTES, HttpError, Request, Response, State, game_paths

CHUNK = 256 * 1024
FILES = "/files/"


def _entry(path: str, data: bytes) -> dict[str, Any]:
    return {"path": path, "size": len(data), "sha256": hashlib.sha256(data).hexdigest()}


def _hash_file(path: str) -> tuple[int, str]:
    digest = hashlib.sha256()
    size = 0
    with open(path, "rb") as f:
        while block := f.read(1024 * 1024):
            digest.update(block)
            size += len(block)
    return size, digest.hexdigest()


def _walk(root: str) -> list[dict[str, Any]]:
    entries = []
    for folder, dirs, names in os.walk(root):
        dirs.sort()
        for name in sorted(names):
            full = os.path.join(folder, name)
            if not os.path.isfile(full) or os.path.islink(full):
                continue
            size, sha = _hash_file(full)
            entries.append({"path": os.path.relpath(full, root).replace(os.sep, "/"), "size": size, "sha256": sha})
    return entries


def content_build(game: str, platform: str, version: str, distribution: str, content: dict[str, bytes]) -> dict[str, Any]:
    """A build served from memory; the manifest lists the files in the given order."""
    manifest = {
        "game": game,
        "version": version,
        "platform": platform,
        "distribution": distribution,
        "files": [_entry(p, d) for p, d in content.items()],
    }
    return {"manifest": manifest, "root": None, "content": dict(content)}


# --- control: registering builds


@ROUTES.route("POST", CONTROL + "/builds")
def add_build(state: State, req: Request) -> Response:
    """Body: {game, platform, version, distribution?, root?, files?, manifest?}.

    The files are served from `root` (a folder) and, by path, from `content` ({path: text}). The manifest
    lists `files` when given, else every file below `root` (sorted walk) and then `content`; a `manifest`
    value is served verbatim instead (for malformed answers).
    """
    body = req.json_object()
    game, platform = body.get("game"), body.get("platform", "pc")
    if not isinstance(game, str) or not isinstance(platform, str):
        raise HttpError(400, "bad_value", "game and platform must be strings")
    root = body.get("root")
    if root is not None and (not isinstance(root, str) or not os.path.isdir(root)):
        raise HttpError(400, "bad_value", "root must be an existing folder")
    content = {p: t.encode("utf-8") for p, t in (body.get("content") or {}).items()}
    if "manifest" in body:
        manifest = body["manifest"]
    else:
        files = body.get("files")
        if files is None:
            files = (_walk(root) if root else []) + [_entry(p, d) for p, d in content.items()]
        manifest = {
            "game": game,
            "version": body.get("version", "1.0"),
            "platform": platform,
            "distribution": body.get("distribution", "files"),
            "files": files,
        }
    bundle = body.get("bundle")
    if bundle is not None and not isinstance(bundle, str):
        raise HttpError(400, "bad_value", "bundle must be Base64 text")
    with state.lock:
        state.builds[(game, platform)] = {
            "manifest": manifest,
            "root": root,
            "content": content,
            # Served verbatim by /bundle in place of the records of the requested files.
            "bundle": base64.b64decode(bundle) if bundle is not None else None,
        }
    return Response.json({"ok": True, "manifest": manifest})


@ROUTES.route("POST", API + "/bundle", auth=True)
def bundle(state: State, req: Request) -> Response:
    """One stream of records (path length, path, size, content; big-endian) for the requested paths, then a zero length."""
    game, platform, paths = game_paths(req)
    with state.lock:
        build = state.builds.get((game, platform))
    if build is None:
        raise HttpError(404, "vzl_no_build", "No build of this game for this platform.")
    raw = build.get("bundle")
    sources = [] if raw is not None else [(p.encode("utf-8"), *_open(state, game, platform, p)) for p in paths]
    length = len(raw) if raw is not None else sum(12 + len(name) + size for name, size, _ in sources) + 4
    fault = req.fault or {}

    def write(out: BinaryIO, handler: Any) -> None:
        # (after this many bytes, send nothing for this many ms), in order.
        holds = sorted(
            (fault[at], fault.get(ms, 60_000))
            for at, ms in (("pauseAfter", "pauseMs"), ("stallAfter", "stallMs"))
            if fault.get(at) is not None
        )
        sent = 0

        def put(data: bytes) -> None:
            nonlocal sent
            while holds and sent + len(data) > holds[0][0]:
                at, ms = holds.pop(0)
                cut = max(0, at - sent)
                out.write(data[:cut])
                out.flush()
                time.sleep(ms / 1000)
                sent, data = sent + cut, data[cut:]
            out.write(data)
            sent += len(data)

        if raw is not None:
            put(raw)
            return
        for name, size, source in sources:
            put(struct.pack(">I", len(name)) + name + struct.pack(">Q", size))
            if isinstance(source, bytes):
                put(source)
                continue
            with open(source, "rb") as f:
                while block := f.read(CHUNK):
                    put(block)
        put(struct.pack(">I", 0))

    return Response(status=200, content_type="application/octet-stream", stream=write, length=length)


@ROUTES.route("GET", CONTROL + "/files")
def file_stats(state: State, req: Request) -> Response:
    with state.lock:
        return Response.json(
            {"inFlight": state.files_in_flight, "inFlightMax": state.files_in_flight_max, "served": state.files_served}
        )


# --- the service


@ROUTES.route("GET", API + "/manifest", auth=True)
def manifest(state: State, req: Request) -> Response:
    game, platform = req.require_param("game"), req.require_param("platform")
    with state.lock:
        build = state.builds.get((game, platform))
        if build is None:
            raise HttpError(404, "vzl_no_build", "No build of this game for this platform.")
        return Response.json(build["manifest"])


_RANGE = re.compile(r"^bytes=(\d+)-(\d*)$")


def _open(state: State, game: str, platform: str, path: str) -> tuple[int, Any]:
    """The size and a source (bytes or a file path) of one file of a build; 404 when there is none."""
    with state.lock:
        build = state.builds.get((game, platform))
    if build is None:
        raise HttpError(404, "vzl_no_file", "No such file.")
    if path in build["content"]:
        data = build["content"][path]
        return len(data), data
    root = build["root"]
    if root:
        base = os.path.realpath(root)
        full = os.path.realpath(os.path.join(base, path))
        if full.startswith(base + os.sep) and os.path.isfile(full):
            return os.path.getsize(full), full
    raise HttpError(404, "vzl_no_file", "No such file.")


@ROUTES.prefix_route("GET", FILES)
def serve_file(state: State, req: Request) -> Response:
    parts = req.path[len(FILES):].split("/", 2)
    if len(parts) != 3:
        raise HttpError(404, "vzl_no_file", "No such file.")
    game, platform, path = (unquote(p) for p in parts)
    try:
        expires = int(req.param("expires") or "")
    except ValueError:
        expires = 0
    if not state.check_signature(game, platform, path, expires, req.param("signature") or ""):
        raise HttpError(403, "vzl_bad_signature", "The download address is not valid or has expired.")
    size, source = _open(state, game, platform, path)
    fault = req.fault or {}

    start, end, status = 0, size - 1, 200
    headers: dict[str, str] = {"Accept-Ranges": "bytes"}
    wanted = req.headers.get("range")
    if wanted and not fault.get("ignoreRange"):
        m = _RANGE.match(wanted.strip())
        if m is None:
            raise HttpError(400, "vzl_bad_range", "Unreadable Range header.")
        first = int(m.group(1))
        if first >= size:
            response = Response(status=416, body=b"", content_type="text/plain")
            response.headers["Content-Range"] = f"bytes */{size}"
            return response
        start, end, status = first, min(int(m.group(2)), size - 1) if m.group(2) else size - 1, 206
        headers["Content-Range"] = f"bytes {start}-{end}/{size}"
    length = end - start + 1
    # A wrong-offset answer: the announced range, filled from `rangeShift` bytes earlier.
    offset = max(0, start - fault.get("rangeShift", 0)) if status == 206 else start

    def write(out: BinaryIO, handler: Any) -> None:
        with state.lock:
            state.files_in_flight += 1
            state.files_in_flight_max = max(state.files_in_flight_max, state.files_in_flight)
        ended = False

        def end() -> None:
            # Counted out before the last bytes leave, so a client never sees a
            # file finish while it still counts as in flight.
            nonlocal ended
            if not ended:
                ended = True
                with state.lock:
                    state.files_in_flight -= 1
                    state.files_served += 1

        try:
            _send(out, handler, source, offset, length, fault, end)
        finally:
            end()

    return Response(status=status, content_type="application/octet-stream", headers=headers, stream=write, length=length)


def _send(
    out: BinaryIO, handler: Any, source: Any, offset: int, length: int, fault: dict[str, Any], end: Any
) -> None:
    rate = fault.get("bytesPerSecond")
    stall_after = fault.get("stallAfter")
    truncate_after = fault.get("truncateAfter")
    sent = 0
    began = time.monotonic()
    f = open(source, "rb") if isinstance(source, str) else None
    try:
        if f is not None:
            f.seek(offset)
        while sent < length:
            step = min(CHUNK, length - sent)
            if rate:
                step = min(step, max(1, rate // 10))
            for limit in (stall_after, truncate_after):
                if limit is not None and sent < limit:
                    step = min(step, limit - sent)
            if stall_after is not None and sent == stall_after:
                out.flush()
                time.sleep(fault.get("stallMs", 60_000) / 1000)
                stall_after = None
                continue
            if truncate_after is not None and sent >= truncate_after:
                out.flush()
                handler.drop()
                return
            data = f.read(step) if f is not None else source[offset + sent : offset + sent + step]
            if not data:
                return
            if sent + len(data) >= length:
                end()
            out.write(data)
            sent += len(data)
            if rate and sent < length:
                ahead = sent / rate - (time.monotonic() - began)
                if ahead > 0:
                    out.flush()
                    time.sleep(ahead)
    finally:
        if f is not None:
            f.close()
