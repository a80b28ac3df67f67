"""Stopping the tool while a child it waits for runs: the child and every
program it started end with it, the command's half-done work is undone, and
the tool ends by the signal it was sent.

The test doubles for `zig` and `tar` are shell scripts that start a tree of
their own (a shell that runs `sleep` in the background and waits for it), as
the real build tool does with its build runner and compilers. Each records
the process ids of that tree, so a test can tell whether any of it outlives
the stop."""

import os
import pty
import re
import resource
import select
import signal
import subprocess
import sys
import termios
import time

import harness
from lookup_support import BRANCH_PATH, DRIVER_BIN, OK, PREFIX, LookupTest
from projectcase import BUILD_LINE, FAILURE, Background, alive, run_members

# Both doubles: $FAKE_LOG gets "<name> <pid> <arguments>" per run. The
# program named in $FAKE_HANG starts its tree and waits for it, after
# writing $FAKE_FLOOD bytes to its standard output, once the tree stands,
# when that is set; the tree's ids go to $FAKE_PIDS (the program's own
# first). A build into
# .bundle installs .bundle/bin/app; any other run ends at once with 0.
DOUBLE = r"""#!/bin/sh
me=$(basename "$0")
echo "$me $$ $*" >> "$FAKE_LOG"
case "$*" in
  *"--prefix .bundle"*) mkdir -p .bundle/bin && echo app > .bundle/bin/app ;;
esac
if [ -n "$FAKE_SAY" ]; then printf '%s\n' "$FAKE_SAY"; fi
if [ "$FAKE_HANG" = "$me" ]; then
  echo "$$" >> "$FAKE_PIDS"
  sh -c 'sleep 60 & echo "$!" >> "$FAKE_PIDS"; echo "$$" >> "$FAKE_PIDS"; wait' &
  # The whole tree stands before anything can stop it.
  while [ "$(wc -l < "$FAKE_PIDS")" -lt 3 ]; do sleep 0.01; done
  if [ -n "$FAKE_FLOOD" ]; then head -c "$FAKE_FLOOD" /dev/zero | tr '\0' x; fi
  wait
fi
exit 0
"""

TREE = 3  # the double, the shell it starts, and that shell's sleep

LAUNCH = b"Launching development server. [reload:enabled]\n"
COMPILING = b"Compiling bundle...\n"
BUILD_FAILED = b"Build failed, waiting for file change...\n"


class Doubles:
    """`zig` and `tar` doubles in `bin_dir`, and the environment that
    drives them."""

    def __init__(self, test, bin_dir):
        self.test = test
        self.log = test.path("calls.log")
        self.pids_file = test.path("tree.pids")
        for name in ("zig", "tar"):
            harness.install_program(bin_dir, name, DOUBLE)
        self.bin_dir = bin_dir

    def env(self, hang, flood=None, say=None):
        extra = {"FAKE_LOG": self.log, "FAKE_PIDS": self.pids_file, "FAKE_HANG": hang}
        if flood:
            extra["FAKE_FLOOD"] = str(flood)
        if say:
            extra["FAKE_SAY"] = say
        return harness.base_env([self.bin_dir], **extra)

    def tree(self):
        return read_pids(self.pids_file)

    def wait_for_tree(self, bg):
        bg.wait_for(lambda: len(self.tree()) >= TREE, what="the child's tree to start")
        return self.tree()

    def reset(self):
        for path in (self.log, self.pids_file):
            if os.path.exists(path):
                os.remove(path)


def read_pids(path):
    """The process ids a file holds, one a line; none when it is missing."""
    try:
        with open(path) as f:
            return [int(line) for line in f if line.strip()]
    except FileNotFoundError:
        return []


def wait_gone(pids, bound=15.0):
    """The ids among `pids` that still run after at most `bound` seconds: a
    process that was killed may take a moment to vanish."""
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        left = [p for p in pids if alive(p)]
        if not left:
            return []
        time.sleep(0.05)
    return [p for p in pids if alive(p)]


