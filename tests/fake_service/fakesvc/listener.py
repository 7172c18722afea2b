"""The HTTPS listener: reads requests, records them, applies faults and dispatches to the route table."""

from __future__ import annotations

import http.server
import ipaddress
import json
import socket
import ssl
import sys
import threading
import time
import traceback
from typing import Any
from urllib.parse import urlsplit

from .core import API, CONTROL, ROUTES, HttpError, Request, Response, State

IDLE_TIMEOUT_SECONDS = 60


def _is_loopback(host: str) -> bool:
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = IDLE_TIMEOUT_SECONDS
    server: "Server"

    def log_message(self, format: str, *args: Any) -> None:  # noqa: A002 - base class signature
        pass  # the request log is kept in the state; stderr stays quiet

    def do_GET(self) -> None:
        self._serve()

    do_POST = do_PUT = do_DELETE = do_PATCH = do_GET

    def _read_body(self) -> bytes:
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            chunks = []
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return b"".join(chunks)
                chunks.append(self.rfile.read(size))
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def _serve(self) -> None:
        state = self.server.state
        url = urlsplit(self.path)
        headers: dict[str, str] = {}
        for name, value in self.headers.items():
            key = name.lower()
            headers[key] = f"{headers[key]}, {value}" if key in headers else value
        try:
            body = self._read_body()
        except ValueError:
            self._write(Response.json({"code": "bad_request", "message": "Unreadable body."}, 400))
            return
        req = Request(self.command, url.path, url.query, headers, body, self.client_address[0])

        if req.path == CONTROL or req.path.startswith(CONTROL + "/"):
            if not _is_loopback(req.client):
                self._write(Response.json({"code": "forbidden", "message": "Loopback only."}, 403))
                return
            self._write(self._dispatch(req))
            return

        with state.lock:
            state.log.append(
                {
                    "time": time.time(),
                    "method": req.method,
                    "path": req.path,
                    "query": req.query,
                    "headers": headers,
                    "body": body.decode("utf-8", errors="replace"),
                }
            )
        fault = state.take_fault(req.method, req.path)
        if fault is None:
            self._write(self._dispatch(req))
            return
        if fault.get("delayMs"):
            time.sleep(fault["delayMs"] / 1000)
        if fault.get("drop"):
            self._drop()
            return
        if fault.get("body") is not None:
            response = Response(
                status=fault.get("status") or 200,
                body=fault["body"].encode("utf-8"),
                content_type=fault.get("contentType") or "application/json; charset=UTF-8",
            )
        elif fault.get("malformed"):
            response = self._dispatch(req)
            response.body = response.body[: len(response.body) // 2]
            if fault.get("status"):
                response.status = fault["status"]
        elif fault.get("status"):
            status = fault["status"]
            response = Response.json(
                {"code": "vzl_fault", "message": "Injected fault.", "data": {"status": status}}, status
            )
        else:
            req.fault = fault
            response = self._dispatch(req)
        response.headers.update(fault.get("headers") or {})
        self._write(response)

    def _dispatch(self, req: Request) -> Response:
        state = self.server.state
        route = ROUTES.find(req.method, req.path)
        try:
            if route is None:
                raise HttpError(404, "rest_no_route", "No route was found matching the URL and request method.")
            if route.auth:
                state.require_token(req)
            return route.handler(state, req)
        except HttpError as err:
            response = Response.json(err.document(), err.status)
            if err.status == 401:
                response.headers["WWW-Authenticate"] = "Bearer"
            return response
        except Exception:  # a fault in the fake itself: show it, answer 500
            traceback.print_exc(file=sys.stderr)
            return Response.json({"code": "internal_error", "message": "Fake service error."}, 500)

    def _write(self, response: Response) -> None:
        self.send_response(response.status)
        self.send_header("Content-Type", response.content_type)
        length = response.length if response.stream is not None else len(response.body)
        self.send_header("Content-Length", str(length))
        for name, value in response.headers.items():
            self.send_header(name, value)
        self.end_headers()
        if response.stream is not None:
            self.wfile.flush()
            try:
                response.stream(self.wfile, self)
            except (ConnectionError, ssl.SSLError, TimeoutError, socket.timeout, OSError):
                self.close_connection = True
                return
        else:
            self.wfile.write(response.body)
        self.wfile.flush()
        if response.after is not None:
            response.after()

    def drop(self) -> None:
        self._drop()

    def _drop(self) -> None:
        """Closes the connection at once, without an answer and without a TLS goodbye."""
        self.close_connection = True
        try:
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128  # many parallel downloads connect at once

    def __init__(self, address: tuple[str, int], state: State, context: ssl.SSLContext):
        self.state = state
        self.context = context
        super().__init__(address, Handler)

    def get_request(self) -> tuple[socket.socket, Any]:
        sock, address = self.socket.accept()
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        # The handshake happens on the handler's thread, on first read.
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), address

    def handle_error(self, request: Any, client_address: Any) -> None:
        err = sys.exc_info()[1]
        if isinstance(err, (ConnectionError, ssl.SSLError, TimeoutError, socket.timeout)):
            return  # clients that go away, time out or refuse the certificate
        super().handle_error(request, client_address)


class Listener:
    """Owns the listening socket; can close it and open it again on the same port."""

    def __init__(self, host: str, port: int, state: State, context: ssl.SSLContext, on_exit: threading.Event):
        self.host = host
        self.port = port
        self.state = state
        self.context = context
        self.on_exit = on_exit
        self._server: Server | None = None
        self._lock = threading.Lock()
        state.stop_listener = self.stop

    def open(self) -> int:
        with self._lock:
            server = Server((self.host, self.port), self.state, self.context)
            self.port = server.server_address[1]
            self._server = server
            threading.Thread(target=server.serve_forever, args=(0.05,), name="listener", daemon=True).start()
            return self.port

    def close(self) -> None:
        with self._lock:
            server, self._server = self._server, None
        if server is not None:
            server.shutdown()
            server.server_close()

    def stop(self, reopen_after_ms: int | None) -> None:
        def run() -> None:
            self.close()
            if reopen_after_ms is None:
                self.on_exit.set()
                return
            time.sleep(reopen_after_ms / 1000)
            if not self.on_exit.is_set():
                self.open()

        threading.Thread(target=run, name="listener-stop", daemon=True).start()


def server_context(cert: str, key: str) -> ssl.SSLContext:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(cert, key)
    return context


def ready_line(port: int, ca: str, host: str) -> str:
    site = f"https://{host}:{port}/"
    return json.dumps({"port": port, "ca": ca, "root": site.rstrip("/") + API, "site": site}, separators=(",", ":"))
