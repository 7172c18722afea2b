"""What the demo keeps between its runs, in its state folder: the tokens of paired launchers, the pairings
still waiting, and how many newer builds of each game were published."""

from __future__ import annotations

import json
import os
import time
from typing import Any

from .core import State

FILE = "demo-state.json"


def _snapshot(state: State) -> dict[str, Any]:
    with state.lock:
        return {
            "tokens": sorted(state.tokens),
            "pairings": [dict(p) for p in state.pairings.values() if p["expiresAt"] >= time.time()],
            "published": dict(getattr(state, "demo_published", {})),
        }


def restore(state: State, folder: str) -> dict[str, int]:
    """Brings back the tokens, pairings and published builds of the last run; answers the published counts.
    An unreadable file starts afresh."""
    from .demo import DEMO_TITLES, publish_in_catalogue
    from .demo_builds import bump

    try:
        with open(os.path.join(folder, FILE), encoding="utf-8") as f:
            saved = json.load(f)
        tokens = [t for t in saved.get("tokens", []) if isinstance(t, str)]
        pairings = [p for p in saved.get("pairings", []) if isinstance(p, dict) and isinstance(p.get("code"), str)]
        published = {k: v for k, v in saved.get("published", {}).items() if isinstance(v, int) and k in DEMO_TITLES}
    except (OSError, ValueError, AttributeError):
        return {}
    with state.lock:
        state.tokens.update(tokens)
        for p in pairings:
            if isinstance(p.get("expiresAt"), (int, float)) and p["expiresAt"] >= time.time():
                state.pairings[p["code"]] = {k: p.get(k) for k in ("code", "createdAt", "expiresAt", "token")}
                if p.get("token"):
                    state.tokens.add(p["token"])
        state.demo_published = dict(published)
        for slug, steps in published.items():
            publish_in_catalogue(state, slug, bump(DEMO_TITLES[slug][1], steps))
    return published


class Keeper:
    """Writes the demo's lasting state whenever it changed (called from the server's main loop)."""

    def __init__(self, state: State, folder: str) -> None:
        self.state = state
        self.path = os.path.join(folder, FILE)
        self.last: dict[str, Any] | None = None

    def save(self) -> None:
        now = _snapshot(self.state)
        if now == self.last:
            return
        temporary = self.path + ".part"
        with open(temporary, "w", encoding="utf-8") as f:
            json.dump(now, f)
        os.chmod(temporary, 0o600)
        os.replace(temporary, self.path)
        self.last = now
