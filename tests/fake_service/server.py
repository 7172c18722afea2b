#!/usr/bin/env python3
"""Loopback HTTPS stand-in for the studio's web service.

Prints one JSON line once listening: {"port","ca","root","site"}. Stops on SIGTERM or SIGINT.
See README.md beside this file.
"""

from __future__ import annotations

import argparse
import os
import signal
import sys
import threading
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from fakesvc import account, control, demo_art, demo_builds, emotes, files, launcher, sprites  # noqa: E402,F401 - importing registers the routes
from fakesvc import demo_store  # noqa: E402
from fakesvc.core import State  # noqa: E402
from fakesvc.listener import Listener, ready_line, server_context  # noqa: E402
from fakesvc.tls import make_certificates  # noqa: E402


def start_demo(state: State, state_dir: Path, builds: Path | None) -> demo_store.Keeper:
    """The demo once its address is known: the catalogue with its pictures on this site, what the last run
    kept (tokens, pairings, published builds), and the game builds, made in the background."""
    state.reset()
    published = demo_store.restore(state, str(state_dir))
    with state.lock:
        games = [g for g in state.games if g.get("platform", "pc") == "pc"]
    demo_builds.start(state, str(builds or state_dir / "demo-builds"), games, published)
    return demo_store.Keeper(state, str(state_dir))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--state-dir", required=True, type=Path, help="folder for the CA and server certificate")
    parser.add_argument("--port", type=int, default=0, help="port to listen on; 0 picks a free one")
    parser.add_argument("--host", default="127.0.0.1", help="address to listen on")
    parser.add_argument("--demo", action="store_true", help="start with the sample catalogue")
    parser.add_argument("--watch-parent", action="store_true", help="stop when the parent process goes away")
    parser.add_argument("--demo-builds", type=Path, help="folder for the demo's game builds (default: STATE_DIR/demo-builds)")
    args = parser.parse_args()

    state_dir = args.state_dir.resolve()
    ca, cert, key = make_certificates(state_dir, [args.host])
    state = State(demo=args.demo)
    stop = threading.Event()
    listener = Listener(args.host, args.port, state, server_context(str(cert), str(key)), stop)
    port = listener.open()
    public_host = "127.0.0.1" if args.host in ("0.0.0.0", "") else args.host
    with state.lock:
        state.site = f"https://{public_host}:{port}/"
    keeper = start_demo(state, state_dir, args.demo_builds) if args.demo else None

    for signum in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signum, lambda *_: stop.set())
    print(ready_line(port, str(ca), public_host), flush=True)

    parent = os.getppid()
    while not stop.wait(0.5):
        if keeper:
            keeper.save()
        if args.watch_parent and os.getppid() != parent:
            break
    listener.close()
    if keeper:
        keeper.save()
    return 0


if __name__ == "__main__":
    sys.exit(main())
