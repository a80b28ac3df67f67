"""The tool as the foreground job of an interactive shell, on a terminal: the
keys typed there (^Z, ^\\, ^C) reach the tool's process group, and the
builds it waits for run in process groups of their own, with no terminal.

- ^Z suspends the whole job: the build and all it started stop with the
  tool, and `fg` lets the command go on and complete.
- ^\\ stops the command like SIGTERM: the build's tree ends, half-done work
  is undone, and the tool ends by SIGQUIT.
- A suspended job ended the way a shell's `kill %1` does (SIGTERM, then
  SIGCONT) ends at once, well inside the grace the tool gives a build.
- A suspended job killed with SIGKILL leaves nothing of the build stopped.
- Suspended and continued at any moment, a job is continued whole by one
  SIGCONT.
- A build step that reads the terminal fails at once instead of being
  stopped by SIGTTIN.
- ^C reaches the application of `server` itself, which gets its grace to
  shut down by itself.

DRIVER plays the shell: `TerminalJob` runs it on a pseudo-terminal as the
leader of a run (harness.start_run), so the test's clean-up ends the tool,
its application and the groups its builds lead."""

import os
import pty
import random
import select
import shutil
import signal
import sys
import tarfile
import tempfile
import termios
import threading
import time
import unittest
from dataclasses import dataclass, field

import harness
from projectcase import APP, BUILD_LINE, FAILURE, SUCCESS
from test_stop import BUILD_FAILED, COMPILING, LAUNCH, read_pids, wait_gone

# The shell: takes the terminal on its standard streams as its controlling
# terminal, starts the tool (argv[3:]) in a process group of its own, makes
# that the terminal's foreground group and waits for it, job control on.
# Events go to the file argv[1], one line each with the monotonic time:
# "pid N", "stopped SIG", "exited STATUS", "signaled SIG". A stopped job
# hands the terminal back to the shell; the line "fg" in the file argv[2]
# gives it to the job again and continues it. Once the tool has ended, the
# shell stays until it is killed, holding the session.
DRIVER = r"""
import fcntl, os, resource, signal, sys, termios, time
events, commands, argv = sys.argv[1], sys.argv[2], sys.argv[3:]
fcntl.ioctl(0, termios.TIOCSCTTY, 0)
signal.signal(signal.SIGTTOU, signal.SIG_IGN)

def emit(line):
    with open(events, "a") as f:
        f.write(f"{line} {time.monotonic()}\n")

pid = os.fork()
if pid == 0:
    try:
        os.setpgid(0, 0)
        os.tcsetpgrp(0, os.getpid())
        for s in (signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGTERM, signal.SIGTSTP,
                  signal.SIGTTIN, signal.SIGTTOU):
            signal.signal(s, signal.SIG_DFL)
        # ^\ ends the tool with a core dump where it does not catch it.
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        os.execv(argv[0], argv)
    except BaseException as e:
        os.write(2, f"driver: {e!r}\n".encode())
    finally:
        os._exit(127)
try:
    os.setpgid(pid, pid)
except OSError:
    pass  # the child has done it and run the tool
os.tcsetpgrp(0, pid)
emit(f"pid {pid}")
done = 0
while True:
    got, status = os.waitpid(pid, os.WUNTRACED | os.WNOHANG)
    if got and os.WIFSTOPPED(status):
        os.tcsetpgrp(0, os.getpgrp())
        emit(f"stopped {os.WSTOPSIG(status)}")
    elif got:
        os.tcsetpgrp(0, os.getpgrp())
        if os.WIFSIGNALED(status):
            emit(f"signaled {os.WTERMSIG(status)}")
        else:
            emit(f"exited {os.WEXITSTATUS(status)}")
        break
    try:
        with open(commands) as f:
            lines = f.read().split("\n")[:-1]
    except FileNotFoundError:
        lines = []
    for line in lines[done:]:
        if line == "fg":
            os.tcsetpgrp(0, pid)
            os.killpg(pid, signal.SIGCONT)
    done = len(lines)
    time.sleep(0.01)
while True:
    signal.pause()
"""

