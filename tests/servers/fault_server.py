#!/usr/bin/env python3
"""A small web server of the tests' own, on 127.0.0.1, for the downloader's
faults: statuses, missing or lying lengths, chunked and cut-short bodies,
empty bodies, slow answers, stalls, redirects, bzip2 bodies and bombs,
files that break off and are asked for again by range. Plain
HTTP and HTTPS twice: with a certificate made at start that no one trusts
("https"), and with one that the tests trust for themselves ("trusted", its
certificate in STATE_DIR/trusted.cer).

  fault_server.py start STATE_DIR   starts in the background; writes
                                    STATE_DIR/ports ("http=N", "https=N" and
                                    "trusted=N")
  fault_server.py stop STATE_DIR    stops it

Bodies are the bytes (i * 7 + 3) & 0xFF for i = 0, 1, ...; tests make the same.
The other version of a file that changed is (i * 11 + 5) & 0xFF.
"""
import bz2
import http.server
import os
import select
import signal
import socketserver
import ssl
import subprocess
import sys
import threading
import time


def pattern(n):
    return bytes(((i * 7 + 3) & 0xFF) for i in range(n))


def other_pattern(n):
    return bytes(((i * 11 + 5) & 0xFF) for i in range(n))


# Every status that redirects, in turn along a chain.
REDIRECTS = (301, 302, 303, 307, 308)