def zombie_children(pid):
    """The children of `pid` that have ended and wait to be reaped."""
    found = []
    for child in harness.pids():
        fields = harness.stat_fields(child)
        if fields is not None and fields[0] == "Z" and int(fields[1]) == pid:
            found.append(child)
    return found


# Sent to the tool alone, and SIGINT and SIGQUIT to the tool's whole process
# group, where ^C and ^\ at a terminal send them.
STOPS = [("SIGTERM", False), ("SIGHUP", False), ("SIGINT", False), ("SIGQUIT", False), ("SIGINT", True),
         ("SIGQUIT", True)]


def setUpModule():
    # SIGQUIT ends the tool with a core dump where the limit allows one.
    _, hard = resource.getrlimit(resource.RLIMIT_CORE)
    resource.setrlimit(resource.RLIMIT_CORE, (0, hard))


def send(bg, name, to_group):
    sig = getattr(signal, name)
    if to_group:
        os.killpg(bg.proc.pid, sig)
    else:
        os.kill(bg.proc.pid, sig)
    return sig


class StopCase(harness.TempDirTest):
    def setUp(self):
        super().setUp()
        self.root = self.make_project("proj")
        with open(os.path.join(self.root, "src", "main.zig"), "w") as f:
            f.write("pub fn main() void {}\n")
        self.doubles = Doubles(self, self.mkdirs("bin"))
        self.running = []
        self.addCleanup(self.stop_all)

    def stop_all(self):
        for bg in self.running:
            bg.stop()

    def start(self, argv, env, cwd=None):
        bg = Background(argv, cwd or self.root, env)
        self.running.append(bg)
        return bg

    def assert_stopped(self, bg, sig, tree, stderr):
        self.assertEqual(bg.finish(timeout=40), -sig, bg.text())
        self.assertEqual(bytes(bg.err), stderr)
        self.assertEqual(wait_gone(tree), [], "the child's tree outlived the tool")
        self.assertEqual(wait_gone(run_members(bg.proc.pid)), [], "nothing of the session is left")