# The build tool: records its pid in $FAKE_PIDS; with $FAKE_TTY set it
# first reads a line from the terminal and fails ("no terminal") when it
# cannot. A build into .bundle installs .bundle/bin/app. It then starts a
# tree (a shell and that shell's background loop, both recorded in
# $FAKE_PIDS) whose loop appends $FAKE_BEATS lines to $FAKE_BEAT, one every
# 50 ms, and waits for it. Once the tree has ended it installs the
# application $FAKE_APP (zig-out/bin/app, named in .pelmox), prints $FAKE_SAY
# and exits with 0.
DOUBLE = r"""#!/bin/sh
echo "$$" >> "$FAKE_PIDS"
if [ -n "$FAKE_TTY" ] && ! { read line < /dev/tty; } 2>/dev/null; then
  echo "no terminal" >&2
  exit 1
fi
case "$*" in
  *"--prefix .bundle"*) mkdir -p .bundle/bin && echo app > .bundle/bin/app ;;
esac
sh -c '
  i=0
  while [ "$i" -lt "${FAKE_BEATS:-0}" ]; do echo beat >> "$FAKE_BEAT"; i=$((i + 1)); sleep 0.05; done &
  echo "$!" >> "$FAKE_PIDS"
  echo "$$" >> "$FAKE_PIDS"
  wait' &
wait
if [ -n "$FAKE_APP" ]; then
  mkdir -p zig-out/bin && cp "$FAKE_APP" zig-out/bin/app && echo app > .pelmox
fi
if [ -n "$FAKE_SAY" ]; then printf '%s\n' "$FAKE_SAY"; fi
exit 0
"""

TREE = 3  # the double, its shell and that shell's loop

# An application with a graceful shutdown of its own on SIGINT and SIGQUIT:
# it takes a second, then writes its last line and exits with 0. Each line
# bears the monotonic time. SIGTERM keeps its default action and ends it at
# once.
GRACEFUL = """#!{python}
import os, signal, time
def note(word):
    with open({log!r}, "a") as f:
        f.write(word + " " + str(os.getpid()) + " " + str(time.monotonic()) + "\\n")
def shut_down(*_):
    note("shutting-down")
    time.sleep(1)
    note("last")
    os._exit(0)
signal.signal(signal.SIGINT, shut_down)
signal.signal(signal.SIGQUIT, shut_down)
note("start")
while True:
    signal.pause()
"""

CTRL_Z = b"\x1a"
CTRL_BACKSLASH = b"\x1c"
CTRL_C = b"\x03"

BUNDLE_DONE = (COMPILING + b"[exec] zig build -Doptimize=ReleaseFast -Dtarget=x86_64-linux --prefix .bundle install"
               + SUCCESS.encode() + b"[exec] tar -zcf ../bundle.tar.gz app" + SUCCESS.encode()
               + b"Bundle `bundle.tar.gz` generated successfully." + SUCCESS.encode())
BUILT = LAUNCH + BUILD_LINE.encode() + SUCCESS.encode()


def _stat(pid):
    """(state letter, parent's id) of a process, None once it is gone."""
    fields = harness.stat_fields(pid)
    return fields and (fields[0], int(fields[1]))


def state(pid):
    """The state letter of a process (/proc/PID/stat), None once it is gone."""
    found = _stat(pid)
    return found and found[0]


def states(pids):
    return {pid: state(pid) for pid in pids}


def held(pids, present=()):
    """Whether none of `pids` runs, and each of `present` is still there:
    each is stopped (T) or has ended, or waits (D) for a stopped child of
    its own that it has just started, the way a shell or posix_spawn waits
    for a vfork's child to exec."""
    found = {pid: _stat(pid) for pid in pids}
    stopped_parents = {st[1] for st in found.values() if st and st[0] == "T"}

    def still(pid, st):
        return st is not None and (st[0] == "T" or (st[0] == "D" and pid in stopped_parents))
    return (all(st is None or st[0] in ("Z", "X") or still(pid, st) for pid, st in found.items())
            and all(still(pid, found[pid] if pid in found else _stat(pid)) for pid in present))


