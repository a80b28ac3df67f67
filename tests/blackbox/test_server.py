"""The development server: help, the build-and-run loop, reloading, and how
each failure ends, against a fake build tool."""

import os
import signal
import time
import unittest

import harness
from projectcase import (BUILD_LINE, FAILURE, SUCCESS, ProjectCase, alive, descriptors, limits, make_deep, open_deep,
                         remove_deep, run_members)

HELP = (
    "Usage: pelmox server\n"
    "\n"
    "Launches a development server.\n"
    "\n"
    "The development server reloads when files in `src/` are updated.\n"
    "\n"
    "To disable this behaviour, pass `--reload=false`\n"
    "\n"
    "Example:\n"
    "\n"
    "  pelmox server\n"
    "  pelmox server --reload=false\n"
    "\n"
    "Options:\n"
    "--reload   Enable or disable automatic reload on update (default: true)\n"
)

POSITIONAL = "The `server` command does not accept positional arguments."
LAUNCH_ON = "Launching development server. [reload:enabled]\n"
LAUNCH_OFF = "Launching development server. [reload:disabled]\n"
BUILD_FAILED = "Build failed, waiting for file change...\n"
CHANGES = "Changes detected, restarting server...\n"
NO_EXE = "Unable to locate compiled executable. Exiting.\n"


class HelpAndArguments(ProjectCase):
    def test_help_is_exact_and_needs_no_project(self):
        self.assertEqual(len(HELP.encode()), 309)
        for args in (["server", "--help"], ["s", "-h"], ["server", "extra", "--help"], ["-h", "server"]):
            status, out, err = self.run_tool(*args, cwd=self.tmp)
            self.assertEqual((status, out, err), (0, b"", HELP), args)

    def test_positionals_are_refused_before_anything_else(self):
        for args in (["server", "extra"], ["s", "--reload", "false"]):
            status, out, err = self.run_tool(*args, cwd=self.tmp)
            self.assertEqual((status, out, err), (1, b"", POSITIONAL), args)
        self.assertEqual(len(POSITIONAL), 58)
        self.assertEqual(self.zig_runs(), [])

    def test_outside_a_project(self):
        status, _, err = self.run_tool("server", cwd=self.tmp)
        self.assertEqual(status, 1)
        self.assertEqual(err, "Exceeded maximum parent directory depth.\nUnable to detect Pelmox project directory.\n")

    def test_removed_working_directory_fails_before_the_launch_line(self):
        # The root search still reaches the project through "..", but the
        # directory the builds would run in is gone.
        sub = self.at("gone")
        os.makedirs(sub)
        result = harness.run(["server"], sub, env=self.tool_env,
                             wrapper=("sh", "-c", 'rmdir "$PWD" && exec "$@"', "sh"))
        self.assertEqual((result.status, result.stderr.decode()), (1, "error: FileNotFound\n"))
        self.assertEqual(self.zig_runs(), [])

    def test_unreadable_source_directory_fails_before_the_launch_line(self):
        os.makedirs(self.at("src/locked"))
        os.chmod(self.at("src/locked"), 0)
        status, _, err = self.run_tool("server", unprivileged=True)
        self.assertEqual((status, err), (1, "error: AccessDenied\n"))
        self.assertEqual(self.zig_runs(), [])


