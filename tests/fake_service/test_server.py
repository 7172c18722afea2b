"""Tests of the fake service itself. Run: python3 -m unittest tests/fake_service/test_server.py"""

from __future__ import annotations

import http.client
import json
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path
from typing import Any

SERVER = Path(__file__).resolve().parent / "server.py"
API = "/wp-json/vzl-launcher/v1"


class Service:
    def __init__(self, *extra: str) -> None:
        self.dir = tempfile.TemporaryDirectory(prefix="vzl-fake-test-")
        self.proc = subprocess.Popen(
            [sys.executable, str(SERVER), "--state-dir", self.dir.name, "--watch-parent", *extra],
            stdout=subprocess.PIPE,
            text=True,
        )
        self.ready = json.loads(self.proc.stdout.readline())
        self.context = ssl.create_default_context(cafile=self.ready["ca"])

    def call(self, method: str, path: str, body: Any = None, token: str | None = None,
             raw: bytes | None = None, headers: dict[str, str] | None = None) -> tuple[int, bytes]:
        conn = http.client.HTTPSConnection("127.0.0.1", self.ready["port"], context=self.context, timeout=10)
        try:
            send_headers = dict(headers or {})
            if token is not None:
                send_headers["Authorization"] = "Bearer " + token
            data = raw
            if body is not None:
                data = json.dumps(body).encode()
                send_headers["Content-Type"] = "application/json"
            conn.request(method, path, body=data, headers=send_headers)
            response = conn.getresponse()
            return response.status, response.read()
        finally:
            conn.close()

    def json(self, method: str, path: str, body: Any = None, token: str | None = None, expect: int = 200) -> Any:
        status, data = self.call(method, path, body, token)
        if status != expect:
            raise AssertionError(f"{method} {path}: {status} {data!r}")
        return json.loads(data)

    def stop(self) -> int:
        self.proc.send_signal(signal.SIGTERM)
        code = self.proc.wait(10)
        self.proc.stdout.close()
        self.dir.cleanup()
        return code