class TerminalJob:
    """`argv` as the foreground job of DRIVER on a new pseudo-terminal.
    The terminal neither echoes what is typed, nor turns "\\n" into "\\r\\n",
    nor drops pending output on ^C, so it shows exactly the bytes written
    to it; its output is read as it comes, so no writer ever blocks."""

    def __init__(self, test, argv, cwd, env):
        self.dir = tempfile.mkdtemp(prefix="pelmox-job-")
        self.events_path = os.path.join(self.dir, "events")
        self.commands_path = os.path.join(self.dir, "commands")
        self.master, slave = pty.openpty()
        attrs = termios.tcgetattr(slave)
        attrs[1] &= ~termios.ONLCR
        attrs[3] = (attrs[3] & ~termios.ECHO) | termios.NOFLSH | termios.ISIG
        attrs[6][termios.VSUSP] = CTRL_Z
        attrs[6][termios.VQUIT] = CTRL_BACKSLASH
        attrs[6][termios.VINTR] = CTRL_C
        termios.tcsetattr(slave, termios.TCSANOW, attrs)
        try:
            self.proc = harness.start_run([sys.executable, "-c", DRIVER, self.events_path, self.commands_path, *argv],
                                          cwd, env, stdin=slave, stdout=slave, stderr=slave)
        finally:
            os.close(slave)
        self.seen = bytearray()
        self._reading = True
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        test.addCleanup(self._end)
        self.tool = int(self.wait_event("pid")[0])

    def _read(self):
        while self._reading:
            if not select.select([self.master], [], [], 0.05)[0]:
                continue
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                return  # no one holds the terminal any more
            if not chunk:
                return
            self.seen.extend(chunk)

    def _end(self):
        harness.end_session(self.proc.pid)
        self.proc.wait()
        self._reading = False
        self._reader.join(5)
        os.close(self.master)
        shutil.rmtree(self.dir, True)

    def output(self):
        return bytes(self.seen)

    def type(self, key):
        os.write(self.master, key)

    def fg(self):
        with open(self.commands_path, "a") as f:
            f.write("fg\n")

    def events(self):
        try:
            with open(self.events_path) as f:
                return [line.split() for line in f if line.endswith("\n")]
        except FileNotFoundError:
            return []

    def event(self, kind):
        """The words after `kind` of the first such event, the time last;
        None when there is none."""
        for words in self.events():
            if words[0] == kind:
                return words[1:]
        return None

    def wait_event(self, kind, timeout=60):
        deadline = time.monotonic() + timeout
        while (found := self.event(kind)) is None:
            if time.monotonic() > deadline:
                raise AssertionError(f"no {kind!r} event within {timeout} s: {self.events()}; "
                                     f"terminal: {self.output()!r}")
            time.sleep(0.02)
        return found

    def ending(self, timeout=60):
        """(status, monotonic time) once the tool has ended; the status in
        subprocess style (negative: the signal that ended it)."""
        deadline = time.monotonic() + timeout
        while True:
            for words in self.events():
                if words[0] in ("exited", "signaled"):
                    status = int(words[1])
                    return (status if words[0] == "exited" else -status), float(words[2])
            if time.monotonic() > deadline:
                raise AssertionError(f"the tool did not end within {timeout} s: {self.events()}; "
                                     f"terminal: {self.output()!r}")
            time.sleep(0.02)

    def wait_output(self, expected, timeout=60):
        """Waits until the terminal shows `expected` at least; gives what
        it shows then."""
        deadline = time.monotonic() + timeout
        while len(self.seen) < len(expected) and time.monotonic() < deadline:
            time.sleep(0.02)
        return self.output()

    def others(self):
        """What of the run still runs, but for the shell itself: the tool,
        its application, and the builds' groups."""
        return [pid for pid in harness.run_members(self.proc.pid) if pid != self.proc.pid]


def wait_until(condition, bound):
    deadline = time.monotonic() + bound
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


@dataclass
class Case:
    args: list
    steps: tuple         # what happens to the job, in order (see JobControl.step_*)
    ending: object       # the tool's status (subprocess style); None: it runs on
    terminal: bytes      # what the terminal shows, exactly
    build: dict = field(default_factory=dict)  # the double's settings
    app: str = None      # the application the build installs: "app" (APP) or "graceful"
    checks: tuple = ()   # further checks (see JobControl.check_*)


BEATS = 100  # at least 5 s of the tree's heartbeat
# A tree that outlives any bound of the test unless it is stopped.
LONG = 2000