class ReloadOff(ProjectCase):
    def test_exit_status_of_the_application_is_the_tools(self):
        for script, expected in (("exit 3", 3), ("exit 0", 0), ("kill -KILL $$", 1), ("kill -TERM $$", 1)):
            self.plan([{"files": {".pelmox": {"content": "app\n"},
                                  "zig-out/bin/app": {"content": "#!/bin/sh\n" + script + "\n",
                                                                 "mode": 0o755}}}])
            status, out, err = self.run_tool("server", "--reload=false")
            self.assertEqual(status, expected, script)
            self.assertEqual(err, LAUNCH_OFF + BUILD_LINE + SUCCESS, script)

    def test_build_and_application_settings(self):
        sub = self.at("src/app/views")
        self.put("zig-out/bin/app", "#!/bin/sh\nread line\necho \"$0 $# $(pwd) ${ZIG_PROGRESS-unset} $line\"\n",
                   0o755)
        self.plan([{"files": {".pelmox": {"content": "app"}}}])
        status, out, err = self.run_tool("s", "--reload=false", cwd=sub, input=b"typed\n")
        self.assertEqual(status, 0, err)
        app = os.path.realpath(self.at("zig-out/bin/app"))
        # Its absolute path as its name, no arguments, the current directory,
        # no ZIG_PROGRESS, and the tool's own standard input.
        self.assertEqual(out.decode(), f"{app} 0 {sub} unset typed\n")
        [run] = self.zig_runs()
        self.assertEqual(run["argv"], ["build", "-Dpelmox_runner=true", "install", "--color", "on"])
        self.assertEqual(run["cwd"], sub)
        self.assertNotIn("ZIG_PROGRESS", run["env"])

    def test_failed_build_waits_for_a_change_even_without_reload(self):
        self.plan([{"exit": 2, "stdout": "out\n", "stderr": "broken"},
                   {"files": {".pelmox": {"content": "app"},
                              "zig-out/bin/app": {"content": "#!/bin/sh\nexit 7\n", "mode": 0o755}}}])
        bg = self.start_tool("server", "--reload=false")
        bg.wait_text(BUILD_FAILED)
        time.sleep(1.5)
        self.assertEqual(len(self.zig_runs()), 1, "no rebuild before a change")
        self.touch_source()
        self.assertEqual(bg.finish(), 7)
        block = ("\nError running command: zig build -Dpelmox_runner=true install --color on\n\n"
                 "[stdout]:\n\nout\n\n\n[stderr]:\n\nbroken\n")
        self.assertEqual(bg.text(), LAUNCH_OFF + BUILD_LINE + FAILURE + block + BUILD_FAILED + CHANGES
                         + BUILD_LINE + SUCCESS)

    def test_build_that_cannot_run_counts_as_failed(self):
        cases = {
            "zig missing": lambda: os.remove(self.zig.path),
            "output flood": lambda: self.plan([{"stdout": 51201}]),
            "error flood": lambda: self.plan([{"stderr": 51201}]),
        }
        for name, arrange in cases.items():
            with self.subTest(name):
                self.setUp()
                arrange()
                bg = self.start_tool("server", "--reload=false")
                bg.wait_text(BUILD_FAILED)
                bg.stop()
                self.assertEqual(bg.text(), LAUNCH_OFF + BUILD_FAILED)


class Lookup(ProjectCase):
    def test_executable_lookup_outcomes(self):
        long_name = "app" + " " * 1022
        cases = [
            ("no .pelmox", {}, NO_EXE),
            ("empty .pelmox", {".pelmox": {"content": ""},
                               "zig-out/bin/app": {"content": "", "mode": 0o755}}, NO_EXE),
            ("unknown name", {".pelmox": {"content": "other"},
                              "zig-out/bin/app": {"content": "", "mode": 0o755}}, NO_EXE),
            ("too long", {".pelmox": {"content": long_name}}, "error: FileTooBig\n"),
            ("a directory", {}, "error: IsDir\n"),
            ("no zig-out/bin", {".pelmox": {"content": "app"}}, "error: FileNotFound\n"),
        ]
        for name, files, tail in cases:
            with self.subTest(name):
                self.setUp()
                if name == "a directory":
                    os.makedirs(self.at(".pelmox"))
                self.plan([{"files": files}])
                status, _, err = self.run_tool("server")
                self.assertEqual((status, err), (1, LAUNCH_ON + BUILD_LINE + SUCCESS + tail))

    def test_unreadable_pelmox(self):
        self.plan([{"files": {".pelmox": {"content": "app", "mode": 0},
                              "zig-out/bin/app": {"content": "#!/bin/sh\n", "mode": 0o755}}}])
        status, _, err = self.run_tool("server", unprivileged=True)
        self.assertEqual((status, err), (1, LAUNCH_ON + BUILD_LINE + SUCCESS + "error: AccessDenied\n"))

    def test_pelmox_naming_a_symbolic_link(self):
        self.plan([{"files": {".pelmox": {"content": "link"},
                              "zig-out/bin/app": {"content": "#!/bin/sh\n", "mode": 0o755}}}])
        os.makedirs(self.at("zig-out/bin"))
        os.symlink("app", self.at("zig-out/bin/link"))
        status, _, err = self.run_tool("server")
        self.assertEqual((status, err), (1, LAUNCH_ON + BUILD_LINE + SUCCESS + NO_EXE))

    def test_application_that_cannot_be_run(self):
        # Reported when it is started, with reloading on too: the tool does
        # not sit waiting for a change with no application running.
        self.plan([{"files": {".pelmox": {"content": "app"},
                              "zig-out/bin/app": {"content": "not a program", "mode": 0o755}}}])
        for reload, launch in (("--reload=false", LAUNCH_OFF), ("--reload=true", LAUNCH_ON)):
            status, _, err = self.run_tool("server", reload, timeout=10)
            self.assertEqual((status, err), (1, launch + BUILD_LINE + SUCCESS + "error: InvalidExe\n"), reload)


