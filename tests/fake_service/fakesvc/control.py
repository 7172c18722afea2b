"""Control interface for tests: no authentication, loopback clients only, never recorded in the log."""

from __future__ import annotations

import copy
import time
from typing import Any

from .account import confirm_pairing
from .core import API, CONTROL, ROUTES, HttpError, Request, Response, State, new_token

DATA_KEYS = {"me": object, "games": list, "calendar": list, "reviews": dict, "sprites": dict}
FAULT_KEYS = {
    "path": str,
    "endpoint": str,
    "method": str,
    "prefix": bool,
    "status": int,
    "delayMs": int,
    "body": str,
    "contentType": str,
    "malformed": bool,
    "drop": bool,
    "count": int,
    "headers": dict,
    "floodBytes": int,
    "endless": bool,
    "trickleMs": int,
    # File downloads (signed addresses): answer slowly, stall, cut the body
    # short, ignore the Range header, or answer a range from the wrong offset.
    "bytesPerSecond": int,
    "stallAfter": int,
    "stallMs": int,
    "pauseAfter": int,
    "pauseMs": int,
    "truncateAfter": int,
    "ignoreRange": bool,
    "rangeShift": int,
}


def _ok(**extra: Any) -> Response:
    return Response.json({"ok": True, **extra})


def _optional_object(req: Request) -> dict[str, Any]:
    return req.json_object() if req.body.strip() else {}


@ROUTES.route("POST", CONTROL + "/reset")
def reset(state: State, req: Request) -> Response:
    state.reset()
    return _ok()


@ROUTES.route("GET", CONTROL + "/state")
def get_state(state: State, req: Request) -> Response:
    with state.lock:
        return Response.json(
            {
                "me": state.me,
                "games": state.games,
                "calendar": state.calendar,
                "reviews": state.reviews,
                "sprites": state.sprites,
                "tokens": sorted(state.tokens),
                "pairings": _pairing_list(state),
            }
        )


def _set_data(state: State, req: Request) -> Response:
    body = req.json_object()
    unknown = sorted(set(body) - set(DATA_KEYS))
    if unknown:
        raise HttpError(400, "bad_key", f"Unknown data key(s): {', '.join(unknown)}")
    for key, kind in DATA_KEYS.items():
        if key in body and not isinstance(body[key], kind):
            raise HttpError(400, "bad_value", f"{key} must be a JSON {kind.__name__}")
    with state.lock:
        for key, value in body.items():
            setattr(state, key, copy.deepcopy(value))
    return _ok()


ROUTES.route("PUT", CONTROL + "/data")(_set_data)
ROUTES.route("POST", CONTROL + "/data")(_set_data)


# --- tokens and pairings


@ROUTES.route("POST", CONTROL + "/tokens")
def add_token(state: State, req: Request) -> Response:
    token = _optional_object(req).get("token")
    if token is not None and not isinstance(token, str):
        raise HttpError(400, "bad_value", "token must be a string")
    token = token if token is not None else new_token()
    with state.lock:
        state.tokens.add(token)
    return _ok(token=token)


@ROUTES.route("DELETE", CONTROL + "/tokens")
def revoke_tokens(state: State, req: Request) -> Response:
    token = _optional_object(req).get("token")
    with state.lock:
        if token is None:
            count = len(state.tokens)
            state.tokens.clear()
        else:
            count = 1 if token in state.tokens else 0
            state.tokens.discard(token)
    return _ok(revoked=count)


def _pairing_list(state: State) -> list[dict[str, Any]]:
    now = time.time()
    with state.lock:
        return [
            {
                "code": p["code"],
                "status": "expired" if p["expiresAt"] < now else ("confirmed" if p["token"] else "pending"),
                "expiresAt": int(p["expiresAt"]),
            }
            for p in sorted(state.pairings.values(), key=lambda p: p["createdAt"])
        ]