CASES = {
    "server: ^Z during the build, then fg": Case(
        ["server"], ("tree", "suspend", "fg"), None, BUILT,
        build={"FAKE_BEATS": BEATS}, app="app", checks=("beats complete", "app started")),
    "bundle: ^Z during the build, then fg": Case(
        ["bundle"], ("tree", "suspend", "fg"), 0, BUNDLE_DONE,
        build={"FAKE_BEATS": BEATS}, checks=("beats complete", "archive", "no staging")),
    "routes: ^Z during the step, then fg": Case(
        ["routes"], ("tree", "suspend", "fg"), 0, b"GET /iguanas\n",
        build={"FAKE_BEATS": BEATS, "FAKE_SAY": "GET /iguanas"}, checks=("beats complete",)),
    "bundle: ^\\ during the build": Case(
        ["bundle"], ("tree", "quit"), -signal.SIGQUIT, COMPILING,
        build={"FAKE_BEATS": LONG}, checks=("no staging",)),
    "server: ^Z during the build, then kill %1": Case(
        ["server"], ("tree", "suspend", "kill job"), -signal.SIGTERM, LAUNCH,
        build={"FAKE_BEATS": LONG}, checks=("ended promptly",)),
    # SIGKILL leaves the tool no say; the build's group, orphaned as the
    # tool dies, is continued with SIGHUP by the system, and nothing of it
    # stays stopped to hold a lock.
    "server: ^Z during the build, then kill -9 %1": Case(
        ["server"], ("tree", "suspend", "kill job hard"), -signal.SIGKILL, LAUNCH,
        build={"FAKE_BEATS": LONG}),
    "bundle: ^Z during the build, then SIGKILL to the tool alone": Case(
        ["bundle"], ("tree", "suspend", "kill the tool hard"), -signal.SIGKILL, COMPILING,
        build={"FAKE_BEATS": LONG}),
    "server: the build stopped from elsewhere, then SIGTERM": Case(
        ["server"], ("tree", "stop the build", "terminate the tool"), -signal.SIGTERM, LAUNCH,
        build={"FAKE_BEATS": LONG}, checks=("ended promptly",)),
    "server: a build step that reads the terminal": Case(
        ["server"], ("build fails",), None,
        LAUNCH + BUILD_LINE.encode() + FAILURE.encode() + b"\nError running command: " + BUILD_LINE[7:].encode()
        + b"\n\n[stdout]:\n\n\n\n[stderr]:\n\nno terminal\n\n" + BUILD_FAILED,
        build={"FAKE_TTY": "1"}, checks=("none stopped",)),
    "server: ^C while an application with its own shutdown runs": Case(
        ["server"], ("app", "interrupt"), -signal.SIGINT, BUILT,
        app="graceful", checks=("app finished",)),
    "server --reload=false: ^C while an application with its own shutdown runs": Case(
        ["server", "--reload=false"], ("app", "interrupt"), -signal.SIGINT,
        BUILT.replace(b"[reload:enabled]", b"[reload:disabled]"),
        app="graceful", checks=("app finished",)),
    "server: ^C twice while an application with its own shutdown runs": Case(
        ["server"], ("app", "interrupt", "shutting down", "interrupt"), -signal.SIGINT, BUILT,
        app="graceful", checks=("app cut short",)),
    "server --reload=false: ^\\ while an application with its own shutdown runs": Case(
        ["server", "--reload=false"], ("app", "quit"), -signal.SIGQUIT,
        BUILT.replace(b"[reload:enabled]", b"[reload:disabled]"),
        app="graceful", checks=("app finished",)),
}


