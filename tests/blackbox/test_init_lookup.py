"""The newest-revision lookup against a local HTTPS server, through the
lookup driver: what is asked, what is accepted, and how each failure is
named."""

import gzip
import json
import os
import zlib

from lookup_support import (BRANCH_PATH, PREFIX, HttpsServer, LookupTest, Response, json_answer,
                            refused_port)

MIB2 = 2 * 1024 * 1024


def padded_record(size):
    """A branch record of exactly `size` bytes."""
    head = b'{"commit":{"sha":"abc"},"pad":"'
    tail = b'"}'
    return head + b"x" * (size - len(head) - len(tail)) + tail


class ExchangeTest(LookupTest):
    def lookup(self, path, answer=None, **kwargs):
        if answer is not None:
            self.server.routes[path] = answer
        return self.run_driver(["lookup"], url=self.server.url(path), **kwargs)

    def assertArchive(self, run, sha):
        self.assertEqual((run.status, run.err), (0, ""))
        self.assertEqual(run.stdout.decode(), PREFIX + sha + ".tar.gz\n")

    def assertFails(self, run, name):
        self.assertEqual((run.status, run.err, run.stdout), (1, "error: %s\n" % name, b""))

    def assertRequestHeaders(self, request, host):
        """Exactly the client's standard headers and the version header,
        each once."""
        names = sorted(name for name, _ in request["header_lines"])
        self.assertEqual(names, ["accept-encoding", "connection", "host", "user-agent", "x-github-api-version"])
        headers = request["headers"]
        self.assertEqual(headers["host"], "%s:%d" % (host, self.server.port))
        self.assertNotEqual(headers["user-agent"], "")
        self.assertEqual(headers["connection"], "keep-alive")
        self.assertEqual(headers["accept-encoding"], "gzip, deflate")
        self.assertEqual(headers["x-github-api-version"], "2022-11-28")

    def test_answer_200_gives_the_archive_of_that_revision(self):
        run = self.lookup(BRANCH_PATH)
        self.assertArchive(run, "abc")
        (request,) = self.server.requests
        self.assertEqual(request["path"], BRANCH_PATH)
        self.assertRequestHeaders(request, "127.0.0.1")

    def test_records_with_members_of_every_kind_around_commit(self):
        body = json.dumps({
            "name": "main", "n": 12, "f": -1.5e10, "t": True, "z": None, "list": [1, [2, {"sha": "no"}], {}],
            "links": {"commit": {"sha": "no"}},
            "commit": {"url": "u", "tree": {"sha": "tree"}, "sha": "0123abcd", "parents": [{"sha": "p"}],
                       "n": 1, "z": None, "b": False},
            "protected": False,
        })
        self.assertArchive(self.lookup("/members", Response(200, body)), "0123abcd")
        self.assertArchive(self.lookup("/empty", Response(200, '{"commit":{"sha":""}}')), "")

    def test_each_kind_of_bad_record_is_named(self):
        cases = [
            ('{"commit":{"sha":"a","sha":"b"}}', "DuplicateField"),
            ('{"commit":{}}', "MissingField"),
            ('{"other":1}', "MissingField"),
            ('{"commit":"x"}', "UnexpectedToken"),
            ('{"commit":{"sha":7}}', "UnexpectedToken"),
            ('[]', "UnexpectedToken"),
            ('{"commit":{"sha":"a"}} trailing', "SyntaxError"),
            ('{"commit":{"sha":"a"}} t', "SyntaxError"),
            ('{"commit":{"sha":"a"}}\0', "SyntaxError"),
            ('{"""', "SyntaxError"),
            ('<html>', "SyntaxError"),
            ('{"commit":{"sha":"a"}', "UnexpectedEndOfInput"),
            ('', "UnexpectedEndOfInput"),
        ]
        for i, (body, name) in enumerate(cases):
            with self.subTest(body=body):
                self.assertFails(self.lookup("/bad%d" % i, Response(200, body)), name)

    def test_revision_is_percent_encoded_in_the_archive_address(self):
        # The answer must not steer the download to another path.
        run = self.lookup("/steer", Response(200, '{"commit":{"sha":"../../x/y?z#w"}}'))
        self.assertArchive(run, "..%2F..%2Fx%2Fy%3Fz%23w")

    def test_status_other_than_200_is_reported_with_the_address(self):
        url = self.server.url("/missing")
        run = self.lookup("/missing", Response(404, '{"message":"Not Found"}'))
        self.assertEqual((run.status, run.err, run.stdout), (1, "Error fetching from GitHub: %s\n" % url, b""))
        # A record in the body changes nothing: the status decides.
        run = self.lookup("/teapot", Response(500, '{"commit":{"sha":"a"}}'))
        self.assertEqual(run.err, "Error fetching from GitHub: %s\n" % self.server.url("/teapot"))

    def test_body_limit_holds_whatever_the_status(self):
        self.assertFails(self.lookup("/big404", Response(404, b"x" * (MIB2 + 1))), "StreamTooLong")
        self.assertFails(self.lookup("/big200", Response(200, padded_record(MIB2 + 1))), "StreamTooLong")
        self.assertArchive(self.lookup("/exact", Response(200, padded_record(MIB2))), "abc")

    def test_compressed_bodies_are_decoded_and_limited_after_decoding(self):
        record = json.dumps({"commit": {"sha": "zipped"}}).encode()
        gz = Response(200, gzip.compress(record), [("Content-Encoding", "gzip")])
        deflate = Response(200, zlib.compress(record), [("Content-Encoding", "deflate")])
        self.assertArchive(self.lookup("/gzip", gz), "zipped")
        self.assertArchive(self.lookup("/deflate", deflate), "zipped")
        bomb = Response(200, gzip.compress(padded_record(MIB2 + 1)), [("Content-Encoding", "gzip")])
        self.assertFails(self.lookup("/bomb", bomb), "StreamTooLong")
        exact = Response(200, gzip.compress(padded_record(MIB2)), [("Content-Encoding", "gzip")])
        self.assertArchive(self.lookup("/exactgz", exact), "abc")
        # Cut short after the document: what was decoded is whole.
        cut = Response(200, gzip.compress(record)[:-6], [("Content-Encoding", "gzip")])
        self.assertArchive(self.lookup("/cutgz", cut), "zipped")

    def test_three_redirects_are_followed_and_a_fourth_is_refused(self):
        for i in range(1, 5):
            target = "/hop%d" % (i + 1) if i < 4 else BRANCH_PATH
            self.server.routes["/hop%d" % i] = Response(302, "", [("Location", self.server.url(target))])
        self.assertArchive(self.lookup("/hop2"), "abc")
        self.assertEqual([r["path"] for r in self.server.requests], ["/hop2", "/hop3", "/hop4", BRANCH_PATH])
        self.server.requests.clear()
        self.assertFails(self.lookup("/hop1"), "TooManyHttpRedirects")
        self.assertEqual(len(self.server.requests), 4)

    def test_redirect_to_another_host_keeps_the_version_header(self):
        target = self.server.url(BRANCH_PATH, host="localhost")
        self.server.routes["/moved"] = Response(301, "", [("Location", target)])
        self.assertArchive(self.lookup("/moved"), "abc")
        first, second = self.server.requests
        self.assertRequestHeaders(first, "127.0.0.1")
        self.assertRequestHeaders(second, "localhost")

    def test_redirect_to_plain_http_is_refused(self):
        self.server.routes["/downgrade"] = Response(302, "", [("Location", "http://127.0.0.1:%d/" % self.server.port)])
        self.assertFails(self.lookup("/downgrade"), "UnsupportedUriScheme")

    def test_malformed_answers_are_named_by_what_is_wrong(self):
        record = json.dumps({"commit": {"sha": "abc"}}).encode()

        def answer(head, body, reset=False):
            return Response(raw=b"HTTP/1.1 200 OK\r\n" + head + b"\r\n" + body, reset=reset)

        def encoded(name, data, tail):
            return answer(b"Content-Encoding: %s\r\nContent-Length: %d\r\n" % (name, len(data) + len(tail)),
                          data + tail)

        chunked = b"Transfer-Encoding: chunked\r\n"
        self.server.routes["/to-garbage"] = Response(302, "", [("Location", self.server.url("/garbage"))])
        cases = [
            ("/garbage", Response(raw=b"garbage\r\n\r\n"), "HttpHeadersInvalid"),
            ("/to-garbage", None, "HttpHeadersInvalid"),
            ("/chunk-size", answer(chunked, b"zz\r\n" + record + b"\r\n0\r\n\r\n"), "InvalidChunk"),
            # A connection lost inside a chunk is not a bad chunk.
            ("/chunk-reset", answer(chunked, b"%x\r\n" % len(record) + record[:5], reset=True),
             "ConnectionResetByPeer"),
            ("/gzip-tail", encoded(b"gzip", gzip.compress(record), b"junk!"), "DecompressionFailure"),
            ("/deflate-tail", encoded(b"deflate", zlib.compress(record), b"junk!"), "DecompressionFailure"),
        ]
        for path, response, name in cases:
            with self.subTest(path=path):
                self.assertFails(self.lookup(path, response), name)
        well_formed = answer(chunked, b"%x\r\n" % len(record) + record + b"\r\n0\r\n\r\n")
        self.assertArchive(self.lookup("/chunks", well_formed), "abc")

    def test_no_descriptor_left_for_the_socket_is_named(self):
        # Which descriptor runs out first (one for the loader, curl's own
        # pair, the socket, the CA file) depends on the limit: from no free
        # descriptor upwards, each limit makes another one the first to fail.
        # A socket that cannot be had is never a refused connection.
        allowed = {"error: ProcessFdQuotaExceeded\n", "error: CertificateBundleLoadFailure\n", ""}
        seen = set()
        for limit in range(3, 24):
            run = self.run_driver(["lookup"], wrapper=["prlimit", "--nofile=%d" % limit, "--"])
            if "error while loading shared libraries" in run.err or run.err.startswith("HTTPS needs libcurl"):
                self.assertEqual(run.status, 127 if "shared libraries" in run.err else 1, run.err)
                continue
            self.assertIn(run.err, allowed, limit)
            self.assertEqual(run.status, 0 if run.err == "" else 1)
            seen.add(run.err)
        self.assertIn("error: ProcessFdQuotaExceeded\n", seen)
        self.assertIn("", seen)

    def test_response_head_may_fill_16_kib_but_not_more(self):
        def head_of(size, middle=b""):
            start = b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n%sX-Pad: " % (len(body), middle)
            end = b"\r\n\r\n"
            return start + b"p" * (size - len(start) - len(end)) + end

        body = json.dumps({"commit": {"sha": "abc"}}).encode()
        self.assertArchive(self.lookup("/head16k", Response(raw=head_of(16384) + body)), "abc")
        self.assertFails(self.lookup("/head16k1", Response(raw=head_of(16385) + body)), "HttpHeadersOversize")
        # A header line that merely begins like a status line is part of the
        # same head.
        middle = b"X-Pad: " + b"p" * 8000 + b"\r\nHTTP/x: y\r\n"
        self.assertFails(self.lookup("/head16k1b", Response(raw=head_of(16385, middle) + body)), "HttpHeadersOversize")

    def test_certificate_verification_is_on(self):
        # The throw-away CA is not among the system's roots.
        self.assertFails(self.lookup(BRANCH_PATH, ca=False), "TlsCertificateNotVerified")
        # A trusted certificate for another host name.
        other = HttpsServer(self.certs.other_host, {BRANCH_PATH: json_answer()})
        try:
            run = self.run_driver(["lookup"], url=other.url(BRANCH_PATH))
        finally:
            other.close()
        self.assertFails(run, "TlsCertificateNotVerified")

    def test_unreadable_ca_bundle_is_named(self):
        self.assertFails(self.lookup(BRANCH_PATH, ca=os.path.join(self.tmp, "missing.pem")),
                         "CertificateBundleLoadFailure")

    def test_refused_connection_and_unknown_host(self):
        self.assertFails(self.run_driver(["lookup"], url="https://127.0.0.1:%d/x" % refused_port()),
                         "ConnectionRefused")
        self.assertFails(self.run_driver(["lookup"], url="https://host.invalid/x"), "UnknownHostName")

    def test_proxy_settings_of_the_environment_are_ignored(self):
        dead = "http://127.0.0.1:%d" % refused_port()
        env = self.env(https_proxy=dead, HTTPS_PROXY=dead, all_proxy=dead, ALL_PROXY=dead)
        self.assertArchive(self.lookup(BRANCH_PATH, env=env), "abc")
