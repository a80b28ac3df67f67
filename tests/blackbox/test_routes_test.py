"""`routes` and `test` with a fake build tool on PATH: the command lines,
working directories, environments and standard streams they hand to it, how
its ending becomes the tool's status, and the project-root search that
`routes` performs first."""

import os
import signal
import sys
import unittest

import harness
from test_frame import NOT_A_PROJECT, ROUTES_HELP

EXEC_LINE = b"[exec] zig build pelmox:test\n"


class RoutesTest(harness.TempDirTest):
    def test_help_needs_no_project_and_runs_nothing(self):
        project = self.make_project("app")
        zig = self.fake_zig()
        for cwd in [self.tmp, project]:
            for args in [["routes", "--help"], ["r", "-h"]]:
                with self.subTest(cwd=cwd, args=args):
                    r = self.run_tool(args, cwd=cwd)
                    self.assertEqual(r.stderr, ROUTES_HELP)
                    self.assertEqual(r.stdout, b"")
                    self.assertEqual(r.status, 0)
        self.assertEqual(zig.calls(), [])

    def test_runs_the_routes_step_with_its_output_on_the_terminal(self):
        project = self.make_project("app")
        zig = self.fake_zig({"stdout": "GET /iguanas\n", "stderr": "note: cached\n"})
        env = self.env(ZIG_PROGRESS="3", PELMOX_MARK="kept")
        for args in [["routes"], ["r"], ["routes", "extra", "words"], ["routes", "--", "--nope"]]:
            with self.subTest(args=args):
                r = self.run_tool(args, cwd=project, env=env, stdin=b"typed")
                self.assertEqual(r.stdout, b"GET /iguanas\n")
                self.assertEqual(r.stderr, b"note: cached\n")
                self.assertEqual(r.status, 0)
                call = zig.calls()[-1]
                self.assertEqual(call["argv"], ["build", "pelmox:routes"])
                self.assertEqual(call["cwd"], project)
                expected_env = dict(env)
                del expected_env["ZIG_PROGRESS"]
                self.assertEqual(call["env"], expected_env)
                # A child of the tool, reading the null device, writing to
                # the tool's own streams.
                self.assertEqual(call["ppid"], r.pid)
                self.assertEqual(call["stdin"], "null")
                self.assertEqual(call["stdout"], "fifo")
                self.assertEqual(call["stderr"], "fifo")
        self.assertEqual(len(zig.calls()), 4)

    def test_runs_in_the_current_directory_not_the_root(self):
        project = self.make_project("app")
        os.symlink(project, self.path("link"))
        cases = [
            os.path.join(project, "src", "app", "views"),
            os.path.join(project, "src", "app", "views", "deeper", "still"),
            os.path.join(project, "zig-out"),
            # Entered through a symbolic link: the real path is handed on.
            self.path("link", "src"),
        ]
        zig = self.fake_zig()
        for cwd in cases:
            with self.subTest(cwd=cwd):
                os.makedirs(cwd, exist_ok=True)
                r = self.run_tool(["routes"], cwd=cwd)
                self.assertEqual(r.stderr, b"")
                self.assertEqual(r.status, 0)
                self.assertEqual(zig.calls()[-1]["cwd"], os.path.realpath(cwd))

    def test_status_is_0_however_the_step_ends(self):
        project = self.make_project("app")
        zig = self.fake_zig()
        big = 300_000
        cases = [
            ({"exit": 1, "stderr": "error: no step\n"}, b"", b"error: no step\n"),
            ({"exit": 255}, b"", b""),
            ({"signal": "SIGKILL", "stdout": "partial"}, b"partial", b""),
            ({"signal": "SIGSEGV"}, b"", b""),
            ({"signal": "SIGTERM"}, b"", b""),
            # Both pipes flooded, one after the other and in turn.
            ({"stdout": big, "stderr": big, "order": "stdout-first", "exit": 2}, b"x" * big, b"x" * big),
            ({"stdout": big, "stderr": big, "order": "stderr-first"}, b"x" * big, b"x" * big),
            ({"stdout": big, "stderr": big, "order": "interleaved", "fill": "r"}, b"r" * big, b"r" * big),
        ]
        for outcome, out, err in cases:
            with self.subTest(outcome={k: v for k, v in outcome.items() if k not in ("stdout", "stderr")}):
                zig.set_outcome(outcome)
                r = self.run_tool(["routes"], cwd=project)
                self.assertEqual(r.stdout, out)
                self.assertEqual(r.stderr, err)
                self.assertEqual(r.status, 0)

    def test_build_tool_that_cannot_be_started(self):
        project = self.make_project("app")
        empty = self.mkdirs("empty")
        not_executable = self.mkdirs("plain")
        harness.install_program(not_executable, "zig", "#!/bin/sh\nexit 0\n")
        os.chmod(os.path.join(not_executable, "zig"), 0o644)
        cases = [
            (empty, b"error: FileNotFound\n"),
            (not_executable, b"error: AccessDenied\n"),
        ]
        for path_dir, report in cases:
            with self.subTest(path=path_dir):
                r = self.run_tool(["routes"], cwd=project, env=harness.base_env(PATH=path_dir))
                self.assertEqual(r.stderr, report)
                self.assertEqual(r.stdout, b"")
                self.assertEqual(r.status, 1)

    def test_children_get_the_default_action_for_sigpipe(self):
        # The tool survives closed pipes through a handler, which exec
        # resets; an ignored SIGPIPE would be passed on to every child.
        project = self.make_project("app")
        bin_dir = self.mkdirs("shbin")
        harness.install_program(
            bin_dir, "zig",
            '#!/bin/sh\ngrep "^SigIgn:" /proc/self/status > "$PELMOX_SIGNALS_OUT"\n')
        for verb in ["routes", "test"]:
            with self.subTest(verb=verb):
                out = self.path(f"signals-{verb}")
                env = harness.base_env([bin_dir], PELMOX_SIGNALS_OUT=out)
                r = self.run_tool([verb], cwd=project, env=env)
                self.assertEqual(r.status, 0, r)
                with open(out) as f:
                    ignored = int(f.read().split()[1], 16)
                self.assertEqual(ignored & (1 << (signal.SIGPIPE - 1)), 0)

    def test_runs_where_proc_is_not_mounted(self):
        # The working directory handed to the step is resolved without /proc.
        harness.require_root(self)
        if harness.SANITIZE:
            self.skipTest("the sanitizer runtime cannot start without /proc")
        self.make_project("app")
        cwd = self.mkdirs("app", "src")
        zig = self.fake_zig({"stdout": "GET /\n"})
        r = self.run_tool(["routes"], cwd=cwd, wrapper=harness.no_proc_wrapper())
        self.assertEqual((r.status, r.stdout, r.stderr), (0, b"GET /\n", b""))
        self.assertEqual([c["cwd"] for c in zig.calls()], [cwd])


