#!/usr/bin/env python3
"""A small web server of the tests' own, on 127.0.0.1, for the downloader's
faults: statuses, missing or lying lengths, chunked and cut-short bodies,
empty bodies, slow answers, bzip2 bodies and bombs. Plain HTTP and HTTPS
(with a certificate made at start that no one trusts).

  fault_server.py start STATE_DIR   starts in the background; writes
                                    STATE_DIR/ports ("http=N" and "https=N")
  fault_server.py stop STATE_DIR    stops it

Bodies are the bytes (i * 7 + 3) & 0xFF for i = 0, 1, ...; tests make the same.
"""
import bz2
import http.server
import os
import signal
import socketserver
import ssl
import subprocess
import sys
import threading
import time


def pattern(n):
    return bytes(((i * 7 + 3) & 0xFF) for i in range(n))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, body, length=True, close=False):
        self.send_response(200)
        if length:
            self.send_header("Content-Length", str(len(body)))
        if close or not length:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        parts = self.path.strip("/").split("/")
        kind = parts[0]
        arg = int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0
        if kind == "file":
            self.send_body(pattern(arg))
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
        else:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def serve(state):
    cert, key = os.path.join(state, "cert.pem"), os.path.join(state, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
                    "-days", "2", "-keyout", key, "-out", cert], check=True, capture_output=True)
    plain = Server(("127.0.0.1", 0), Handler)
    secure = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    secure.socket = context.wrap_socket(secure.socket, server_side=True)
    for s in (plain, secure):
        threading.Thread(target=s.serve_forever, daemon=True).start()
    with open(os.path.join(state, "ports.tmp"), "w") as f:
        f.write("http=%d\nhttps=%d\n" % (plain.server_address[1], secure.server_address[1]))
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
    # Wait until it listens, so that the tests find its ports.
    for _ in range(300):
        if os.path.exists(os.path.join(state, "ports")):
            return
        time.sleep(0.05)
    sys.exit("fault server did not start")


if __name__ == "__main__":
    main()