class FakeServiceTest(unittest.TestCase):
    svc: Service

    @classmethod
    def setUpClass(cls) -> None:
        cls.svc = Service()

    @classmethod
    def tearDownClass(cls) -> None:
        cls.svc.stop()

    def setUp(self) -> None:
        self.svc.json("POST", "/__control/reset")

    def signed_in(self) -> str:
        return self.svc.json("POST", "/__control/tokens", {})["token"]

    def test_ready_line(self) -> None:
        ready = self.svc.ready
        self.assertEqual(ready["site"], f"https://127.0.0.1:{ready['port']}/")
        self.assertEqual(ready["root"], f"https://127.0.0.1:{ready['port']}{API}")
        self.assertTrue(Path(ready["ca"]).is_file())

    def test_pairing_through_page_and_control(self) -> None:
        svc = self.svc
        code = svc.json("POST", API + "/session/start")["code"]
        self.assertEqual(svc.json("POST", API + "/session/poll", {"code": code}), {"status": "pending"})

        status, page = svc.call("GET", "/?vzl_pair=" + code)
        self.assertEqual(status, 200)
        self.assertIn(b"Confirm", page)
        status, _ = svc.call("POST", "/", raw=f"vzl_pair={code}".encode(),
                             headers={"Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual(status, 200)

        paired = svc.json("POST", API + "/session/poll", {"code": code})
        self.assertEqual(paired["status"], "paired")
        # The token is handed out once.
        svc.json("POST", API + "/session/poll", {"code": code}, expect=404)
        self.assertEqual(svc.json("GET", API + "/me", token=paired["token"])["userId"], 1)

        # Control confirmation of the newest waiting pairing, with a chosen token.
        code2 = svc.json("POST", API + "/session/start")["code"]
        svc.json("POST", "/__control/pairings/confirm", {"token": "tok-2"})
        self.assertEqual(svc.json("POST", API + "/session/poll", {"code": code2}),
                         {"status": "paired", "token": "tok-2"})

        svc.json("POST", API + "/session/poll", {"code": 5}, expect=400)
        status, _ = svc.call("GET", "/?vzl_pair=NOPE-NOPE")
        self.assertEqual(status, 404)

    def test_signed_in_endpoints_refuse_missing_or_unknown_tokens(self) -> None:
        token = self.signed_in()
        cases = [("GET", "/me", None), ("GET", "/library?platform=pc", None), ("GET", "/calendar", None),
                 ("GET", "/reviews?game=x", None), ("POST", "/review", {}), ("POST", "/sign", {})]
        for method, path, body in cases:
            for bad in (None, "not-a-token"):
                with self.subTest(path=path, token=bad):
                    status, data = self.svc.call(method, API + path, body, bad)
                    self.assertEqual(status, 401)
                    self.assertEqual(json.loads(data)["data"]["status"], 401)
        self.svc.json("GET", API + "/me", token=token)
        self.svc.json("DELETE", "/__control/tokens", {"token": token})
        self.svc.json("GET", API + "/me", token=token, expect=401)

    def test_data_endpoints(self) -> None:
        svc, token = self.svc, self.signed_in()
        game = {"slug": "g1", "title": "G", "requiredTier": 0, "version": "1", "distribution": "files", "unlocked": True}
        svc.json("PUT", "/__control/data", {
            "me": {"userId": 7, "name": "N", "tier": 3},
            "games": [game, dict(game, slug="g2", platform="android")],
            "calendar": [{"date": "2030-01-01"}],
        })
        library = svc.json("GET", API + "/library?platform=pc", token=token)
        self.assertEqual(library, {"tier": 3, "games": [game]})
        svc.json("GET", API + "/library", token=token, expect=400)
        self.assertEqual(svc.json("GET", API + "/calendar", token=token), {"entries": [{"date": "2030-01-01"}]})

        self.assertEqual(svc.json("GET", API + "/reviews?game=g1", token=token)["mine"], [])
        svc.json("GET", API + "/reviews?game=missing", token=token, expect=404)
        review = {"perspective": "player", "rating": 4, "review_text": "ok", "slug": "g1", "version": "1"}
        self.assertEqual(svc.json("POST", API + "/review", review, token=token), {"success": True})
        mine = svc.json("GET", API + "/reviews?game=g1", token=token)["mine"]
        self.assertEqual([(m["version"], m["rating"]) for m in mine], [("1", 4.0)])
        svc.json("POST", API + "/review", dict(review, rating=0), token=token)
        self.assertEqual(svc.json("GET", API + "/reviews?game=g1", token=token)["mine"], [])
        refused = svc.json("POST", API + "/review", dict(review, rating="4"), token=token, expect=400)
        self.assertEqual(refused["success"], False)

        signed = svc.json("POST", API + "/sign", {"game": "g1", "paths": ["a b.rpa", "x/y"], "platform": "pc"}, token)
        self.assertEqual(sorted(signed["urls"]), ["a b.rpa", "x/y"])
        self.assertTrue(signed["urls"]["a b.rpa"].startswith(svc.ready["site"] + "files/g1/pc/a%20b.rpa?"))
        svc.json("POST", API + "/sign", {"game": "g1", "paths": "x", "platform": "pc"}, token, expect=400)

    def test_emote_pictures(self) -> None:
        folder = "/wp-content/themes/twentytwentytwo/img/emotes/"
        status, png = self.svc.call("GET", folder + "AsterHappy.png")
        self.assertEqual((status, png[:8]), (200, b"\x89PNG\r\n\x1a\n"))
        self.assertNotEqual(self.svc.call("GET", folder + "fox.png")[1], png)
        for missing in ("30.png", "AsterHappy", "..%2Fserver.pem"):
            self.assertEqual(self.svc.call("GET", folder + missing)[0], 404, missing)

    def test_published_sprites_in_their_charset(self) -> None:
        svc, token = self.svc, self.signed_in()
        svc.json("PUT", "/__control/data", {"sprites": {"a": "{\"x\":\"\u00e9\"}", "b": {"text": "caf\u00e9", "charset": "windows-1252"}}})
        status, body = svc.call("GET", API + "/sprites?slug=a&platform=pc", token=token)
        self.assertEqual((status, body), (200, '{"x":"\u00e9"}'.encode()))
        status, body = svc.call("GET", API + "/sprites?slug=b&platform=pc", token=token)
        self.assertEqual((status, body), (200, b"caf\xe9"))
        svc.json("GET", API + "/sprites?slug=none&platform=pc", token=token, expect=404)
        svc.json("GET", API + "/sprites?slug=a", token=token, expect=400)
        svc.json("GET", API + "/sprites?slug=a&platform=pc", expect=401)

    def test_bundle_streams_the_requested_files(self) -> None:
        svc, token = self.svc, self.signed_in()
        svc.json("POST", "/__control/builds", {"game": "g", "platform": "pc", "content": {"a.txt": "abc", "b/c": ""}})
        status, data = svc.call("POST", API + "/bundle", {"game": "g", "paths": ["b/c", "a.txt"], "platform": "pc"},
                                token)
        self.assertEqual(status, 200)
        self.assertEqual(data, b"\0\0\0\3b/c" + bytes(8) + b"\0\0\0\5a.txt" + bytes(7) + b"\3abc" + bytes(4))
        svc.json("POST", "/__control/faults", {"endpoint": "/bundle", "stallAfter": 5, "stallMs": 50, "count": 1})
        began = time.monotonic()
        self.assertEqual(svc.call("POST", API + "/bundle", {"game": "g", "paths": ["b/c", "a.txt"], "platform": "pc"},
                                  token), (200, data))
        self.assertGreaterEqual(time.monotonic() - began, 0.05)
        status, _ = svc.call("POST", API + "/bundle", {"game": "g", "paths": ["missing"], "platform": "pc"}, token)
        self.assertEqual(status, 404)
        status, _ = svc.call("POST", API + "/bundle", {"game": "g", "paths": ["a.txt"], "platform": "pc"}, None)
        self.assertEqual(status, 401)
        svc.json("POST", "/__control/builds", {"game": "g", "platform": "pc", "bundle": "AAAAAA=="})
        status, data = svc.call("POST", API + "/bundle", {"game": "g", "paths": [], "platform": "pc"}, token)
        self.assertEqual((status, data), (200, bytes(4)))
        # A verbatim bundle holds twice too: a pause, then a stall.
        svc.json("POST", "/__control/faults", {"endpoint": "/bundle", "pauseAfter": 1, "pauseMs": 50, "stallAfter": 3,
                                               "stallMs": 50, "count": 1})
        began = time.monotonic()
        self.assertEqual(svc.call("POST", API + "/bundle", {"game": "g", "paths": [], "platform": "pc"}, token),
                         (200, bytes(4)))
        self.assertGreaterEqual(time.monotonic() - began, 0.1)

    def test_faults(self) -> None:
        svc, token = self.svc, self.signed_in()
        svc.json("POST", "/__control/faults", {"endpoint": "/me", "status": 503, "count": 2})
        self.assertEqual([svc.call("GET", API + "/me", token=token)[0] for _ in range(3)], [503, 503, 200])

        svc.json("POST", "/__control/faults", {"endpoint": "/me", "body": "<html>", "status": 500, "count": 1})
        self.assertEqual(svc.call("GET", API + "/me", token=token), (500, b"<html>"))

        svc.json("POST", "/__control/faults", {"endpoint": "/me", "malformed": True, "count": 1})
        status, data = svc.call("GET", API + "/me", token=token)
        self.assertEqual(status, 200)
        with self.assertRaises(ValueError):
            json.loads(data)

        svc.json("POST", "/__control/faults", {"endpoint": "/calendar", "drop": True})
        for _ in range(2):
            with self.assertRaises((http.client.HTTPException, ConnectionError, ssl.SSLError)):
                svc.call("GET", API + "/calendar", token=token)
        svc.json("DELETE", "/__control/faults")
        svc.json("GET", API + "/calendar", token=token)

        svc.json("POST", "/__control/faults", {"endpoint": "/me", "bogus": 1}, expect=400)
        svc.json("POST", "/__control/faults", {"endpoint": "/me", "floodBytes": -1}, expect=400)

        svc.json("POST", "/__control/faults", {"endpoint": "/me", "floodBytes": 100000, "count": 1})
        self.assertEqual(svc.call("GET", API + "/me", token=token), (200, b" " * 100000))
        svc.json("POST", "/__control/faults", {"endpoint": "/me", "trickleMs": 1, "count": 1})
        status, data = svc.call("GET", API + "/me", token=token)
        self.assertEqual((status, json.loads(data)["userId"]), (200, 1))

        svc.json("POST", "/__control/faults", {"endpoint": "/me", "status": 302, "headers": {"Location": "/x"}, "count": 1})
        conn = http.client.HTTPSConnection("127.0.0.1", svc.ready["port"], context=svc.context)
        conn.request("GET", API + "/me")
        answer = conn.getresponse()
        self.assertEqual((answer.status, answer.getheader("Location")), (302, "/x"))
        conn.close()
        svc.json("POST", "/__control/faults", {"endpoint": "/me", "headers": {"Location": 1}}, expect=400)

    def test_log(self) -> None:
        svc, token = self.svc, self.signed_in()
        svc.call("GET", API + "/reviews?game=a+b%26c", token=token)
        svc.call("POST", API + "/sign", {"game": "g", "paths": [], "platform": "pc"}, token)
        log = svc.json("GET", "/__control/log")["requests"]
        self.assertEqual([(e["method"], e["path"]) for e in log],
                         [("GET", API + "/reviews"), ("POST", API + "/sign")])
        self.assertEqual(log[0]["query"], "game=a+b%26c")
        self.assertEqual(log[0]["headers"]["authorization"], "Bearer " + token)
        self.assertEqual(json.loads(log[1]["body"]), {"game": "g", "paths": [], "platform": "pc"})
        svc.json("DELETE", "/__control/log")
        self.assertEqual(svc.json("GET", "/__control/log")["requests"], [])

    def test_listener_closes_and_reopens(self) -> None:
        svc = self.svc
        svc.json("POST", "/__control/shutdown", {"reopenAfterMs": 1500})

        def accepts() -> bool:
            try:
                socket.create_connection(("127.0.0.1", svc.ready["port"]), timeout=1).close()
                return True
            except OSError:
                return False

        deadline = time.monotonic() + 5
        while accepts() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(accepts())
        while not accepts() and time.monotonic() < deadline + 5:
            time.sleep(0.05)
        self.assertEqual(svc.json("GET", "/__control/log")["requests"], [])


    def test_builds_manifest_and_signed_files(self) -> None:
        token = self.signed_in()
        with tempfile.TemporaryDirectory() as root:
            Path(root, "sub").mkdir()
            Path(root, "sub", "f.bin").write_bytes(b"0123456789")
            manifest = self.svc.json("POST", "/__control/builds", {"game": "g", "platform": "pc", "root": root})["manifest"]
            self.assertEqual(manifest["files"], [{"path": "sub/f.bin", "size": 10,
                                                  "sha256": "84d89877f0d4041efb6bf91a16f0248f2fd573e6af05c19f96bedb9f882f7882"}])
            self.assertEqual(self.svc.json("GET", API + "/manifest?game=g&platform=pc", token=token), manifest)
            self.svc.json("GET", API + "/manifest?game=g&platform=mac", token=token, expect=404)
            url = self.svc.json("POST", API + "/sign", {"game": "g", "platform": "pc", "paths": ["sub/f.bin"]},
                                token=token)["urls"]["sub/f.bin"]
            path = url[url.index("/files/"):]
            for headers, status, body in [
                ({}, 200, b"0123456789"),
                ({"Range": "bytes=4-"}, 206, b"456789"),
                ({"Range": "bytes=2-3"}, 206, b"23"),
                ({"Range": "bytes=10-"}, 416, b""),
            ]:
                self.assertEqual(self.svc.call("GET", path, headers=headers), (status, body), headers)
            self.assertEqual(self.svc.call("GET", path.replace("signature=", "signature=0"))[0], 403)
            self.svc.json("POST", "/__control/faults", {"path": "/files/", "prefix": True, "rangeShift": 3, "count": 1})
            self.assertEqual(self.svc.call("GET", path, headers={"Range": "bytes=4-"}), (206, b"123456"))
            self.assertEqual(self.svc.json("GET", "/__control/files")["served"], 4)

            # Signed addresses can point at another web server serving the same files.
            sign = {"game": "g", "platform": "pc", "paths": ["sub/f.bin"]}
            self.svc.json("POST", "/__control/files-site", {"site": "https://127.0.0.1:9/"})
            other = self.svc.json("POST", API + "/sign", sign, token=token)["urls"]["sub/f.bin"]
            self.assertEqual(other, "https://127.0.0.1:9" + other[other.index("/files/"):])
            self.svc.json("POST", "/__control/files-site", {"site": "http://127.0.0.1:9"}, expect=400)
            self.svc.json("POST", "/__control/files-site", {"site": ""})
            self.assertTrue(self.svc.json("POST", API + "/sign", sign, token=token)["urls"]["sub/f.bin"].startswith(
                url[: url.index("/files/")]))

    def test_launcher_update_document_and_packages(self) -> None:
        svc = self.svc
        self.assertEqual(svc.call("GET", API + "/launcher/latest")[0], 404)
        svc.json("PUT", "/__control/launcher", {"latest": {"version": "1.2.3"}})
        self.assertEqual(svc.call("GET", API + "/launcher/latest"), (200, b'{"version":"1.2.3"}'))
        svc.json("PUT", "/__control/launcher", {"latestText": '{"version":"1"} trailing'})
        self.assertEqual(svc.call("GET", API + "/launcher/latest"), (200, b'{"version":"1"} trailing'))
        url = svc.json("POST", "/__control/launcher/packages", {"name": "l.zip", "base64": "UEsFBg=="})["url"]
        self.assertEqual(url, svc.ready["site"] + "launcher-packages/l.zip")
        self.assertEqual(svc.call("GET", "/launcher-packages/l.zip"), (200, b"PK\x05\x06"))
        self.assertEqual(svc.call("GET", "/launcher-packages/other.zip")[0], 404)
        svc.json("POST", "/__control/launcher/packages", {"name": "../x", "base64": ""}, expect=400)
        svc.json("POST", "/__control/reset")
        self.assertEqual(svc.call("GET", API + "/launcher/latest")[0], 404)


class DemoTest(unittest.TestCase):
    def test_demo_catalogue_and_clean_stop(self) -> None:
        svc = Service("--demo")
        try:
            token = svc.json("POST", "/__control/tokens", {})["token"]
            games = svc.json("GET", API + "/library?platform=pc", token=token)["games"]
            self.assertTrue(any(g["unlocked"] for g in games) and any(not g["unlocked"] for g in games))
            entries = svc.json("GET", API + "/calendar", token=token)["entries"]
            self.assertTrue(any(e["secondsUntil"] < 0 for e in entries) and any(e["secondsUntil"] > 0 for e in entries))
            for game in games:
                svc.json("GET", API + "/reviews?game=" + game["slug"], token=token)
            # Every picture is served over https by the demo's own site.
            site = svc.ready["site"]
            for address in [g["cover"] for g in games] + [g["banner"] for g in games] + [e["coverUrl"] for e in entries]:
                self.assertTrue(address.startswith(site), address)
                status, body = svc.call("GET", address[len(site) - 1:])
                self.assertEqual((status, body[:4]), (200, b"<svg"), address)
            self.assertEqual(svc.call("GET", "/art/unknown/cover.svg")[0], 404)
            # A bitmap of the kind's size for any slug (the benchmarks' generated catalogues).
            status, body = svc.call("GET", "/art/any-slug/banner.png")
            self.assertEqual((status, body[:8], body[16:24]), (200, b"\x89PNG\r\n\x1a\n", bytes.fromhex("0000064000000258")))
            # A sharp checkerboard for any slug (the blur of hidden pictures is measured on it).
            status, body = svc.call("GET", "/art/any-slug/checks.svg")
            self.assertEqual((status, body[:4], b"<pattern" in body), (200, b"<svg", True))
            # Every pc game has a build, made in the background at start-up.
            manifests = {g["slug"]: self._manifest(svc, token, g["slug"]) for g in games}
            self.assertEqual({s: m["distribution"] for s, m in manifests.items()}, {
                "lanterns-of-merrow-bay": "files", "glasshouse-summer": "files", "ashen-crown-academy": "files",
                "starling-road": "archive", "nightfall-at-vellan-house": "files", "paper-cranes-prologue": "file"})
            sizes = sorted(sum(f["size"] for f in m["files"]) for m in manifests.values())
            self.assertTrue(200_000 < sizes[0] < 1_000_000 and 40_000_000 < sizes[-1] < 60_000_000, sizes)
            # One game has two launchable programs; one has a published sprite set whose pictures its build holds.
            programs = {s: sorted(f["path"] for f in m["files"] if f["path"].endswith(".exe")) for s, m in manifests.items()}
            self.assertEqual(programs["lanterns-of-merrow-bay"], ["LanternsOfMerrowBay-32.exe", "LanternsOfMerrowBay.exe"])
            status, body = svc.call("GET", API + "/sprites?slug=glasshouse-summer&platform=pc", token=token)
            self.assertEqual(status, 200)
            sprites = json.loads(body)
            prefix = "game/" + sprites["assets"]["prefix"] + "/"
            named = {o["image"] for c in sprites["characters"] for a in c["axes"] for o in a["options"]}
            held = {f["path"][len(prefix):] for f in manifests["glasshouse-summer"]["files"] if f["path"].startswith(prefix)}
            self.assertTrue(named and named <= held, (named, held))
            self.assertEqual(svc.call("GET", API + "/sprites?slug=starling-road&platform=pc", token=token)[0], 404)
        finally:
            self.assertEqual(svc.stop(), 0)

    @staticmethod
    def _manifest(svc: Service, token: str, slug: str) -> Any:
        for _ in range(200):
            status, body = svc.call("GET", API + f"/manifest?game={slug}&platform=pc", headers={"Authorization": "Bearer " + token})
            if status == 200:
                return json.loads(body)
            time.sleep(0.05)
        raise AssertionError(f"no build of {slug}")

    def test_publishing_a_newer_build_and_keeping_state_across_runs(self) -> None:
        svc = Service("--demo")
        state_dir = svc.dir.name
        try:
            token = svc.json("POST", "/__control/tokens", {})["token"]
            slug = "lanterns-of-merrow-bay"
            first = self._manifest(svc, token, slug)
            self.assertEqual(svc.json("POST", "/__control/demo/publish", {"game": slug}), {"ok": True, "version": "1.4.3"})
            second = self._manifest(svc, token, slug)
            self.assertEqual(second["version"], "1.4.3")
            game = next(g for g in svc.json("GET", API + "/library?platform=pc", token=token)["games"] if g["slug"] == slug)
            self.assertEqual((game["version"], game["versionsNewestFirst"][:2]), ("1.4.3", ["1.4.3", "1.4.2"]))
            # Only some files change, so an update downloads only those.
            old = {f["path"]: f["sha256"] for f in first["files"]}
            changed = sorted(f["path"] for f in second["files"] if old.get(f["path"]) != f["sha256"])
            self.assertIn("game/data/scenes.bin", changed)
            self.assertNotIn("game/data/art.bin", changed)
            self.assertEqual(svc.call("POST", "/__control/demo/publish", {"game": "nope"})[0], 404)
        finally:
            svc.proc.send_signal(signal.SIGTERM)
            svc.proc.wait(10)
            svc.proc.stdout.close()
        # A second run on the same state folder keeps the token and the published build.
        again = subprocess.Popen([sys.executable, str(SERVER), "--state-dir", state_dir, "--watch-parent", "--demo"],
                                 stdout=subprocess.PIPE, text=True)
        try:
            svc.proc = again
            svc.ready = json.loads(again.stdout.readline())
            svc.context = ssl.create_default_context(cafile=svc.ready["ca"])
            self.assertEqual(self._manifest(svc, token, "lanterns-of-merrow-bay")["version"], "1.4.3")
        finally:
            self.assertEqual(svc.stop(), 0)


if __name__ == "__main__":
    unittest.main()