class RootSearchTest(harness.TempDirTest):
    """The project-root search, observed through `routes`: a found root lets
    the build step run, a missing one prints the search's message."""

    def check_found(self, cwd):
        zig = self.fake_zig()
        r = self.run_tool(["routes"], cwd=cwd)
        self.assertEqual(r.stderr, b"")
        self.assertEqual(r.status, 0)
        self.assertEqual([c["cwd"] for c in zig.calls()], [os.path.realpath(cwd)])

    def check_not_found(self, cwd):
        zig = self.fake_zig()
        r = self.run_tool(["routes"], cwd=cwd)
        self.assertEqual(r.stderr, NOT_A_PROJECT)
        self.assertEqual(r.stdout, b"")
        self.assertEqual(r.status, 1)
        self.assertEqual(zig.calls(), [])

    def test_what_counts_as_a_root(self):
        def regular_build(d):
            open(os.path.join(d, "build.zig"), "w").close()

        def views_dir(d):
            os.makedirs(os.path.join(d, "src", "app", "views"))

        def views_file(d):
            os.makedirs(os.path.join(d, "src", "app"))
            open(os.path.join(d, "src", "app", "views"), "w").close()

        def build_dir(d):
            os.mkdir(os.path.join(d, "build.zig"))

        def build_dangling(d):
            os.symlink(os.path.join(d, "missing"), os.path.join(d, "build.zig"))

        def build_link(d):
            open(os.path.join(d, "real.zig"), "w").close()
            os.symlink("real.zig", os.path.join(d, "build.zig"))

        def views_link(d):
            os.makedirs(os.path.join(d, "elsewhere"))
            os.makedirs(os.path.join(d, "src", "app"))
            os.symlink(os.path.join(d, "elsewhere"), os.path.join(d, "src", "app", "views"))

        cases = [
            ("both entries", [regular_build, views_dir], True),
            ("build.zig is a directory", [build_dir, views_dir], True),
            ("build.zig links to a file", [build_link, views_dir], True),
            ("views links to a directory", [regular_build, views_link], True),
            ("build.zig links to nothing", [build_dangling, views_dir], False),
            ("views is a regular file", [regular_build, views_file], False),
            ("no build.zig", [views_dir], False),
            ("no views", [regular_build], False),
        ]
        for name, makers, found in cases:
            with self.subTest(name):
                root = self.mkdirs(name.replace(" ", "-"))
                for make in makers:
                    make(root)
                (self.check_found if found else self.check_not_found)(root)

    def test_nearest_complete_root_above_the_current_directory(self):
        project = self.make_project("app")
        # A separate build inside the tree does not stop the search.
        inner = os.path.join(project, "tools", "gen")
        os.makedirs(os.path.join(inner, "deep"))
        open(os.path.join(inner, "build.zig"), "w").close()
        self.check_found(os.path.join(inner, "deep"))

    def test_search_examines_at_most_100_directories(self):
        project = self.make_project("app")
        # The current directory is the first of the hundred, so a root 99
        # levels up is the last one examined.
        cwd = project
        for _ in range(99):
            cwd = os.path.join(cwd, "d")
        os.makedirs(cwd)
        with self.subTest(levels=99):
            self.check_found(cwd)
        cwd = os.path.join(cwd, "d")
        os.mkdir(cwd)
        with self.subTest(levels=100):
            self.check_not_found(cwd)

    def test_outside_any_project(self):
        self.check_not_found(self.tmp)
        self.check_not_found("/")

    def test_current_directory_removed(self):
        # The search still finds the project above a deleted directory, but
        # the directory itself is gone: the build step must not run, least of
        # all in a look-alike sibling.
        project = self.make_project("app")
        gone = os.path.join(project, "gone")
        os.mkdir(gone)
        os.mkdir(gone + " (deleted)")
        zig = self.fake_zig()
        remover = ["/bin/sh", "-c", 'rmdir "$PWD" && exec "$@"', "sh"]
        r = self.run_tool(["routes"], cwd=gone, wrapper=remover)
        self.assertEqual(r.stderr, b"error: FileNotFound\n")
        self.assertEqual(r.stdout, b"")
        self.assertEqual(r.status, 1)
        self.assertEqual(zig.calls(), [])

    def test_path_too_long_to_resolve(self):
        # The project holds a directory whose path is longer than any path
        # the system resolves at once; it is entered step by step.
        project = self.make_project("app")
        parts = ["p" * 200] * 25
        fd = os.open(project, os.O_RDONLY)
        for part in parts:
            os.mkdir(part, dir_fd=fd)
            sub = os.open(part, os.O_RDONLY, dir_fd=fd)
            os.close(fd)
            fd = sub
        os.close(fd)
        enter = [sys.executable, "-c",
                 "import os, sys\n"
                 "for part in sys.argv[1].split('/'): os.chdir(part)\n"
                 "os.execv(sys.argv[2], sys.argv[2:])\n",
                 "/".join(parts)]
        zig = self.fake_zig()
        r = self.run_tool(["routes"], cwd=project, wrapper=enter)
        self.assertEqual(r.stderr, b"error: NameTooLong\n")
        self.assertEqual(r.stdout, b"")
        self.assertEqual(r.status, 1)
        self.assertEqual(zig.calls(), [])

    def test_entry_that_cannot_be_examined(self):
        # Permission bits stop nothing for root, so the tool runs as nobody.
        def views_locked(root):
            harness.make_project(root)
            os.chmod(os.path.join(root, "src"), 0o000)
            return root, os.path.join(root, "src")

        def parent_locked(root):
            harness.make_project(root)
            cwd = os.path.join(root, "sub")
            os.mkdir(cwd)
            os.chmod(cwd, 0o755)
            # Readable but not searchable: its entries cannot be tested.
            os.chmod(root, 0o644)
            return cwd, root

        def current_locked(root):
            harness.make_project(root)
            os.chmod(root, 0o700)
            return root, root

        zig = self.fake_zig()
        for name, lock in [("views", views_locked), ("parent", parent_locked), ("current", current_locked)]:
            with self.subTest(name):
                base = self.mkdirs(f"locked-{name}")
                harness.make_accessible(base, stop_at=self.tmp)
                cwd, locked = lock(os.path.join(base, "app"))
                harness.assert_denied_to_unprivileged(self, locked)
                r = self.run_tool(["routes"], cwd=cwd, wrapper=harness.unprivileged_wrapper(),
                                  binary=self.accessible_binary())
                self.assertEqual(r.stderr, b"error: AccessDenied\n")
                self.assertEqual(r.stdout, b"")
                self.assertEqual(r.status, 1)
        self.assertEqual(zig.calls(), [])


