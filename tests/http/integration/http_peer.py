#!/usr/bin/env python3
"""A loopback HTTP/1.1 peer for the HTTP client's tests.

Prints the port it listens on, then serves until killed. Paths:
  /length         a body with Content-Length
  /chunked        a chunked body with a trailer
  /close          a body ended by closing the connection
  /cookies        503 with two Set-Cookie headers and Retry-After
  /echo...        the request line and headers as received, as the body
  /basic          200 when the Basic credentials are user:pw, else 401
  /digest/ALG...  a Digest (qop=auth) challenge for user Mufasa, checked on the answer
  /redirect/N     302 to /redirect/N-1 (a path only); /redirect/0 answers 200
  /away/PORT      302 to http://localhost:PORT/echo-away, another origin, with a cookie
  /useproxy       305 naming a proxy
  /flaky/KEY/N/S  status S for the first N requests of KEY, then 200
  /busy/KEY       503 with Retry-After 1 once per KEY, then 200
  POST /body      the body as received (length or chunked), with its length and type
"""
import base64
import threading
import hashlib
import socket
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

USER = "Mufasa"
PASSWORD = "Circle of Life"
REALM = "peer@loopback"
NONCE = "dcd98b7102dd2f0e8b11d0f600bfb0c093"
OPAQUE = "5ccc069c403ebaf9f0171e9517f40e41"
COUNTS = {}
COUNTS_LOCK = threading.Lock()
HASHES = {"MD5": "md5", "SHA-256": "sha256", "SHA-512-256": "sha512_256"}


def parse_params(text):
    params = {}
    for item in text.split(","):
        if "=" in item:
            key, value = item.strip().split("=", 1)
            params[key] = value.strip().strip('"')
    return params


class Recorder:
    """Keeps the lines read from the client as they arrived."""

    def __init__(self, raw):
        self.raw = raw
        self.log = b""

    def readline(self, *args):
        line = self.raw.readline(*args)
        self.log += line
        return line

    def __getattr__(self, name):
        return getattr(self.raw, name)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        self.rfile = Recorder(self.rfile)

    def handle_one_request(self):
        self.rfile.log = b""
        super().handle_one_request()

    def log_message(self, *args):
        pass

    def send_body(self, status, body, headers=()):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        for key, value in headers:
            self.send_header(key, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        path = self.path
        if path == "/length":
            self.send_body(200, "hello from the peer", [("Content-Type", "text/plain")])
        elif path == "/chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.send_header("Trailer", "X-Trailer")
            self.end_headers()
            self.wfile.write(b"4\r\nWiki\r\n5;ext=1\r\npedia\r\n" + b"%x\r\n" % 40000 + b"z" * 40000 +
                             b"\r\n0\r\nX-Trailer: done\r\n\r\n")
        elif path == "/close":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(b"until the peer closes")
            self.close_connection = True
        elif path == "/cookies":
            self.send_body(503, "", [("Set-Cookie", "first=1; Path=/"), ("Set-Cookie", "second=2"),
                                     ("Retry-After", "3")])
        elif path.startswith("/echo"):
            self.send_body(200, self.rfile.log)
        elif path == "/basic":
            expected = "Basic " + base64.b64encode(b"user:pw").decode()
            if self.headers.get("Authorization") == expected:
                self.send_body(200, "basic ok")
            else:
                self.send_body(401, "", [("WWW-Authenticate", 'Basic realm="peer"')])
        elif path.startswith("/redirect/"):
            n = int(path.split("/")[2])
            if n == 0:
                self.send_body(200, "arrived")
            else:
                self.send_body(302, "", [("Location", "/redirect/%d" % (n - 1))])
        elif path.startswith("/away/"):
            self.send_body(302, "", [("Location", "http://localhost:%s/echo-away" % path.split("/")[2]),
                                     ("Set-Cookie", "session=secret")])
        elif path == "/useproxy":
            self.send_body(305, "", [("Location", "http://127.0.0.1:9/")])
        elif path.startswith("/flaky/") or path.startswith("/busy/"):
            parts = path.split("/")
            with COUNTS_LOCK:
                COUNTS[path] = COUNTS.get(path, 0) + 1
                seen = COUNTS[path]
            if parts[1] == "busy":
                fail, status, extra = 1, 503, [("Retry-After", "1")]
            else:
                fail, status, extra = int(parts[3]), int(parts[4]), []
            if seen <= fail:
                self.send_body(status, "not yet", extra)
            else:
                self.send_body(200, "after %d" % seen)
        elif path.startswith("/digest/"):
            self.digest(path.split("/")[2].split("?")[0].split(";")[0])
        else:
            self.send_body(404, "no such path")

    def do_POST(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = b""
            sizes = []
            while True:
                size = int(self.rfile.readline().strip(), 16)
                if size == 0:
                    self.rfile.readline()
                    break
                sizes.append(size)
                body += self.rfile.read(size)
                self.rfile.readline()
            framing = "chunked " + ",".join(str(n) for n in sizes)
        else:
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            framing = "length %d" % len(body)
        self.send_body(200, body, [("X-Framing", framing),
                                   ("X-Content-Type", self.headers.get("Content-Type", ""))])

    def digest(self, alg):
        answer = self.headers.get("Authorization")
        challenge = ('Digest realm="%s", qop="auth, auth-int", algorithm=%s, nonce="%s", opaque="%s"'
                     % (REALM, alg, NONCE, OPAQUE))
        if not answer or not answer.startswith("Digest "):
            self.send_body(401, "", [("WWW-Authenticate", challenge)])
            return
        p = parse_params(answer[len("Digest "):])

        def h(text):
            return hashlib.new(HASHES[alg], text.encode()).hexdigest()

        ha1 = h("%s:%s:%s" % (USER, REALM, PASSWORD))
        ha2 = h("GET:%s" % self.path)
        expected = h(":".join([ha1, NONCE, p.get("nc", ""), p.get("cnonce", ""), "auth", ha2]))
        problems = []
        if p.get("uri") != self.path:
            problems.append("uri %s is not the target %s" % (p.get("uri"), self.path))
        if p.get("username") != USER or p.get("opaque") != OPAQUE or p.get("realm") != REALM:
            problems.append("fields differ")
        if p.get("algorithm", "MD5") != alg:
            problems.append("algorithm %s" % p.get("algorithm"))
        if p.get("response") != expected:
            problems.append("response differs")
        if problems:
            self.send_body(403, "; ".join(problems))
        else:
            self.send_body(200, "digest ok " + alg)


class Server6(ThreadingHTTPServer):
    address_family = socket.AF_INET6


def main():
    ipv6 = "--ipv6" in sys.argv
    try:
        server = (Server6 if ipv6 else ThreadingHTTPServer)(("::1" if ipv6 else "127.0.0.1", 0), Handler)
    except OSError:
        print(0, flush=True)
        return
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
