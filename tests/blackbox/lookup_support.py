"""Support for the black-box tests of init, update and the newest-revision
lookup.

- `Certificates`: a throw-away CA and server certificates made with the
  `openssl` command in a temporary directory; trusted only by the runs that
  pass the CA file to the lookup driver.
- `HttpsServer`: an HTTPS server on 127.0.0.1 (Python's http.server and ssl)
  that answers each path from a table and records every request.
- `LookupTest`: a test base class on the shared harness, with runners for
  the tool and for the lookup driver that sits beside it.
"""

import json
import os
import shutil
import socket
import ssl
import struct
import subprocess
import tempfile
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import harness

DRIVER_BIN = os.path.join(os.path.dirname(harness.BIN), "pelmox_lookup_driver")
SOURCE_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEMO = os.path.join(SOURCE_ROOT, "demo")

OK = " \u2705\n"
FAIL = " \u274c\n"

BRANCH_PATH = "/repos/pelmox-framework/pelmox/branches/main"
PREFIX = "https://archive.test/pelmox-framework/pelmox/archive/"


class Certificates:
    """A CA, a certificate for localhost and 127.0.0.1 signed by it, and one
    for another host name signed by it."""

    def __init__(self, directory):
        self.dir = directory
        self.ca_key = self._path("ca.key")
        self.ca_cert = self._path("ca.pem")
        self._openssl(
            "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
            "-subj", "/CN=pelmox test CA", "-keyout", self.ca_key, "-out", self.ca_cert,
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign",
        )
        self.server = self._leaf("server", "DNS:localhost,IP:127.0.0.1")
        self.other_host = self._leaf("other", "DNS:other.invalid")

    def _path(self, name):
        return os.path.join(self.dir, name)

    def _openssl(self, *args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)

    def _leaf(self, name, san):
        key, csr, cert, ext = (self._path(name + s) for s in (".key", ".csr", ".pem", ".ext"))
        with open(ext, "w") as f:
            f.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n" % san)
        self._openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + name,
                      "-keyout", key, "-out", csr)
        self._openssl("x509", "-req", "-in", csr, "-CA", self.ca_cert, "-CAkey", self.ca_key,
                      "-CAcreateserial", "-days", "2", "-extfile", ext, "-out", cert)
        return cert, key


class Response:
    """One answer: a status, headers and a body; or, with `raw`, the exact
    bytes to send, after which the connection is closed (with `reset`, by a
    TCP reset instead of an orderly close)."""

    def __init__(self, status=200, body=b"", headers=(), raw=None, reset=False):
        self.status = status
        self.body = body if isinstance(body, bytes) else body.encode()
        self.headers = list(headers)
        self.raw = raw
        self.reset = reset


def json_answer(sha="abc"):
    return Response(200, json.dumps({"commit": {"sha": sha}}))


class HttpsServer:
    """Serves `routes` (path -> Response) over HTTPS on 127.0.0.1 and keeps
    every request as a dict with path, host, headers (lower-case names) and
    header_lines (every (name, value) in the order sent, names in lower
    case)."""

    def __init__(self, cert_and_key, routes=None):
        self.routes = dict(routes or {})
        self.requests = []
        server = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                server.requests.append({
                    "path": self.path,
                    "host": self.headers.get("Host"),
                    "headers": {k.lower(): v for k, v in self.headers.items()},
                    "header_lines": [(k.lower(), v) for k, v in self.headers.items()],
                })
                answer = server.routes.get(self.path, Response(404, "not here"))
                if answer.raw is not None:
                    self.wfile.write(answer.raw)
                    self.close_connection = True
                    if answer.reset:
                        # Closed at once, with nothing shut down first: the
                        # client meets the reset, never an end of stream.
                        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                        self.connection.close()
                    return
                self.send_response(answer.status)
                for name, value in answer.headers:
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(answer.body)))
                self.end_headers()
                self.wfile.write(answer.body)

        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(*cert_and_key)
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path, host="127.0.0.1"):
        return "https://%s:%d%s" % (host, self.port, path)

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def refused_port():
    """A port on 127.0.0.1 where nothing listens."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Run:
    """A finished run: `status`, `stdout` and `stderr` as bytes, and `err`,
    standard error as text."""

    def __init__(self, result):
        self.status = result.status
        self.stdout = result.stdout
        self.stderr = result.stderr
        self.err = result.stderr.decode("utf-8", "surrogateescape")


class LookupTest(harness.TempDirTest):
    """harness.TempDirTest with a fake `zig` (`self.zig`), an empty working
    directory `self.work` below `self.tmp` and, unless `uses_server` is
    false, a CA and an HTTPS server shared by the class (`self.certs`,
    `self.server`, which answers the branch path with the record of "abc")."""

    uses_server = True

    @classmethod
    def setUpClass(cls):
        if cls.uses_server:
            cls.cert_dir = tempfile.mkdtemp(prefix="pelmox-ca-")
            cls.certs = Certificates(cls.cert_dir)
            cls.server = HttpsServer(cls.certs.server, {BRANCH_PATH: json_answer()})

    @classmethod
    def tearDownClass(cls):
        if cls.uses_server:
            cls.server.close()
            shutil.rmtree(cls.cert_dir, ignore_errors=True)

    def setUp(self):
        super().setUp()
        self.zig = self.fake_zig()
        self.work = self.mkdirs("work")
        if self.uses_server:
            self.server.requests.clear()

    def fetches(self):
        """(arguments, working directory) of each call of the fake `zig`."""
        return [(call["argv"], call["cwd"]) for call in self.zig.calls()]

    def run_tool(self, args, cwd=None, env=None, stdin=None, wrapper=()):
        return Run(harness.run(args, cwd or self.work, env=env or self.env(), stdin=stdin, wrapper=wrapper))

    def run_driver(self, args, url=None, ca=True, cwd=None, env=None, stdin=None, wrapper=(), binary=None):
        """The lookup driver with the lookup sent to `url` (the branch path of
        the class's server by default), trusting the test CA; `ca` may name
        another bundle, or be False for the system's roots. `wrapper` goes
        before the driver on the command line; `binary` replaces the driver
        (see `accessible_driver`)."""
        words = ["--url", url or self.server.url(BRANCH_PATH), "--prefix", PREFIX]
        if ca:
            words += ["--ca", self.certs.ca_cert if ca is True else ca]
        result = harness.run(words + list(args), cwd or self.work, env=env or self.env(), stdin=stdin,
                             timeout=120, binary=binary or DRIVER_BIN, wrapper=wrapper)
        return Run(result)

    def accessible_driver(self):
        """A copy of the lookup driver that the unprivileged user can run,
        with the test CA made readable to that user too."""
        target = os.path.join(self.mkdirs("driver"), "pelmox_lookup_driver")
        shutil.copy(DRIVER_BIN, target)
        os.chmod(target, 0o755)
        harness.make_accessible(os.path.dirname(target), stop_at=self.tmp)
        harness.make_accessible(self.certs.ca_cert, stop_at=self.cert_dir)
        return target