class BuildsStopWithTheTool(StopCase):
    def test_each_command_stops_its_child_tree(self):
        commands = {
            "server": (["server"], "zig", LAUNCH),
            "bundle while building": (["bundle"], "zig", COMPILING),
            "bundle while packing": (["bundle"], "tar", None),
            "routes": (["routes"], "zig", b""),
        }
        for label, (args, hang, stderr) in commands.items():
            for name, to_group in STOPS:
                with self.subTest(command=label, signal=name, terminal=to_group):
                    self.doubles.reset()
                    archive = os.path.join(self.root, "bundle.tar.gz")
                    with open(archive, "wb") as f:
                        f.write(b"last good archive")
                    bg = self.start([harness.BIN, *args], self.doubles.env(hang))
                    tree = self.doubles.wait_for_tree(bg)
                    sig = send(bg, name, to_group)
                    if stderr is None:
                        stderr = (COMPILING + b"[exec] zig build -Doptimize=ReleaseFast -Dtarget=x86_64-linux "
                                  b"--prefix .bundle install" + OK.encode())
                    self.assert_stopped(bg, sig, tree, stderr)
                    if args == ["bundle"]:
                        self.assertFalse(os.path.lexists(os.path.join(self.root, ".bundle")),
                                         "the staging directory is removed")
                        with open(archive, "rb") as f:
                            self.assertEqual(f.read(), b"last good archive")

    def test_output_past_the_capture_limit_stops_the_whole_build(self):
        # server: the build counts as failed and the loop waits for a change.
        env = self.doubles.env("zig", flood=60 * 1024)
        bg = self.start([harness.BIN, "server"], env)
        bg.wait_text(BUILD_FAILED.decode())
        self.assertEqual(bytes(bg.err), LAUNCH + BUILD_FAILED)
        self.assertEqual(len(self.doubles.tree()), TREE)
        self.assertEqual(wait_gone(self.doubles.tree()), [], "the build's tree outlived the stop")
        self.assertIsNone(bg.proc.poll(), "the server goes on waiting for a change")
        os.kill(bg.proc.pid, signal.SIGTERM)
        self.assertEqual(bg.finish(timeout=40), -signal.SIGTERM)

        # bundle: the error is reported by name and the staging directory
        # goes.
        self.doubles.reset()
        r = harness.run(["bundle"], self.root, env=env)
        self.assertEqual((r.status, r.stderr), (1, COMPILING + b"error: StdoutStreamTooLong\n"))
        self.assertEqual(len(self.doubles.tree()), TREE)
        self.assertEqual(wait_gone(self.doubles.tree()), [])
        self.assertFalse(os.path.lexists(os.path.join(self.root, ".bundle")))

    def test_a_step_that_writes_as_it_cleans_up_finishes_its_cleanup(self):
        # The tool reads what the build still writes while it stops it: a
        # step that reports on its way out neither dies of SIGPIPE nor
        # blocks on a full pipe.
        cleaned = self.path("cleaned")
        harness.install_program(self.doubles.bin_dir, "zig", r"""#!/bin/sh
trap 'head -c 200000 /dev/zero; echo cleaning up >&2; : > "$CLEANED"; exit 1' TERM
echo "$$" >> "$FAKE_PIDS"
if [ -n "$FLOOD" ]; then head -c "$FLOOD" /dev/zero; fi
while :; do sleep 0.05; done
""")
        cases = {
            "server, SIGTERM": (["server"], {}, ("SIGTERM", False)),
            "bundle, ^C": (["bundle"], {}, ("SIGINT", True)),
            "server, output past the capture limit": (["server"], {"FLOOD": str(60 * 1024)}, None),
        }
        for label, (args, extra, stop) in cases.items():
            with self.subTest(label):
                self.doubles.reset()
                if os.path.exists(cleaned):
                    os.remove(cleaned)
                env = dict(self.doubles.env("none"), CLEANED=cleaned, **extra)
                bg = self.start([harness.BIN, *args], env)
                if stop is None:
                    bg.wait_text(BUILD_FAILED.decode())
                    self.assertTrue(os.path.exists(cleaned), "the build's cleanup was cut short")
                    os.kill(bg.proc.pid, signal.SIGTERM)
                    self.assertEqual(bg.finish(timeout=40), -signal.SIGTERM)
                    continue
                bg.wait_for(lambda: self.doubles.tree(), what="the build to start")
                sig = send(bg, *stop)
                self.assertEqual(bg.finish(timeout=40), -sig, bg.text())
                self.assertTrue(os.path.exists(cleaned), "the build's cleanup was cut short")

    def test_a_killed_tool_takes_its_children_with_it(self):
        # SIGKILL leaves the tool no say; its children end with it. What
        # they started themselves may run on.
        for label, args, hang in (("bundle while packing", ["bundle"], "tar"), ("routes", ["routes"], "zig")):
            with self.subTest(command=label):
                self.doubles.reset()
                bg = self.start([harness.BIN, *args], self.doubles.env(hang))
                child = self.doubles.wait_for_tree(bg)[0]
                os.kill(bg.proc.pid, signal.SIGKILL)
                self.assertEqual(bg.finish(timeout=40), -signal.SIGKILL)
                self.assertEqual(wait_gone([child]), [], f"{hang} outlived the killed tool")
                bg.stop()

    def test_processes_handed_over_by_stopped_builds_are_reaped(self):
        # Each build floods past the capture limit once a member of it
        # stands that, told to end, starts a process in a session of its
        # own and ends: that process leaves the build's group, and its
        # parent ends while the tool is stopping the group. The member
        # writes nowhere the tool closes: the shell's report of its killed
        # sleep would end it by SIGPIPE.
        leavers = self.path("leavers")
        harness.install_program(self.doubles.bin_dir, "zig", r"""#!/bin/sh
sh -c 'trap "setsid sleep 0.5 & echo \$! >> $LEAVERS; exit 0" TERM; : > $READY.$$; while :; do sleep 0.05; done' \
  >/dev/null 2>&1 &
while ! ls "$READY".* >/dev/null 2>&1; do sleep 0.01; done
rm -f "$READY".*
head -c 60000 /dev/zero | tr '\0' x
wait
""")
        env = harness.base_env([self.doubles.bin_dir], LEAVERS=leavers, READY=self.path("ready"))
        bg = self.start([harness.BIN, "server"], env)
        builds = 4
        for n in range(1, builds + 1):
            bg.wait_text(BUILD_FAILED.decode(), count=n, timeout=40)
            if n < builds:
                t = time.time_ns() + n * 5 * 10**9
                os.utime(os.path.join(self.root, "src", "main.zig"), ns=(t, t))
        bg.wait_for(lambda: len(read_pids(leavers)) == builds, what="every build's leaver")
        self.assertEqual(wait_gone(read_pids(leavers)), [])
        deadline = time.monotonic() + 10
        while zombie_children(bg.proc.pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(zombie_children(bg.proc.pid), [])
        self.assertIsNone(bg.proc.poll())
        os.kill(bg.proc.pid, signal.SIGTERM)
        self.assertEqual(bg.finish(timeout=40), -signal.SIGTERM)

    def test_routes_at_a_terminal_writes_there_and_stops_with_the_tool(self):
        # The step has given up the controlling terminal, so the
        # terminal's TOSTOP, which stops a write from a background job,
        # does not hold it: its output still shows. The tool runs as a job
        # of a session leader that holds the terminal and outlives it, as
        # under a shell.
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        attrs = termios.tcgetattr(slave)
        attrs[3] |= termios.TOSTOP
        termios.tcsetattr(slave, termios.TCSANOW, attrs)
        status_file = self.path("tool.status")
        leader = harness.start_run(
            [sys.executable, "-c", TERMINAL_LEADER, status_file, harness.BIN, "routes"], self.root,
            self.doubles.env("zig", say="GET /iguanas"), stdin=slave, stdout=slave, stderr=slave)
        os.close(slave)

        def cleanup():
            harness.end_session(leader.pid)
            leader.wait()
        self.addCleanup(cleanup)

        seen = bytearray()

        def read_terminal():
            if select.select([master], [], [], 0)[0]:
                try:
                    seen.extend(os.read(master, 4096))
                except OSError:
                    pass

        def wait(predicate, what):
            deadline = time.monotonic() + 20
            while not predicate():
                self.assertLess(time.monotonic(), deadline, f"timed out waiting for {what}: {bytes(seen)!r}")
                read_terminal()
                time.sleep(0.02)

        wait(lambda: b"GET /iguanas" in seen, "the step's output on the terminal")
        wait(lambda: len(self.doubles.tree()) >= TREE and os.path.exists(status_file + ".pid"), "the tree")
        tree = self.doubles.tree()
        with open(status_file + ".pid") as f:
            tool = int(f.read())
        os.kill(tool, signal.SIGTERM)
        wait(lambda: os.path.exists(status_file), "the tool to end")
        with open(status_file) as f:
            self.assertEqual(int(f.read()), -signal.SIGTERM)
        self.assertEqual(wait_gone(tree), [])


def traced(call, delay_us):
    """The words that run the tool with every `call` system call of its own
    (not of its children) held for `delay_us` microseconds after it has
    been made."""
    if subprocess.run(["which", "strace"], stdout=subprocess.DEVNULL).returncode != 0:
        raise RuntimeError("strace is not installed: run scripts/setup.sh")
    return ["strace", "-qq", "-o", "/dev/null", "-e", "trace=" + call,
            "-e", f"inject={call}:delay_exit={delay_us}", "--"]


def reaped(pid_file):
    """Whether the process whose id `pid_file` holds has ended and been
    reaped."""
    try:
        with open(pid_file) as f:
            pid = int(f.read())
    except (FileNotFoundError, ValueError):
        return False
    return not os.path.exists(f"/proc/{pid}")


class StopsAtTheEnd(StopCase):
    """A stop that comes as a command ends: it is acted on however late, and
    a command that has printed its success ends with status 0."""

    def setUp(self):
        super().setUp()
        harness.require_root(self)
        self.done = self.path("done")

    def stepped(self, args, call, delay_us, env):
        return harness.SteppedRun(self, traced(call, delay_us) + [harness.BIN, *args], self.root,
                                  harness.untraced_env(env))

    def test_a_stop_while_the_handlers_are_put_back_is_not_lost(self):
        # The routes step ends at once; putting the tool's handlers back
        # afterwards takes a while, one disposition after the other.
        harness.install_program(self.doubles.bin_dir, "zig", f"#!/bin/sh\n: > '{self.done}'\n")
        run = self.stepped(["routes"], "rt_sigaction", 300_000, self.doubles.env("none"))
        self.assertTrue(run.wait_until(lambda: os.path.exists(self.done)), "the step ran")
        tool = run.child()
        time.sleep(0.2)
        os.kill(tool, signal.SIGHUP)
        self.assertEqual(run.finish()[0], -signal.SIGHUP)

    def test_a_stop_after_tar_ended_keeps_the_last_archive(self):
        archive = os.path.join(self.root, "bundle.tar.gz")
        with open(archive, "wb") as f:
            f.write(b"last good archive")
        harness.install_program(self.doubles.bin_dir, "tar",
                                f"#!/bin/sh\nprintf new > ../bundle.tar.gz\necho $$ > '{self.done}'\n")
        # Each wait for a child returns a second after it has reaped it.
        run = self.stepped(["bundle"], "wait4", 1_000_000, self.doubles.env("none"))
        self.assertTrue(run.wait_until(lambda: reaped(self.done)), "tar ran")
        os.kill(run.child(), signal.SIGTERM)
        status, _, err = run.finish()
        self.assertEqual((status, err), (-signal.SIGTERM, COMPILING + b"[exec] zig build -Doptimize=ReleaseFast "
                                         b"-Dtarget=x86_64-linux --prefix .bundle install" + OK.encode()
                                         + b"[exec] tar -zcf ../bundle.tar.gz app" + OK.encode()))
        with open(archive, "rb") as f:
            self.assertEqual(f.read(), b"last good archive")
        self.assertFalse(os.path.lexists(os.path.join(self.root, ".bundle")))


def blocked(pid):
    """The signals a process blocks, as a mask; None once it is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            return next(int(line.split()[1], 16) for line in f if line.startswith("SigBlk:"))
    except (FileNotFoundError, ProcessLookupError):
        return None


class SuspendedWhileAStepStarts(StopCase):
    """^Z reaches the tool's group while a new step, still in that group, is
    on its way to its program; the step leaves for a group of its own,
    which a continue of the job does not reach. Whenever the job is
    continued, before the tool has acted on the ^Z or after, the step must
    not stay stopped by the ^Z it got, and the tool waiting for it, for
    good. strace holds both sides of the step's change of group for a
    second before and after it is made, while the tool holds the signals
    back."""

    def test_a_continued_suspension_leaves_the_step_running(self):
        harness.require_root(self)
        harness.install_program(self.doubles.bin_dir, "zig", "#!/bin/sh\nexit 0\n")
        chld = 1 << (signal.SIGCHLD - 1)
        cases = {
            # The step has left; the tool still holds the signals back.
            "continued before the tool took the ^Z":
                lambda tool, step: int(harness.stat_fields(step)[2]) == step,
            "continued after the tool took the ^Z":
                lambda tool, step: not (blocked(tool) or 0) & chld,
        }
        for label, ready in cases.items():
            with self.subTest(label):
                words = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=setpgid",
                         "-e", "inject=setpgid:delay_enter=1000000:delay_exit=1000000", "--", harness.BIN, "routes"]
                run = harness.SteppedRun(self, words, self.root, harness.untraced_env(self.doubles.env("none")))
                self.assertTrue(run.wait_until(lambda: harness.children(run.proc.pid)
                                               and harness.children(run.child())), "the step started")
                tool = run.child()
                [step] = harness.children(tool)
                tool_group = int(harness.stat_fields(tool)[2])
                self.assertEqual(int(harness.stat_fields(step)[2]), tool_group, "the step is in the tool's group")
                # What ^Z at the terminal does to that group.
                for pid in (tool, step):
                    os.kill(pid, signal.SIGTSTP)
                self.assertTrue(run.wait_until(lambda: ready(tool, step)), "the moment to continue came")
                # What fg does to the job's group, which the step has left.
                try:
                    os.kill(tool, signal.SIGCONT)
                except ProcessLookupError:
                    pass  # the command has ended already
                self.assertTrue(run.wait_until(lambda: run.proc.poll() is not None, 20),
                                f"the command never ended: the step is {harness.stat_fields(step)}")
                self.assertEqual(run.finish(), (0, b"", b""))


# A build that changes a source file as it runs (so the walk after it finds a
# change), installs an application that ends at once and exits with
# $ZIG_EXIT.
CHANGING_BUILD = r"""#!/bin/sh
echo 'const changed = 1;' > src/changed.zig
mkdir -p zig-out/bin && printf '#!/bin/sh\nexit 0\n' > zig-out/bin/app && chmod +x zig-out/bin/app
echo app > .pelmox
exit "$ZIG_EXIT"
"""


class StopsDuringTheWatch(StopCase):
    """^C while the server's walk of the sources runs, the walk that finds a
    change: the tool neither announces a restart nor touches the
    application, and leaves it all to the stop. The signal comes from
    strace as the walk looks at a file of src/slow, the way the terminal
    sends it (from the kernel)."""

    def test_a_stop_during_the_walk_is_no_change(self):
        harness.require_root(self)
        harness.install_program(self.doubles.bin_dir, "zig", CHANGING_BUILD)
        slow = os.path.join(self.root, "src", "slow")
        os.makedirs(slow)
        with open(os.path.join(slow, "x.zig"), "w") as f:
            f.write("const x = 1;\n")
        build = BUILD_LINE.encode()
        cases = {
            "after a build": ("0", LAUNCH + build + OK.encode()),
            "after a failed build": ("1", LAUNCH + build + FAILURE.encode() + b"\nError running command: " + build[7:]
                                     + b"\n\n[stdout]:\n\n\n\n[stderr]:\n\n\n" + BUILD_FAILED),
        }
        for label, (exit_status, stderr) in cases.items():
            with self.subTest(label):
                changed = os.path.join(self.root, "src", "changed.zig")
                if os.path.exists(changed):
                    os.remove(changed)
                # The first walk is the one before the launch line; the second
                # comes a second after the build.
                words = ["strace", "-qq", "-o", "/dev/null", "-P", slow, "-e", "trace=newfstatat",
                         "-e", "inject=newfstatat:signal=SIGINT:when=2", "--", harness.BIN, "server"]
                run = harness.SteppedRun(self, words, self.root,
                                         harness.untraced_env(harness.base_env([self.doubles.bin_dir],
                                                                               ZIG_EXIT=exit_status)))
                status, _, err = run.finish()
                self.assertEqual((status, err), (-signal.SIGINT, stderr))


# Takes the terminal on its standard streams as the controlling terminal of a
# new session, runs the tool in its own (foreground) process group, writes
# the tool's id and then its status to files, and stays until it is killed.
TERMINAL_LEADER = """
import fcntl, os, signal, subprocess, sys, termios, time
fcntl.ioctl(0, termios.TIOCSCTTY, 0)
for s in (signal.SIGHUP, signal.SIGINT, signal.SIGTERM):
    signal.signal(s, signal.SIG_DFL)
status_file = sys.argv[1]
tool = subprocess.Popen(sys.argv[2:])
with open(status_file + ".pid", "w") as f:
    f.write(str(tool.pid))
status = tool.wait()
with open(status_file, "w") as f:
    f.write(str(status))
time.sleep(120)
"""


class FetchStopsWithTheTool(LookupTest):
    def setUp(self):
        super().setUp()
        self.doubles = Doubles(self, self.bin_dir)
        self.running = []
        self.addCleanup(self.stop_all)

    def stop_all(self):
        for bg in self.running:
            bg.stop()

    def driver(self, args, cwd):
        words = [DRIVER_BIN, "--url", self.server.url(BRANCH_PATH), "--prefix", PREFIX,
                 "--ca", self.certs.ca_cert, *args]
        bg = Background(words, cwd, self.doubles.env("zig"))
        self.running.append(bg)
        return bg

    def test_init_and_update_stop_the_fetch(self):
        project = harness.make_project(os.path.join(self.work, "app"))
        for verb in ("init", "update"):
            for name, to_group in (("SIGTERM", False), ("SIGINT", True)):
                with self.subTest(verb=verb, signal=name, terminal=to_group):
                    self.doubles.reset()
                    target = os.path.join(self.work, "new-" + name + str(to_group))
                    args = ["init", target] if verb == "init" else ["update"]
                    bg = self.driver(args, self.work if verb == "init" else project)
                    tree = self.doubles.wait_for_tree(bg)
                    sig = send(bg, name, to_group)
                    self.assertEqual(bg.finish(timeout=40), -sig, bg.text())
                    self.assertEqual(wait_gone(tree), [], "the fetch's tree outlived the tool")
                    self.assertEqual(wait_gone(run_members(bg.proc.pid)), [])
                    if verb == "init":
                        self.assertTrue(bg.text().startswith(f"Creating new project in {target}\n\n"))
                        self.assertNotIn("Setup complete", bg.text())
                        left = [n for _, _, files in os.walk(target) for n in files
                                if re.search(r"\.pelmox-new\d*$", n)]
                        self.assertEqual(left, [])
                    else:
                        self.assertEqual(bg.text(), "")


    def test_a_stop_after_the_fetch_ended_prints_no_closing_text(self):
        # Each wait for a child returns a second after it has reaped it: a
        # stop in that second comes after the fetch, before the command
        # has completed.
        harness.require_root(self)
        project = harness.make_project(os.path.join(self.work, "app"))
        done = self.path("fetched")
        harness.install_program(self.bin_dir, "zig", f"#!/bin/sh\necho $$ > '{done}'\n")
        for verb in ("init", "update"):
            with self.subTest(verb=verb):
                if os.path.exists(done):
                    os.remove(done)
                target = os.path.join(self.work, "late")
                args = ["init", target] if verb == "init" else ["update"]
                words = [DRIVER_BIN, "--url", self.server.url(BRANCH_PATH), "--prefix", PREFIX,
                         "--ca", self.certs.ca_cert, *args]
                run = harness.SteppedRun(self, traced("wait4", 1_000_000) + words,
                                         self.work if verb == "init" else project,
                                         harness.untraced_env(self.doubles.env("none")))
                self.assertTrue(run.wait_until(lambda: reaped(done)), "the fetch ran")
                os.kill(run.child(), signal.SIGTERM)
                status, _, err = run.finish()
                self.assertEqual(status, -signal.SIGTERM)
                fetch = f"[exec] zig fetch --save{'' if verb == 'init' else '=pelmox'} {PREFIX}abc.tar.gz"
                self.assertTrue(err.decode().endswith(fetch + OK), err)
                self.assertNotIn(b"Setup complete", err)
                self.assertNotIn(b"Update complete.", err)


if __name__ == "__main__":
    import unittest

    unittest.main()
