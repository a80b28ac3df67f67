"""The development server, bundle, routes and test commands against the real
Zig build tool, on the small application in tests/fixtures/zigapp.

The Zig binary comes from scripts/install-zig.sh; without it these tests
fail rather than skip. All tests share one copy of the application, so its
build cache carries over from test to test; the global cache lives in the
repository's .cache directory.
"""

import os
import re
import shutil
import signal
import subprocess
import tarfile
import tempfile
import time
import unittest

import harness
from projectcase import PELMOX, SUCCESS, Background, alive, run_members
from test_stop import LAUNCH
from test_terminal import CTRL_Z, TerminalJob, held, states, wait_until

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FIXTURE = os.path.join(REPO, "tests", "fixtures", "zigapp")
BUILD_LINE = "[exec] zig build -Dpelmox_runner=true install --color on"
STARTED = re.compile(r"zigapp started (\S+) pid (\d+) in (\S+)\n")


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return [word.decode("utf-8", "replace") for word in f.read().split(b"\0")[:-1]]
    except (FileNotFoundError, ProcessLookupError):
        return []


def running_in_run(sid):
    """pid -> command line of each process of the run that leads session
    `sid` that has not ended."""
    return {pid: command_line(pid) for pid in run_members(sid)}


def compilers(sid):
    """The `zig build-exe` processes of the run of session `sid`: the
    compiler that the build runner starts below `zig build`."""
    return [pid for pid, argv in running_in_run(sid).items() if argv[1:2] == ["build-exe"]]


def file_state(path):
    """What tells whether a file was replaced or changed: None when it is
    missing."""
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        return None
    return (st.st_ino, st.st_size, st.st_mtime_ns)


def listing(directory):
    try:
        return {name: file_state(os.path.join(directory, name)) for name in os.listdir(directory)}
    except FileNotFoundError:
        return None


def zig_binary():
    proc = subprocess.run([os.path.join(REPO, "scripts", "zig-path")], capture_output=True, text=True)
    if proc.returncode != 0:
        raise RuntimeError("the Zig build tool is not installed: run scripts/install-zig.sh")
    return proc.stdout.strip()