class ReloadOn(ProjectCase):
    def started(self):
        return [pid for pid, _ in self.app_events("start")]

    def test_change_restarts_the_application_with_the_new_build(self):
        self.plan([self.app_build("v1"), self.app_build("v2")])
        bg = self.start_tool("server")
        self.wait_events("start", 1)
        time.sleep(1.3)
        self.assertEqual(len(self.zig_runs()), 1, "no rebuild without a change")
        self.put("notes.md", "outside src")
        self.put("src/readme.txt", "not a source")
        time.sleep(1.3)
        self.assertEqual(len(self.zig_runs()), 1, "other files are not watched")
        self.touch_source("src/app/views/index.vesk")
        self.wait_events("start", 2)
        [(old, old_rest), (new, new_rest)] = self.app_events("start")
        self.assertEqual(self.app_events("stop"), [(old, "v1")])
        self.assertFalse(alive(old))
        self.assertTrue(alive(new))
        self.assertEqual(os.getpgid(new), os.getpgid(bg.proc.pid), "in the tool's process group")
        self.assertTrue(new_rest.startswith("v2 "), new_rest)
        self.assertEqual(bg.text(), LAUNCH_ON + BUILD_LINE + SUCCESS + CHANGES + BUILD_LINE + SUCCESS)

    def test_deleting_a_source_file_rebuilds(self):
        self.put("src/extra.zig", "")
        self.plan([self.app_build("v1"), self.app_build("v2"), self.app_build("v3")])
        bg = self.start_tool("server")
        self.wait_events("start", 1)
        os.remove(self.at("src/extra.zig"))
        self.wait_events("start", 2)
        # The total is now below the first one; an edit is still seen.
        os.utime(self.at("src/main.zig"), ns=(10**18, 10**18))
        self.wait_events("start", 3)
        self.assertEqual(bg.text().count(CHANGES), 2)

    def test_failed_rebuild_then_recovery(self):
        self.plan([self.app_build("v1"), {"exit": 1, "stderr": "syntax"}, self.app_build("v3")])
        bg = self.start_tool("server")
        self.wait_events("start", 1)
        self.touch_source()
        bg.wait_text(BUILD_FAILED)
        [(first, _)] = self.app_events("stop")
        self.assertFalse(alive(first))
        self.touch_source()
        self.wait_events("start", 2)
        self.assertTrue(self.app_events("start")[1][1].startswith("v3"))

    def test_removing_src_stops_the_application(self):
        # One that ends on SIGTERM, and one that ignores it and is killed
        # once the grace is over; the error report comes in both cases.
        for name, build, signalled in (("polite", lambda: self.app_build("v1"), "stop"),
                                       ("ignores SIGTERM", self.stubborn_build, "term")):
            with self.subTest(name):
                self.setUp()
                self.plan([build()])
                # The project root search needs src/app/views only at the start.
                bg = self.start_tool("server")
                self.wait_events("start", 1)
                [(pid, _)] = self.app_events("start")
                os.rename(self.at("src"), self.at("src-moved"))
                self.assertEqual(bg.finish(timeout=40), 1)
                self.assertEqual(bg.text(), LAUNCH_ON + BUILD_LINE + SUCCESS + "error: FileNotFound\n")
                self.assertEqual([p for p, _ in self.app_events(signalled)], [pid], "SIGTERM first")
                self.assertFalse(alive(pid))
                self.assertEqual(run_members(bg.proc.pid), [])

    def test_application_that_exits_at_once(self):
        quick = {"files": {".pelmox": {"content": "app"},
                           "zig-out/bin/app": {"content": f"#!/bin/sh\necho start $$ q >> {self.app_log}\n",
                                                          "mode": 0o755}}}
        self.plan([quick])
        bg = self.start_tool("server")
        self.wait_events("start", 1)
        time.sleep(1.3)
        self.assertEqual(bg.text(), LAUNCH_ON + BUILD_LINE + SUCCESS)
        self.touch_source()
        self.wait_events("start", 2)
        self.assertIn(CHANGES, bg.text())

    def test_application_that_ignores_sigterm_is_killed_after_the_grace(self):
        self.plan([self.stubborn_build(), self.app_build("v2")])
        bg = self.start_tool("server")
        self.wait_events("start", 1)
        [(old, _)] = self.app_events("start")
        self.touch_source()
        self.wait_events("term", 1)
        # SIGTERM came first, and the grace is not over yet.
        self.assertTrue(alive(old))
        self.assertEqual(len(self.zig_runs()), 1)
        bg.wait_for(lambda: len(self.zig_runs()) >= 2, timeout=40, what="the rebuild")
        # One application at a time: the old one is gone before the build.
        self.assertFalse(alive(old))
        self.wait_events("start", 2)
        [_, (new, rest)] = self.app_events("start")
        self.assertTrue(alive(new))
        self.assertTrue(rest.startswith("v2 "), rest)
        self.assertEqual(bg.text(), LAUNCH_ON + BUILD_LINE + SUCCESS + CHANGES + BUILD_LINE + SUCCESS)

    def test_locate_failure_after_a_rebuild_leaves_nothing_running(self):
        self.plan([self.app_build("v1"), {"files": {".pelmox": {"content": "gone"}}}])
        bg = self.start_tool("server")
        self.wait_events("start", 1)
        [(pid, _)] = self.app_events("start")
        self.touch_source()
        self.assertEqual(bg.finish(), 1)
        self.assertTrue(bg.text().endswith(CHANGES + BUILD_LINE + SUCCESS + NO_EXE), bg.text())
        self.assertFalse(alive(pid))


