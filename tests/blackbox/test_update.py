"""`update` end to end: the lookup against a local HTTPS server (through the
lookup driver) and `zig fetch --save=<name>` played by a fake `zig`."""

import os

import harness
from lookup_support import BRANCH_PATH, FAIL, OK, PREFIX, LookupTest, Response, json_answer

ARCHIVE = PREFIX + "abc.tar.gz"

HELP = (
    "Usage: pelmox update [NAME=pelmox]\n\n"
    "Updates the current project to the latest version of Pelmox.\n\n"
    "Optionally pass a positional argument to save the dependency to `build.zig.zon` with an\n"
    "alternative name.\n\n"
    "Equivalent to running `zig fetch --save=pelmox "
    "https://github.com/pelmox-framework/pelmox/archive/<latest-commit>.tar.gz`\n\n"
    "Example:\n\n"
    "  pelmox update\n"
    "  pelmox update web\n\n"
    "Options:\n"
)

NOT_IN_PROJECT = "Exceeded maximum parent directory depth.\nUnable to detect Pelmox project directory.\n"


class UpdateTest(LookupTest):
    def setUp(self):
        super().setUp()
        self.project = harness.make_project(os.path.join(self.work, "app"))

    def update(self, *args, cwd=None, env=None):
        return self.run_driver(["update", *args], cwd=cwd or self.project, env=env)

    def test_saves_the_dependency_under_the_given_name(self):
        for args, save in [((), "--save=pelmox"), (("web",), "--save=web"), (("",), "--save=")]:
            with self.subTest(args=args):
                self.zig = self.fake_zig()
                run = self.update(*args)
                self.assertEqual((run.status, run.err, run.stdout),
                                 (0, "[exec] zig fetch %s %s%sUpdate complete.\n" % (save, ARCHIVE, OK), b""))
                self.assertEqual(self.fetches(), [(["fetch", save, ARCHIVE], self.project)])

    def test_fetch_runs_in_the_current_directory_not_the_root(self):
        deep = os.path.join(self.project, "src", "app", "views")
        run = self.update(cwd=deep)
        self.assertEqual(run.status, 0, run.err)
        self.assertEqual(self.fetches(), [(["fetch", "--save=pelmox", ARCHIVE], deep)])

    def test_help_first_whatever_else_is_given(self):
        run = self.update("a", "b", "--help", cwd=self.work)
        self.assertEqual((run.status, run.err, run.stdout), (0, HELP, b""))
        self.assertEqual(self.server.requests, [])

    def test_too_many_positionals_before_the_lookup(self):
        run = self.update("a", "b")
        self.assertEqual((run.status, run.err), (1, "Expected at most 1 positional argument, found 2\n"))
        self.assertEqual(self.server.requests, [])
        self.assertEqual(self.fetches(), [])

    def test_lookup_comes_before_the_project_check(self):
        outside = os.path.join(self.tmp, "outside")
        os.makedirs(outside)
        run = self.update(cwd=outside)
        self.assertEqual((run.status, run.err), (1, NOT_IN_PROJECT))
        self.assertEqual([r["path"] for r in self.server.requests], [BRANCH_PATH])
        self.server.routes["/down"] = Response(503, "busy")
        url = self.server.url("/down")
        run = self.run_driver(["update"], url=url, cwd=outside)
        self.assertEqual((run.status, run.err), (1, "Error fetching from GitHub: %s\n" % url))
        self.assertEqual(self.fetches(), [])

    def test_failed_fetch_shows_the_failure_block(self):
        self.zig.set_outcome({"exit": 1, "stderr": "bad hash\n"})
        run = self.update("web")
        text = "zig fetch --save=web " + ARCHIVE
        self.assertEqual((run.status, run.err),
                         (1, "[exec] %s%s\nError running command: %s\n\n[stdout]:\n\n\n\n[stderr]:\n\nbad hash\n\n"
                          % (text, FAIL, text)))

    def test_missing_zig(self):
        run = self.update(env=self.env(PATH=self.mkdirs("empty")))
        self.assertEqual((run.status, run.err), (1, "error: FileNotFound\n"))

    def test_child_that_cannot_be_started_for_lack_of_resources(self):
        # An archive address longer than one argument may be (128 KiB).
        self.server.routes["/long"] = json_answer("a" * 200 * 1024)
        run = self.run_driver(["update"], url=self.server.url("/long"), cwd=self.project)
        self.assertEqual((run.status, run.err), (1, "error: SystemResources\n"))
        self.assertEqual(self.fetches(), [])

    def test_fork_refused_by_the_process_limit(self):
        # Root is not held to the limit, so the run drops to nobody first and
        # sets the limit as that user: one process, the driver itself.
        harness.make_accessible(self.project, stop_at=self.tmp)
        wrapper = harness.unprivileged_wrapper() + ["prlimit", "--nproc=1", "--"]
        env = self.env()
        if harness.SANITIZE:
            # The leak check at exit runs in a thread of its own, which the
            # limit forbids as well.
            env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        run = self.run_driver(["update"], cwd=self.project, env=env, wrapper=wrapper, binary=self.accessible_driver())
        self.assertEqual((run.status, run.err), (1, "error: SystemResources\n"))
        self.assertEqual([r["path"] for r in self.server.requests], [BRANCH_PATH])
        self.assertEqual(self.fetches(), [])