class RealZig(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not PELMOX:
            raise RuntimeError("PELMOX_BIN is not set")
        zig = zig_binary()
        cls.tmp = os.path.realpath(tempfile.mkdtemp(prefix="pelmox-zig-"))
        cls.root = os.path.join(cls.tmp, "zigapp")
        shutil.copytree(FIXTURE, cls.root, symlinks=True)
        with open(os.path.join(cls.root, "src", "main.zig")) as f:
            cls.main_source = f.read()
        cls.env = dict(os.environ)
        cls.env.pop("ZIGAPP_EXIT", None)
        cls.env["PATH"] = os.path.dirname(zig) + os.pathsep + cls.env.get("PATH", "")
        cls.env["ZIG_GLOBAL_CACHE_DIR"] = os.path.join(REPO, ".cache", "zig-global-cache")
        cls.env["ZIG_LOCAL_CACHE_DIR"] = os.path.join(cls.tmp, "zig-local-cache")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, True)

    def setUp(self):
        self.set_version("v1")
        self.tools = []
        self.addCleanup(self.stop_all)

    def stop_all(self):
        for bg in self.tools:
            for pid in self.app_pids(bg):
                if alive(pid):
                    os.kill(pid, signal.SIGKILL)
            bg.stop()

    def set_version(self, version, broken=False):
        source = self.main_source.replace('"v1"', f'"{version}"')
        if broken:
            source = source.replace("const version =", "const version = ;")
        path = os.path.join(self.root, "src", "main.zig")
        with open(path, "w") as f:
            f.write(source)
        # Later than any earlier save, whatever the clock's resolution.
        t = time.time_ns() + 2 * 10**9
        os.utime(path, ns=(t, t))

    def start(self, *args, env=None):
        bg = Background([PELMOX, *args], self.root, env or self.env)
        self.tools.append(bg)
        return bg

    @staticmethod
    def app_pids(bg):
        return [int(m.group(2)) for m in STARTED.finditer(bg.out.decode())]

    def wait_started(self, bg, count, timeout=180):
        bg.wait_for(lambda: len(STARTED.findall(bg.out.decode())) >= count, timeout, f"application start {count}")
        return STARTED.findall(bg.out.decode())[count - 1]

    def test_server_builds_starts_reloads_and_recovers(self):
        bg = self.start("server")
        version, pid1, cwd = self.wait_started(bg, 1)
        self.assertEqual((version, cwd), ("v1", self.root))
        self.assertEqual(bg.text(), "Launching development server. [reload:enabled]\n" + BUILD_LINE + SUCCESS)

        self.set_version("v2")
        version, pid2, _ = self.wait_started(bg, 2)
        self.assertEqual(version, "v2")
        self.assertFalse(alive(int(pid1)), "the old process is gone")
        self.assertTrue(alive(int(pid2)))

        self.set_version("v3", broken=True)
        bg.wait_text("Build failed, waiting for file change...\n", timeout=180)
        text = bg.text()
        self.assertIn(BUILD_LINE + " \u274c\n\nError running command: " + BUILD_LINE[7:] + "\n\n[stdout]:\n\n", text)
        self.assertIn("expected expression, found ';'", text)
        self.assertFalse(alive(int(pid2)), "stopped before the rebuild")

        self.set_version("v4")
        version, pid4, _ = self.wait_started(bg, 3)
        self.assertEqual(version, "v4")
        self.assertEqual(bg.text().count("Changes detected, restarting server...\n"), 3)

    def test_reload_off_ends_with_the_application_status(self):
        env = dict(self.env, ZIGAPP_EXIT="5")
        bg = self.start("server", "--reload=false", env=env)
        self.assertEqual(bg.finish(timeout=180), 5)
        bg = self.start("server", "--reload=false")
        _, pid, _ = self.wait_started(bg, 1)
        os.kill(int(pid), signal.SIGTERM)
        self.assertEqual(bg.finish(), 1)

    def test_bundle_archive_unpacks_and_its_server_runs(self):
        proc = harness.run(["bundle"], self.root, env=self.env, timeout=600)
        err = proc.stderr.decode()
        self.assertEqual(proc.status, 0, err)
        self.assertEqual(proc.leftover, [], "nothing of the build or tar runs on once the tool ended")
        self.assertEqual(err, "Compiling bundle...\n"
                         "[exec] zig build -Doptimize=ReleaseFast -Dtarget=x86_64-linux --prefix .bundle install"
                         + SUCCESS + "[exec] tar -zcf ../bundle.tar.gz zigapp" + SUCCESS
                         + "Bundle `bundle.tar.gz` generated successfully." + SUCCESS)
        self.assertFalse(os.path.lexists(os.path.join(self.root, ".bundle")))
        archive = os.path.join(self.root, "bundle.tar.gz")
        with tarfile.open(archive, "r:gz") as tar:
            names = sorted(m.name + ("/" if m.isdir() else "") for m in tar.getmembers())
            self.assertEqual(names, [
                "zigapp/", "zigapp/public/", "zigapp/public/css/", "zigapp/public/css/site.css", "zigapp/server",
                "zigapp/src/", "zigapp/src/app/", "zigapp/src/app/views/", "zigapp/src/app/views/docs/",
                "zigapp/src/app/views/docs/intro.md",
            ])
            unpacked = os.path.join(self.tmp, "deployed")
            tar.extractall(unpacked)
        os.remove(archive)
        server = os.path.join(unpacked, "zigapp", "server")
        routes = subprocess.run([server, "--routes"], capture_output=True, timeout=30)
        self.assertEqual((routes.returncode, routes.stdout), (0, b"GET /\nGET /docs/intro\n"))
        app = subprocess.Popen([server], cwd=os.path.join(unpacked, "zigapp"), stdout=subprocess.PIPE)
        line = app.stdout.readline().decode()
        app.terminate()
        app.wait(10)
        app.stdout.close()
        self.assertRegex(line, r"^zigapp started v1 pid \d+ in " + re.escape(os.path.join(unpacked, "zigapp")))

    def test_windows_debug_bundle_packs_the_executable_not_its_debug_database(self):
        # A Windows build installs <name>.pdb after <name>.exe, and tmpfs
        # lists the newest entry first: there the order of the listing alone
        # would pick the debug database.
        shm = "/dev/shm" if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK) else None
        tmp = os.path.realpath(tempfile.mkdtemp(prefix="pelmox-zig-windows-", dir=shm))
        self.addCleanup(shutil.rmtree, tmp, True)
        root = os.path.join(tmp, "zigapp")
        shutil.copytree(FIXTURE, root, symlinks=True)
        # The fixture's own main reads its environment the POSIX way, which
        # does not build for Windows.
        with open(os.path.join(root, "src", "main.zig"), "w") as f:
            f.write("pub fn main() void {}\n")
        env = dict(self.env, ZIG_LOCAL_CACHE_DIR=os.path.join(self.tmp, "zig-local-cache-windows"))
        proc = harness.run(["bundle", "--os=windows", "--optimize=Debug"], root, env=env, timeout=600)
        self.assertEqual((proc.status, proc.stderr.decode()), (0, "Compiling bundle...\n"
                         "[exec] zig build -Doptimize=Debug -Dtarget=x86_64-windows --prefix .bundle install"
                         + SUCCESS + "[exec] tar -zcf ../bundle.tar.gz zigapp" + SUCCESS
                         + "Bundle `bundle.tar.gz` generated successfully." + SUCCESS))
        with tarfile.open(os.path.join(root, "bundle.tar.gz"), "r:gz") as tar:
            self.assertIn("zigapp/server", tar.getnames())
            server = tar.extractfile("zigapp/server").read()
        self.assertEqual(server[:2], b"MZ", "a PE executable")

    def stop_during_compile(self, *args, at_end=lambda: None):
        """Runs the tool on a main source the compiler has not seen (the
        build runner stays cached) and sends SIGTERM to the tool's process
        alone while `zig build-exe` runs. Gives the tool's status, what
        `at_end()` saw as soon as the tool had ended, and what of its session
        still ran after a bound; `self.ran_on` is what of it ran when the
        tool had ended, for the failure messages."""
        self.set_version(f"stop-{self._testMethodName}-{time.time_ns()}")
        bg = self.start(*args)
        sid = bg.proc.pid
        bg.wait_for(lambda: compilers(sid) or bg.proc.poll() is not None, 300, "zig build-exe to run")
        self.assertIsNone(bg.proc.poll(), f"the tool ended before the compiler ran:\n{bg.text()}")
        os.kill(bg.proc.pid, signal.SIGTERM)
        status = bg.finish(timeout=60)
        seen = at_end()
        self.ran_on = running_in_run(sid)
        # Processes signalled as the tool ended may still be on their way
        # out: a bound, not a time limit of the stop.
        deadline = time.monotonic() + 15
        while running_in_run(sid) and time.monotonic() < deadline:
            time.sleep(0.1)
        left = running_in_run(sid)
        # Room for anything that escaped the session to show.
        time.sleep(2)
        return status, seen, left

    def test_sigterm_while_compiling_for_the_server_stops_the_whole_build(self):
        bin_dir = os.path.join(self.root, "zig-out", "bin")
        status, installed, left = self.stop_during_compile("server", at_end=lambda: listing(bin_dir))
        self.assertEqual(status, -signal.SIGTERM)
        self.assertEqual(left, {}, "processes of the tool's session outlived it")
        self.assertEqual(listing(bin_dir), installed,
                         f"installed in zig-out/bin after the tool ended; running then: {self.ran_on}")

    def test_sigterm_while_compiling_a_bundle_stops_the_build_and_removes_the_staging(self):
        staging = os.path.join(self.root, ".bundle")
        archive = os.path.join(self.root, "bundle.tar.gz")
        with open(archive, "w") as f:
            f.write("the previous archive\n")
        before = file_state(archive)

        def clean():
            # After the processes: a build left running would write again.
            self.stop_all()
            shutil.rmtree(staging, True)
            if os.path.lexists(archive):
                os.remove(archive)
        self.addCleanup(clean)
        status, _, left = self.stop_during_compile("bundle")
        self.assertEqual(status, -signal.SIGTERM)
        self.assertEqual(left, {}, "processes of the tool's session outlived it")
        self.assertFalse(os.path.lexists(staging), f".bundle is left behind; running as the tool ended: {self.ran_on}")
        self.assertEqual(file_state(archive), before, "the previous archive is kept as it was")

    def suspend_while_compiling(self, version):
        """`pelmox server` as the foreground job of a shell on a terminal,
        on a main source the compiler has not seen, suspended with ^Z while
        `zig build-exe` runs. Gives the job and the build's processes, each
        of which is stopped or has ended by then."""
        self.set_version(version)
        job = TerminalJob(self, [PELMOX, "server"], self.root, self.env)
        sid = job.proc.pid
        wait_until(lambda: compilers(sid) or job.event("exited") or job.event("signaled"), 300)
        self.assertTrue(compilers(sid), f"the compiler never ran: {job.events()} {job.output()!r}")
        job.type(CTRL_Z)
        self.assertEqual(job.wait_event("stopped")[0], str(int(signal.SIGTSTP)))
        build = [pid for pid in job.others() if pid != job.tool]
        first = states(build)
        # What runs of the build as the job stops is stopped with it; a
        # process that was ending then may be gone, but not all of them.
        self.assertTrue(wait_until(lambda: held(build) and "T" in states(build).values(), 10),
                        f"the build runs on in the stopped job: {first} as it stopped, {states(build)} later")
        return job, build

    def test_ctrl_z_while_compiling_for_the_server_suspends_the_build_until_fg(self):
        # The build runs in a process group of its own, which the
        # terminal's ^Z does not reach: the tool stops it together with
        # itself, and continues it when the job is continued.
        version = f"tstp-{time.time_ns()}"
        job, build = self.suspend_while_compiling(version)
        time.sleep(0.5)
        self.assertTrue(held(build), f"the build went on in the stopped job: {states(build)}")
        job.fg()
        started = wait_until(lambda: STARTED.search(job.output().decode()), 300)
        self.assertTrue(started, f"the application did not start after fg: {job.output()!r}")
        text = job.output().decode()
        match = STARTED.search(text)
        self.assertEqual((match.group(1), match.group(3)), (version, self.root))
        self.assertEqual(text[:match.start()], LAUNCH.decode() + BUILD_LINE + SUCCESS)

    def test_a_suspended_server_killed_with_sigkill_leaves_no_build_stopped(self):
        # `kill -9 %1` of the suspended job: the build's group, orphaned as
        # the tool dies, is continued with SIGHUP, so no compiler stays
        # stopped holding Zig's cache lock, and the next server builds the
        # same source.
        version = f"killed-{time.time_ns()}"
        job, _ = self.suspend_while_compiling(version)
        os.killpg(job.tool, signal.SIGKILL)
        self.assertEqual(job.ending()[0], -signal.SIGKILL)
        self.assertTrue(wait_until(lambda: not job.others(), 30),
                        f"the build outlived the killed job: {running_in_run(job.proc.pid)}")
        bg = self.start("server")
        self.assertEqual(self.wait_started(bg, 1, timeout=300)[0], version)

    def test_routes_and_test_run_the_project_steps(self):
        sub = os.path.join(self.root, "src", "app", "views")
        proc = harness.run(["routes"], sub, env=self.env, timeout=300)
        self.assertEqual((proc.status, proc.stdout), (0, b"GET /\nGET /docs/intro\n"), proc.stderr)
        proc = harness.run(["test"], self.root, env=self.env, timeout=300)
        self.assertEqual(proc.status, 0, proc.stderr)
        self.assertTrue(proc.stderr.startswith(b"[exec] zig build pelmox:test\n"), proc.stderr)
        failing = self.main_source.replace("@as(usize, 2)", "@as(usize, 3)")
        with open(os.path.join(self.root, "src", "main.zig"), "w") as f:
            f.write(failing)
        proc = harness.run(["t"], self.root, env=self.env, timeout=300)
        self.assertNotEqual(proc.status, 0, "a failing test fails the command")
        self.assertIn(b"expected 3, found 2", proc.stderr)


if __name__ == "__main__":
    unittest.main()