class JobControl(harness.TempDirTest):
    def test_keys_typed_at_the_terminal(self):
        for label, case in CASES.items():
            with self.subTest(label):
                self.run_case(case)

    def run_case(self, case):
        work = tempfile.mkdtemp(dir=self.tmp)
        self.root = harness.make_project(os.path.join(work, "proj"))
        with open(os.path.join(self.root, "src", "main.zig"), "w") as f:
            f.write("pub fn main() void {}\n")
        bin_dir = os.path.join(work, "bin")
        harness.install_program(bin_dir, "zig", DOUBLE)
        self.pids_file = os.path.join(work, "tree.pids")
        self.beat_file = os.path.join(work, "beats")
        self.app_log = os.path.join(work, "app.log")
        extra = {"FAKE_PIDS": self.pids_file, "FAKE_BEAT": self.beat_file}
        extra.update({name: str(value) for name, value in case.build.items()})
        if case.app:
            text = (APP.format(version="v1", log=self.app_log) if case.app == "app"
                    else GRACEFUL.format(python=os.path.realpath(sys.executable), log=self.app_log))
            extra["FAKE_APP"] = harness.install_program(work, "app-source", text)
        self.sent_at = None
        self.job = TerminalJob(self, [harness.BIN, *case.args], self.root, harness.base_env([bin_dir], **extra))

        for step in case.steps:
            getattr(self, "step_" + step.replace(" ", "_"))()

        if case.ending is not None:
            status, self.ended_at = self.job.ending()
            self.assertEqual(status, case.ending, self.job.output())
            # The tool has ended with all it started.
            self.assertEqual(wait_gone(self.job.others()), [], "processes of the run outlived the tool")
        self.assertEqual(self.job.wait_output(case.terminal), case.terminal)
        for check in case.checks:
            getattr(self, "check_" + check.replace(" ", "_"))()

    # Steps.

    def tree(self):
        return read_pids(self.pids_file)

    def beats(self):
        try:
            with open(self.beat_file) as f:
                return sum(1 for _ in f)
        except FileNotFoundError:
            return 0

    def step_tree(self):
        """The build's whole tree stands and beats."""
        self.assertTrue(wait_until(lambda: len(self.tree()) >= TREE and self.beats() > 0, 60),
                        f"the build's tree did not start: {self.tree()}; terminal: {self.job.output()!r}")

    def step_suspend(self):
        """^Z: the tool reports itself stopped to the shell, and by then
        every process of its run (the tool, the build and all the build
        started) is stopped: the heartbeat stands still."""
        self.job.type(CTRL_Z)
        self.assertEqual(self.job.wait_event("stopped")[0], str(int(signal.SIGTSTP)))
        self.assert_all_stopped()
        before = self.beats()
        time.sleep(0.5)
        self.assertEqual(self.beats(), before, "the build's heartbeat went on in the stopped job")

    def assert_all_stopped(self):
        tree = self.tree()
        members = self.job.others()
        first = states(members)
        self.assertTrue(set(tree) <= set(members), f"the tree {tree} is not all there: {members}")

        # The tree stays; a short-lived member may have ended just before
        # the stop.
        self.assertTrue(wait_until(lambda: held(members, present=tree), 10),
                        f"processes of the job still run: {first} as it stopped, {states(members)} 10 s later")

    def step_build_fails(self):
        """Promptly: the step is not left waiting for the terminal."""
        self.assertTrue(wait_until(lambda: BUILD_FAILED in self.job.output(), 20),
                        f"no failed build within 20 s: {self.job.output()!r}; the run: {states(self.job.others())}")

    def step_fg(self):
        self.job.fg()

    def step_quit(self):
        self.job.type(CTRL_BACKSLASH)

    def step_kill_job(self):
        """What a shell's `kill %1` does to a stopped job."""
        os.killpg(self.job.tool, signal.SIGTERM)
        os.killpg(self.job.tool, signal.SIGCONT)
        self.sent_at = time.monotonic()

    def step_kill_job_hard(self):
        """A shell's `kill -9 %1`."""
        os.killpg(self.job.tool, signal.SIGKILL)

    def step_kill_the_tool_hard(self):
        """What a supervisor or the system's out-of-memory killer does."""
        os.kill(self.job.tool, signal.SIGKILL)

    def step_stop_the_build(self):
        """The build's group is stopped by another process, not by the
        tool: the tool knows nothing of it."""
        os.killpg(self.tree()[0], signal.SIGSTOP)
        build = [pid for pid in self.job.others() if pid != self.job.tool]
        self.assertTrue(wait_until(lambda: held(build, present=self.tree()), 10),
                        f"the build did not stop: {states(build)}")

    def step_terminate_the_tool(self):
        os.kill(self.job.tool, signal.SIGTERM)
        self.sent_at = time.monotonic()

    def step_app(self):
        self.assertTrue(wait_until(lambda: os.path.exists(self.app_log), 60),
                        f"the application did not start; terminal: {self.job.output()!r}")

    def step_interrupt(self):
        self.job.type(CTRL_C)

    def step_shutting_down(self):
        self.assertTrue(wait_until(lambda: "shutting-down" in self.app_text(), 30),
                        f"the application did not begin its shutdown: {self.app_text()!r}")

    # Checks.

    def check_beats_complete(self):
        """The build ran its whole course after fg: the tree had to end for
        the command to go on."""
        self.assertTrue(wait_until(lambda: self.beats() == BEATS, 60), f"{self.beats()} beats of {BEATS}")

    def check_app_started(self):
        self.assertTrue(wait_until(lambda: os.path.exists(self.app_log), 30), "the application did not start")
        with open(self.app_log) as f:
            self.assertRegex(f.read(), r"^start \d+ v1 ")

    def check_archive(self):
        with tarfile.open(os.path.join(self.root, "bundle.tar.gz"), "r:gz") as tar:
            self.assertEqual(tar.extractfile("app/server").read(), b"app\n")

    def check_no_staging(self):
        self.assertFalse(os.path.lexists(os.path.join(self.root, ".bundle")), "the staging directory is left")

    def check_ended_promptly(self):
        # The build's group gets SIGCONT right after SIGTERM: it does not sit
        # out the 10 s grace stopped.
        self.assertLess(self.ended_at - self.sent_at, 6.0)

    def check_none_stopped(self):
        """The step failed at once: nothing of the run sits stopped on the
        terminal, and the server goes on waiting for a change."""
        members = self.job.others()
        self.assertEqual([pid for pid in members if state(pid) == "T"], [], states(members))
        self.assertIn(self.job.tool, members)
        self.assertIsNone(self.job.event("exited") or self.job.event("signaled"))

    def app_text(self):
        try:
            with open(self.app_log) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def check_app_cut_short(self):
        """A second stop kills the application at once, in its shutdown.
        The second ^C reaches it too and may begin its shutdown again."""
        words = [line.split()[0] for line in self.app_text().splitlines()]
        self.assertEqual(words[:2], ["start", "shutting-down"])
        self.assertNotIn("last", words)

    def check_app_finished(self):
        """The application had its shutdown, and the tool waited for it."""
        with open(self.app_log) as f:
            lines = [line.split() for line in f]
        self.assertEqual([words[0] for words in lines], ["start", "shutting-down", "last"])
        self.assertGreater(self.ended_at, float(lines[-1][2]), "the tool ended before its application")


