"""The shipped binary of init and update: what happens before the lookup,
the lookup failing without a network, and that start-up does not load
libcurl."""

import os
import subprocess
import unittest

import harness
from lookup_support import LookupTest

UNSHARE_WORKS = subprocess.run(["unshare", "-n", "true"], capture_output=True).returncode == 0


class OfflineTest(LookupTest):
    uses_server = False

    def offline(self, args, cwd=None):
        """The tool in a network namespace of its own: only a loopback that
        is down, so no address resolves and nothing is reached."""
        if not UNSHARE_WORKS:
            self.fail("unshare -n is not permitted here; the offline tests need it")
        run = self.run_tool(args, cwd=cwd, wrapper=["unshare", "-n"])
        return run.status, run.err, run.stdout

    def test_positional_checks_need_no_network(self):
        cases = [
            (["init", "a", "b", "c"], "Unexpected positional argument: b\n"),
            (["init", "a", "b", "--help"], "Unexpected positional argument: b\n"),
            (["update", "a", "b"], "Expected at most 1 positional argument, found 2\n"),
            (["update", "a", "b", "c"], "Expected at most 1 positional argument, found 3\n"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assertEqual(self.offline(args), (1, message, b""))
        self.assertEqual(os.listdir(self.work), [])

    def test_update_help_needs_no_network(self):
        status, err, out = self.offline(["update", "--help", "a", "b"])
        self.assertEqual((status, out), (0, b""))
        self.assertTrue(err.startswith("Usage: pelmox update [NAME=pelmox]\n\n"))
        self.assertTrue(err.endswith("\n\nOptions:\n"))

    def test_lookup_fails_by_name_without_a_network(self):
        for args in (["init", "--help"], ["init", "shop"], ["init"], ["update"], ["-h", "init"]):
            with self.subTest(args=args):
                self.assertEqual(self.offline(args), (1, "error: UnknownHostName\n", b""))
        # Nothing was written, nothing was asked, nothing was run.
        self.assertEqual(os.listdir(self.work), [])
        self.assertEqual(self.zig.calls(), [])

    def test_update_outside_a_project_reports_the_lookup_first(self):
        self.assertEqual(self.offline(["update"], cwd="/"), (1, "error: UnknownHostName\n", b""))

    def test_unloadable_libcurl_is_a_clear_error(self):
        libdir = os.path.join(self.tmp, "lib")
        os.makedirs(libdir)
        with open(os.path.join(libdir, "libcurl.so.4"), "w") as f:
            f.write("not a shared object\n")
        run = self.run_tool(["update"], env=self.env(LD_LIBRARY_PATH=libdir))
        self.assertEqual(run.status, 1)
        self.assertTrue(run.err.startswith("HTTPS needs libcurl (libcurl.so.4), which could not be loaded: "),
                        run.err)
        self.assertTrue(run.err.endswith("\n") and run.err.count("\n") == 1, run.err)

    def test_tool_is_not_linked_against_libcurl(self):
        done = subprocess.run(["ldd", harness.BIN], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("libc.so", done.stdout)
        self.assertNotIn("libcurl", done.stdout)


if __name__ == "__main__":
    unittest.main()