class UnsetPathTest(harness.TempDirTest):
    """Without PATH the tool looks in /usr/local/bin first. A fake mounted
    over that directory, in a mount namespace of its own, is found before
    any build tool installed in the directories after it."""

    def setUp(self):
        super().setUp()
        if not harness.can_bind_mount():
            self.skipTest("needs root and unshare --mount to shadow /usr/local/bin")
        self.zig = self.fake_zig()
        harness.make_accessible(self.bin_dir, stop_at=self.tmp)

    def run_without_path(self, args, cwd):
        wrapper = harness.bind_mount_wrapper(self.bin_dir, "/usr/local/bin") + ["/usr/bin/env", "-u", "PATH"]
        return self.run_tool(args, cwd=cwd, env=harness.base_env(), wrapper=wrapper)

    def test_routes_and_test_look_in_usr_local_bin(self):
        project = self.make_project("app")
        for args, stderr in [(["routes"], b""), (["test"], EXEC_LINE)]:
            with self.subTest(args=args):
                r = self.run_without_path(args, project)
                self.assertEqual(r.stderr, stderr)
                self.assertEqual(r.status, 0)
                call = self.zig.calls()[-1]
                self.assertEqual(call["argv0"], "/usr/local/bin/zig")
                self.assertNotIn("PATH", call["env"])
        self.assertEqual(len(self.zig.calls()), 2)