# Scenes for the viewer that name many files beside them, or are large.
TRIANGLE = b"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"
SCENE_FILES = {
    # 2000 "mtllib" lines naming the same file.
    "mtllib.obj": lambda n: b"mtllib same.mtl\n" * 2000 + TRIANGLE,
    "same.mtl": lambda n: b"newmtl red\nKd 1 0 0\n",
    # 2000 materials, each with a picture of its own.
    "pictures.obj": lambda n: b"mtllib pictures.mtl\n" + TRIANGLE,
    "pictures.mtl": lambda n: b"".join(b"newmtl m%d\nmap_Kd pic-%d.png\n" % (i, i) for i in range(2000)),
    # 2000 glTF images of the same file.
    "images.gltf": lambda n: (b'{"asset":{"version":"2.0"},"images":[' + b",".join([b'{"uri":"same.png"}'] * 2000) +
                              b'],"scenes":[{"nodes":[]}]}'),
    "same.png": lambda n: b"not a picture",
    # `n` vertices, then a material file that is asked for only when the
    # parse gets that far.
    "big.obj": lambda n: b"v 0.5 1.5 2.5\n" * n + b"mtllib marker.mtl\nf 1 2 3\n",
}
SCENE_REQUESTS = {}
SCENE_LOCK = threading.Lock()
# Per tag of /resume: requests answered and body bytes sent.
RESUME_SERVED = {}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def redirect(self, code, location):
        self.send_response(code)
        if location is not None:
            self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def hold(self):
        """Sends nothing more until the client hangs up (or ten minutes)."""
        self.wfile.flush()
        self.close_connection = True
        end = time.monotonic() + 600
        while time.monotonic() < end:
            if select.select([self.connection], [], [], 1)[0]:
                try:
                    if not self.connection.recv(4096):
                        return
                except OSError:
                    return

    def send_body(self, body, length=True, close=False):
        self.send_response(200)
        if length:
            self.send_header("Content-Length", str(len(body)))
        if close or not length:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.write(body)

    def resume(self, tag, size, query):
        """A file of `size` bytes that honours "Range: bytes=N-" with If-Range
        (ETag "v1"); the k-th answer hangs up once the body reaches the k-th
        of `cuts` (file offsets). `mode` "ignore" answers every range with the
        whole file (200), "wrong" answers a range with the whole file as 206
        and "bytes 0-...", "change" serves the other version (ETag "v2") from
        the second request on."""
        options = dict(p.split("=", 1) for p in query.split("&") if "=" in p)
        cuts = [int(c) for c in options.get("cuts", "").split(",") if c]
        mode = options.get("mode", "")
        with SCENE_LOCK:
            served = RESUME_SERVED.setdefault(tag, [0, 0])
            k = served[0]
            served[0] += 1
        changed = mode == "change" and k >= 1
        etag = '"v2"' if changed else '"v1"'
        body = (other_pattern if changed else pattern)(size)
        asked = self.headers.get("Range", "")
        condition = self.headers.get("If-Range")
        start = 0
        if asked.startswith("bytes=") and asked.endswith("-") and mode != "ignore" and condition in (None, etag):
            start = int(asked[6:-1])
            if start >= size:
                self.send_response(416)
                self.send_header("Content-Range", "bytes */%d" % size)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            self.send_response(206)
            if mode == "wrong":
                start = 0
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, size - 1, size))
        else:
            self.send_response(200)
        end = cuts[k] if k < len(cuts) else size
        self.send_header("Content-Length", str(size - start))
        self.send_header("ETag", etag)
        self.send_header("Last-Modified", "Mon, 07 Dec 2026 10:00:00 GMT")
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Connection", "close")
        self.close_connection = True
        self.end_headers()
        piece = body[start:max(start, min(end, size))]
        try:
            self.wfile.write(piece)
            self.wfile.flush()
        except OSError:
            return
        with SCENE_LOCK:
            served[1] += len(piece)

    def do_GET(self):
        path, _, query = self.path.partition("?")
        parts = path.strip("/").split("/")
        kind = parts[0]
        arg = int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0
        if kind == "file":
            self.send_body(pattern(arg))
        elif kind == "resume" and len(parts) == 3 and parts[2].isdigit():
            # /resume/TAG/SIZE?cuts=A,B&mode=M (TAG keeps the counts of one test apart)
            self.resume(parts[1], int(parts[2]), query)
        elif kind == "resume-served":
            # "REQUESTS BYTES" answered and sent for /resume/TAG.
            with SCENE_LOCK:
                served = RESUME_SERVED.get(parts[1] if len(parts) > 1 else "", [0, 0])
            self.send_body(b"%d %d" % (served[0], served[1]))
        elif kind == "status":
            body = b"not here"
            self.send_response(arg)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif kind == "nolength":
            self.send_body(pattern(arg), length=False)
        elif kind == "chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            body = pattern(arg)
            for at in range(0, len(body), 4096):
                piece = body[at:at + 4096]
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            self.wfile.write(b"0\r\n\r\n")
        elif kind == "short":
            # Announces `arg` bytes, sends half of them and hangs up.
            self.send_response(200)
            self.send_header("Content-Length", str(arg))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(pattern(arg // 2))
            self.wfile.flush()
            self.close_connection = True
        elif kind == "empty":
            self.send_body(b"")
        elif kind == "empty-nolength":
            self.send_body(b"", length=False)
        elif kind == "slow":
            time.sleep(arg)
            self.send_body(pattern(1000))
        elif kind == "bz":
            self.send_body(bz2.compress(pattern(arg), 9))
        elif kind == "bomb":
            # A few hundred bytes that restore to `arg` megabytes of zeros.
            self.send_body(bz2.compress(bytes(arg << 20), 9))
        elif kind == "lies":
            # Announces far more than it sends.
            self.send_response(200)
            self.send_header("Content-Length", "4000000000")
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(pattern(100))
            self.close_connection = True
        elif kind == "endless":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            try:
                for _ in range(100000):
                    self.wfile.write(pattern(65536))
            except (BrokenPipeError, ConnectionResetError):
                pass
        elif kind == "stall":
            # Accepts the request and never answers; counted as the scenes are.
            with SCENE_LOCK:
                SCENE_REQUESTS[path] = SCENE_REQUESTS.get(path, 0) + 1
            self.hold()
        elif kind == "stall-body":
            # Announces `arg` bytes, sends half of them and stalls.
            self.send_response(200)
            self.send_header("Content-Length", str(arg))
            self.end_headers()
            self.wfile.write(pattern(arg // 2))
            self.hold()
        elif kind == "stall-headers":
            # Announces `arg` bytes, sends 8 of them and stalls; counted.
            with SCENE_LOCK:
                SCENE_REQUESTS[path] = SCENE_REQUESTS.get(path, 0) + 1
            self.send_response(200)
            self.send_header("Content-Length", str(arg))
            self.end_headers()
            self.wfile.write(pattern(8))
            self.hold()
        elif kind == "loop":
            self.redirect(302, "/loop")
        elif kind == "chain":
            # `arg` redirects, then a file of 1000 bytes; every kind of
            # redirect, the address in turn whole and relative to this one.
            if arg == 0:
                self.send_body(pattern(1000))
            elif arg % 2:
                self.redirect(REDIRECTS[arg % 5], "%d" % (arg - 1))
            else:
                self.redirect(REDIRECTS[arg % 5], "%s://127.0.0.1:%d/chain/%d"
                              % (self.server.scheme, self.server.server_address[1], arg - 1))
        elif kind == "to":
            # A redirect to the address after "?" (none when nothing follows).
            self.redirect(302, query or None)
        elif kind == "trickle":
            # Announces 1000 bytes and sends one every `arg` seconds; counted
            # as the scenes are.
            with SCENE_LOCK:
                SCENE_REQUESTS[path] = SCENE_REQUESTS.get(path, 0) + 1
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            try:
                for byte in pattern(1000):
                    self.wfile.write(bytes([byte]))
                    self.wfile.flush()
                    time.sleep(arg)
            except OSError:
                pass
        elif kind == "scene":
            # /scene/TAG/NAME: a scene file of SCENE_FILES (TAG keeps the
            # counts of one test apart), every request counted by its path.
            with SCENE_LOCK:
                SCENE_REQUESTS[path] = SCENE_REQUESTS.get(path, 0) + 1
            make = SCENE_FILES.get(parts[-1])
            if make is None or len(parts) != 3:
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
            else:
                self.send_body(make(int(query) if query.isdigit() else 0))
        elif kind == "scene-requests":
            # How many requests went to paths beginning with the rest of this one.
            prefix = path[len("/scene-requests"):]
            with SCENE_LOCK:
                n = sum(c for p, c in SCENE_REQUESTS.items() if p.startswith(prefix))
            self.send_body(str(n).encode())
        else:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    scheme = "http"


def secure_server(state, name):
    """An HTTPS server with a self-signed certificate of its own for 127.0.0.1."""
    cert, key = os.path.join(state, name + ".pem"), os.path.join(state, name + ".key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=DNS:127.0.0.1,IP:127.0.0.1",
                    "-days", "2", "-keyout", key, "-out", cert], check=True, capture_output=True)
    server = Server(("127.0.0.1", 0), Handler)
    server.scheme = "https"
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    # The certificate as Windows stores take it too.
    with open(cert) as pem, open(os.path.join(state, name + ".cer"), "wb") as der:
        der.write(ssl.PEM_cert_to_DER_cert(pem.read()))
    return server


def serve(state):
    plain = Server(("127.0.0.1", 0), Handler)
    secure = secure_server(state, "cert")
    trusted = secure_server(state, "trusted")
    for s in (plain, secure, trusted):
        threading.Thread(target=s.serve_forever, daemon=True).start()
    with open(os.path.join(state, "ports.tmp"), "w") as f:
        f.write("http=%d\nhttps=%d\ntrusted=%d\n" % (plain.server_address[1], secure.server_address[1],
                                                     trusted.server_address[1]))
    os.replace(os.path.join(state, "ports.tmp"), os.path.join(state, "ports"))
    signal.sigwait([signal.SIGTERM, signal.SIGINT])


def main():
    command, state = sys.argv[1], sys.argv[2]
    pid_file = os.path.join(state, "pid")
    if command == "stop":
        try:
            with open(pid_file) as f:
                os.kill(int(f.read()), signal.SIGTERM)
        except (OSError, ValueError):
            pass
        return
    os.makedirs(state, exist_ok=True)
    for name in ("ports", "pid"):
        if os.path.exists(os.path.join(state, name)):
            os.remove(os.path.join(state, name))
    if os.fork() == 0:
        os.setsid()
        devnull = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(devnull, fd)
        signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGTERM, signal.SIGINT])
        with open(pid_file, "w") as f:
            f.write(str(os.getpid()))
        serve(state)
        os._exit(0)
    # Wait until it listens, so that the tests find its ports; up to a minute,
    # as an emulated machine under load takes its time to start Python.
    for _ in range(1200):
        if os.path.exists(os.path.join(state, "ports")):
            return
        time.sleep(0.05)
    sys.exit("fault server did not start")


if __name__ == "__main__":
    main()