class EndOfTheTool(ProjectCase):
    """SIGTERM, SIGHUP or SIGINT sent to the tool's process alone (a
    supervisor, a closed terminal, `kill <pid>`): the tool stops what it runs
    and ends by that same signal, printing nothing more."""

    def phases(self):
        """name -> (tool arguments, build outcomes, how to reach the phase,
        the output by then, the pids that must be gone)."""
        def app_running():
            self.wait_events("start", 1)
            return [pid for pid, _ in self.app_events("start")]

        def building():
            self.wait_for(lambda: self.zig_runs(), "the build to start")
            return [run["pid"] for run in self.zig_runs()]

        def stopping():
            pids = app_running()
            self.touch_source()
            self.wait_events("term", 1)
            return pids

        ran = LAUNCH_ON + BUILD_LINE + SUCCESS
        return {
            "application running": (["server"], [self.app_build("v1")], app_running, ran),
            "application running, reloading off": (["server", "--reload=false"], [self.app_build("v1")],
                                                   app_running, LAUNCH_OFF + BUILD_LINE + SUCCESS),
            "build running": (["server"], [{"sleep": 60}], building, LAUNCH_ON),
            "stopping an application that ignores SIGTERM": (["server"], [self.stubborn_build(),
                                                                          self.app_build("v2")],
                                                             stopping, ran + CHANGES),
        }

    def test_each_signal_in_each_phase(self):
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            for name in self.phases():
                with self.subTest(signal=sig.name, phase=name):
                    self.setUp()
                    args, outcomes, reach, printed = self.phases()[name]
                    self.plan(outcomes)
                    bg = self.start_tool(*args)
                    pids = reach()
                    os.kill(bg.proc.pid, sig)
                    self.assertEqual(bg.finish(timeout=40), -sig)
                    self.assertEqual(bg.text(), printed)
                    self.assertEqual([p for p in pids if alive(p)], [])
                    self.assertEqual(run_members(bg.proc.pid), [], "nothing of the tool's left")
                    self.assertEqual(len(self.zig_runs()), 1, "no build after the signal")

    def test_interrupt_at_the_terminal(self):
        # SIGINT to the whole process group reaches the children too; the
        # tool ends by it as it always did, printing nothing of its own.
        for name in ("application running", "build running"):
            with self.subTest(name):
                self.setUp()
                args, outcomes, reach, printed = self.phases()[name]
                self.plan(outcomes)
                bg = self.start_tool(*args)
                reach()
                os.killpg(bg.proc.pid, signal.SIGINT)
                self.assertEqual(bg.finish(timeout=40), -signal.SIGINT)
                self.assertEqual(bg.text(), printed)
                self.assertEqual(run_members(bg.proc.pid), [])

    def test_started_programs_get_the_signals_as_the_tool_was_given_them(self):
        # Caught by a handler, which exec resets, never ignored: the
        # application ignores one of the three only when the tool was started
        # with it ignored (here by nohup).
        stop_bits = sum(1 << (sig - 1) for sig in (signal.SIGHUP, signal.SIGINT, signal.SIGTERM))

        def ignored(status_text):
            line = next(l for l in status_text.splitlines() if l.startswith("SigIgn:"))
            return int(line.split()[1], 16) & stop_bits

        with open("/proc/self/status") as f:
            own = ignored(f.read())
        self.plan([{"files": {".pelmox": {"content": "app"},
                              "zig-out/bin/app": {"content": "#!/bin/sh\nexec cat /proc/self/status\n",
                                                  "mode": 0o755}}}])
        for wrapper, expected in (((), own), (("nohup",), own | 1 << (signal.SIGHUP - 1))):
            result = harness.run(["server", "--reload=false"], self.root, env=self.tool_env, wrapper=wrapper)
            self.assertEqual(result.status, 0, result)
            self.assertEqual(ignored(result.stdout.decode()), expected, wrapper)

    def wait_for(self, predicate, what, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if predicate():
                return
            time.sleep(0.05)
        self.fail(f"timed out waiting for {what}")


class DeepSources(ProjectCase):
    """A `src` thousands of levels deep: the source total walks it every
    second, under a small stack and under the sanitizers' larger frames."""

    DEPTH = 5000
    STACK = 2 * 1024 * 1024

    def setUp(self):
        super().setUp()
        self.deep = self.at("src/deep")
        self.addCleanup(remove_deep, self.deep)
        make_deep(self.deep, self.DEPTH, {"bottom.zig": b""})

    def wait_starts(self, bg, count):
        bg.wait_for(lambda: len(self.app_events("start")) >= count or bg.proc.poll() is not None,
                    what=f"{count} application starts")
        self.assertIsNone(bg.proc.poll(), f"the tool ended with {bg.proc.returncode}: {bg.text()[:300]!r}")

    def test_the_deepest_source_file_is_watched(self):
        nofile = descriptors(self, self.DEPTH + 256)
        for stack in (self.STACK, None):
            with self.subTest(stack=stack or "as inherited"):
                if stack is None:
                    self.setUp()
                self.plan([self.app_build("v1"), self.app_build("v2")])
                bg = self.start_tool("server", wrapper=limits(stack=stack, nofile=nofile))
                self.wait_starts(bg, 1)
                fd = open_deep(self.deep, self.DEPTH)
                try:
                    t = time.time_ns() + 5 * 10**9
                    os.utime("bottom.zig", ns=(t, t), dir_fd=fd)
                finally:
                    os.close(fd)
                self.wait_starts(bg, 2)
                self.assertEqual(bg.text(), LAUNCH_ON + BUILD_LINE + SUCCESS + CHANGES + BUILD_LINE + SUCCESS)
                # The application holds the tool's output streams open.
                self._stop_all()

    def test_a_tree_deeper_than_the_descriptors_allow_is_an_error(self):
        status, _, err = self.run_tool("server", wrapper=limits(stack=self.STACK, nofile=self.DEPTH - 1000))
        self.assertEqual((status, err), (1, "error: ProcessFdQuotaExceeded\n"))
        self.assertEqual(self.zig_runs(), [])


if __name__ == "__main__":
    unittest.main()