@ROUTES.route("GET", CONTROL + "/pairings")
def list_pairings(state: State, req: Request) -> Response:
    return Response.json({"pairings": _pairing_list(state)})


@ROUTES.route("POST", CONTROL + "/pairings/confirm")
def confirm(state: State, req: Request) -> Response:
    body = _optional_object(req)
    code, token = body.get("code"), body.get("token")
    if (code is not None and not isinstance(code, str)) or (token is not None and not isinstance(token, str)):
        raise HttpError(400, "bad_value", "code and token must be strings")
    return _ok(token=confirm_pairing(state, code, token))


# --- faults


@ROUTES.route("POST", CONTROL + "/faults")
def add_fault(state: State, req: Request) -> Response:
    body = req.json_object()
    for key, value in body.items():
        kind = FAULT_KEYS.get(key)
        if kind is None:
            raise HttpError(400, "bad_key", f"Unknown fault key: {key}")
        if not isinstance(value, kind) or (kind is int and isinstance(value, bool)):
            raise HttpError(400, "bad_value", f"{key} must be a JSON {kind.__name__}")
    if ("path" in body) == ("endpoint" in body):
        raise HttpError(400, "bad_value", "Give exactly one of path and endpoint")
    if body.get("count") is not None and body["count"] < 1:
        raise HttpError(400, "bad_value", "count must be at least 1")
    if body.get("status") is not None and not 100 <= body["status"] <= 599:
        raise HttpError(400, "bad_value", "status must be from 100 to 599")
    if not all(isinstance(k, str) and isinstance(v, str) for k, v in body.get("headers", {}).items()):
        raise HttpError(400, "bad_value", "headers must map names to strings")
    for key in ("delayMs", "floodBytes", "trickleMs"):
        if body.get(key, 0) < 0:
            raise HttpError(400, "bad_value", f"{key} must not be negative")
    path = body.pop("path", None) or API + body.pop("endpoint")
    with state.lock:
        fault = {"id": state.next_fault_id, "path": path, "prefix": False, "count": None, **body}
        state.next_fault_id += 1
        state.faults.append(fault)
    return _ok(id=fault["id"])


@ROUTES.route("GET", CONTROL + "/faults")
def list_faults(state: State, req: Request) -> Response:
    with state.lock:
        return Response.json({"faults": state.faults})


@ROUTES.route("DELETE", CONTROL + "/faults")
def clear_faults(state: State, req: Request) -> Response:
    fault_id = _optional_object(req).get("id")
    with state.lock:
        before = len(state.faults)
        state.faults = [f for f in state.faults if fault_id is not None and f["id"] != fault_id]
        return _ok(removed=before - len(state.faults))


# --- request log


@ROUTES.route("GET", CONTROL + "/log")
def get_log(state: State, req: Request) -> Response:
    with state.lock:
        return Response.json({"requests": state.log})


@ROUTES.route("DELETE", CONTROL + "/log")
def clear_log(state: State, req: Request) -> Response:
    with state.lock:
        state.log.clear()
    return _ok()


# --- listener


@ROUTES.route("POST", CONTROL + "/files-site")
def set_files_site(state: State, req: Request) -> Response:
    site = req.json_object().get("site", "")
    if not isinstance(site, str) or (site and not (site.startswith("https://") and site.endswith("/"))):
        raise HttpError(400, "bad_value", 'site must be "" or an https address ending in "/"')
    with state.lock:
        state.files_site = site
    return _ok()


@ROUTES.route("POST", CONTROL + "/shutdown")
def shutdown(state: State, req: Request) -> Response:
    reopen = _optional_object(req).get("reopenAfterMs")
    if reopen is not None and (not isinstance(reopen, int) or isinstance(reopen, bool) or reopen < 0):
        raise HttpError(400, "bad_value", "reopenAfterMs must be a non-negative integer")
    response = _ok()
    response.after = lambda: state.stop_listener(reopen)
    return response