class SuspendedAtAnyMoment(harness.TempDirTest):
    """A job that runs `pelmox routes` over and over is suspended and
    continued at random moments, some of which fall while the tool starts
    the step. Every time, the whole job stops, and one SIGCONT to the job
    (what `fg` sends) continues all of it: no process of it is left
    stopped, waiting for a second `fg`."""

    CYCLES = 300

    def test_one_continue_undoes_each_suspension(self):
        root = self.make_project("proj")
        bin_dir = self.mkdirs("bin")
        harness.install_program(bin_dir, "zig", "#!/bin/sh\nexit 0\n")
        # No leak check as the tool ends: the sanitizer's checker is a task
        # of the tool's that blocks every signal, which no ^Z could stop.
        job = TerminalJob(self, ["/bin/sh", "-c", 'while :; do "$0" routes; done', harness.BIN], root,
                          harness.untraced_env(harness.base_env([bin_dir])))
        rng = random.Random(18)
        for cycle in range(self.CYCLES):
            time.sleep(rng.uniform(0, 0.01))
            os.killpg(job.tool, signal.SIGTSTP)
            self.assertTrue(wait_until(lambda: held(job.others()), 10),
                            f"cycle {cycle}: the job did not stop: {states(job.others())}")
            os.killpg(job.tool, signal.SIGCONT)
            self.assertTrue(wait_until(lambda: "T" not in states(job.others()).values(), 10),
                            f"cycle {cycle}: stopped after the job was continued: {states(job.others())}")


if __name__ == "__main__":
    unittest.main()