class TestCommandTest(harness.TempDirTest):
    def test_prints_the_line_and_becomes_the_build_tool(self):
        project = self.make_project("app")
        zig = self.fake_zig()
        env = self.env(ZIG_PROGRESS="3", PELMOX_MARK="kept")
        cases = [
            ["test"],
            ["t"],
            ["test", "--fail-fast"],
            ["test", "-f"],
            # test has no help: the flag is not looked at.
            ["test", "--help"],
            ["-h", "t"],
            ["t", "-hf"],
            ["test", "extra", "--", "-x"],
        ]
        for args in cases:
            with self.subTest(args=args):
                r = self.run_tool(args, cwd=project, env=env, stdin=b"typed")
                self.assertEqual(r.stderr, EXEC_LINE)
                self.assertEqual(r.stdout, b"")
                self.assertEqual(r.status, 0)
                call = zig.calls()[-1]
                self.assertEqual(call["argv"], ["build", "pelmox:test"])
                self.assertEqual(call["cwd"], project)
                # The environment passes unchanged, ZIG_PROGRESS included.
                self.assertEqual(call["env"], env)
                # The same process, with the tool's own standard streams.
                self.assertEqual(call["pid"], r.pid)
                self.assertEqual(call["stdin"], "fifo")
        self.assertEqual(len(zig.calls()), len(cases))

    def test_runs_where_it_stands_even_outside_a_project(self):
        subdir = self.mkdirs("no", "project")
        zig = self.fake_zig({"exit": 1, "stderr": "error: no build.zig file found\n"})
        r = self.run_tool(["test"], cwd=subdir)
        self.assertEqual(r.stderr, EXEC_LINE + b"error: no build.zig file found\n")
        self.assertEqual(r.status, 1)
        self.assertEqual(zig.calls()[0]["cwd"], subdir)

    def test_the_test_run_decides_the_status(self):
        project = self.make_project("app")
        zig = self.fake_zig()
        cases = [
            ({"exit": 0, "stdout": "All 3 tests passed.\n"}, 0, b"All 3 tests passed.\n"),
            ({"exit": 3}, 3, b""),
            ({"exit": 255}, 255, b""),
            ({"signal": "SIGTERM"}, -signal.SIGTERM, b""),
            ({"signal": "SIGKILL"}, -signal.SIGKILL, b""),
            ({"stdout": 200_000, "stderr": "done\n", "exit": 1}, 1, b"x" * 200_000),
        ]
        for outcome, status, out in cases:
            with self.subTest(outcome={k: v for k, v in outcome.items() if k != "stdout"}):
                zig.set_outcome(outcome)
                r = self.run_tool(["test"], cwd=project)
                self.assertEqual(r.status, status)
                self.assertEqual(r.stdout, out)
                self.assertEqual(r.stderr, EXEC_LINE + outcome.get("stderr", "").encode())

    def test_build_tool_missing(self):
        empty = self.mkdirs("empty")
        r = self.run_tool(["test"], env=harness.base_env(PATH=empty))
        self.assertEqual(r.stderr, EXEC_LINE + b"error: FileNotFound\n")
        self.assertEqual(r.stdout, b"")
        self.assertEqual(r.status, 1)


if __name__ == "__main__":
    unittest.main()
