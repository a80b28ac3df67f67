"""Shared pieces of the black-box tests of `server` and `bundle`, on top of
the harness (harness.py) and its fake build tool.

- PELMOX: the binary under test (env PELMOX_BIN).
- APP: a shell application for the development server that logs its start
  and its stop (pid, version word) and runs until SIGTERM.
- STUBBORN: a Python application that ignores SIGTERM (it logs "term" and
  runs on).
- Background: the tool running in the background, in a session of its own
  (so a signal to its process group never reaches the test runner), its
  output collected as it comes, with waits for what it prints. `stop()`
  kills every process of that session, whatever process group it is in.
- session_members(sid, zombies=True): the processes left in a session
  (harness.session_members); run_members(sid): those left of the run that
  leads it, in whatever session (harness.run_members).
- ProjectCase: a harness.TempDirTest with a project in `proj` (build.zig,
  src/main.zig, src/app/views/) and the fake `zig` on PATH. `at(rel)` and
  `put(rel, text, mode)` work below the project root. `plan(outcomes)` sets
  the fake's outcomes, one per call (the last repeats), each as
    {"files": {path below the root: {"content": text, "mode": int}},
     "stdout": text or a count of filler bytes, "stderr": the same,
     "exit": status, "signal": name or number}.
  `zig_runs()` gives the fake's records; `app_build(version)` an outcome
  that installs APP and names it in .pelmox; `run_tool(*args, cwd, input,
  unprivileged)` and `start_tool(*args)` run the tool.
- Deep trees, whose paths are longer than the system accepts in one call:
  `make_deep(top, depth, files)`, `open_deep(top, depth)` and
  `remove_deep(path)` go one level at a time through open descriptors.
- `limits(stack=, nofile=)`: the words that run a command under those
  resource limits (prlimit), for a `wrapper`.
"""

import os
import resource
import signal
import stat
import subprocess
import sys
import threading
import time

import harness

PELMOX = harness.BIN

# An application for the development server: logs its start and its stop
# (with its pid and a version word) and runs until SIGTERM.
APP = '''#!/bin/sh
echo "start $$ {version} $(pwd) $0 $#" >> {log}
trap 'echo "stop $$ {version}" >> {log}; exit 0' TERM
while :; do sleep 0.05; done
'''

# An application that ignores SIGTERM: logs its start and each SIGTERM, and
# runs until it is killed. Python, so that nothing it started outlives it.
STUBBORN = '''#!{python}
import os, signal
def note(word):
    with open({log!r}, "a") as f:
        f.write(word + " " + str(os.getpid()) + " s\\n")
signal.signal(signal.SIGTERM, lambda *_: note("term"))
note("start")
while True:
    signal.pause()
'''

SUCCESS = " \u2705\n"
FAILURE = " \u274c\n"
BUILD_LINE = "[exec] zig build -Dpelmox_runner=true install --color on"


DEEP_NAME = "d"


def open_deep(top, depth, create=False):
    """A descriptor of the directory `depth` levels of DEEP_NAME below `top`
    (made when `create`); the caller closes it. One descriptor is open at a
    time, whatever the depth."""
    fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for _ in range(depth):
            if create:
                os.mkdir(DEEP_NAME, dir_fd=fd)
            below = os.open(DEEP_NAME, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW, dir_fd=fd)
            os.close(fd)
            fd = below
    except BaseException:
        os.close(fd)
        raise
    return fd


def make_deep(top, depth, files):
    """Makes `top` (when missing) and a chain of `depth` directories below
    it, and writes `files` ({name: bytes}) in the deepest one."""
    os.makedirs(top, exist_ok=True)
    fd = open_deep(top, depth, create=True)
    try:
        for name, data in files.items():
            out = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644, dir_fd=fd)
            try:
                os.write(out, data)
            finally:
                os.close(out)
    finally:
        os.close(fd)


def remove_deep(path):
    """Removes `path` with everything below it, at any depth: shutil.rmtree
    and os.walk recurse once per level and give up long before the tool
    does."""
    if not os.path.lexists(path):
        return
    if not os.path.isdir(path) or os.path.islink(path):
        os.unlink(path)
        return
    names = []
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW)
    try:
        while True:
            sub = None
            for name in os.listdir(fd):
                if stat.S_ISDIR(os.stat(name, dir_fd=fd, follow_symlinks=False).st_mode):
                    sub = name
                    break
                os.unlink(name, dir_fd=fd)
            if sub is not None:
                below = os.open(sub, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW, dir_fd=fd)
                os.close(fd)
                fd = below
                names.append(sub)
                continue
            if not names:
                break
            above = os.open("..", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = above
            os.rmdir(names.pop(), dir_fd=fd)
    finally:
        os.close(fd)
    os.rmdir(path)


def limits(stack=None, nofile=None):
    """The words that run a command with the given stack size (bytes) and
    descriptor limit (soft and hard)."""
    words = ["prlimit"]
    if stack is not None:
        words.append(f"--stack={stack}")
    if nofile is not None:
        words.append(f"--nofile={nofile}")
    return words + ["--"]


def descriptors(test, need):
    """`need`, as a descriptor limit for `limits`; the test is skipped when
    this user may not raise its hard limit that far (root may)."""
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if os.geteuid() != 0 and hard != resource.RLIM_INFINITY and hard < need:
        test.skipTest(f"needs {need} descriptors, the hard limit is {hard}")
    return need


def alive(pid):
    """Whether a process exists and is not a zombie."""
    fields = harness.stat_fields(pid)
    return fields is not None and fields[0] != "Z"


session_members = harness.session_members
run_members = harness.run_members


# Execs its arguments with the default action for the signals that end the
# tool, whatever the test runner was started with: a background job of a
# non-interactive shell, for one, ignores SIGINT.
_DEFAULT_ACTIONS = (
    "import os, signal, sys\n"
    "for s in (signal.SIGHUP, signal.SIGINT, signal.SIGTERM, signal.SIGQUIT): signal.signal(s, signal.SIG_DFL)\n"
    "os.execvp(sys.argv[1], sys.argv[1:])\n"
)


class Background:
    """The tool running in the background as the leader of a new session, its
    stderr collected as it comes."""

    def __init__(self, argv, cwd, env):
        argv = [sys.executable, "-c", _DEFAULT_ACTIONS, *argv]
        self.proc = harness.start_run(argv, cwd, env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE)
        self.err = bytearray()
        self.out = bytearray()
        self._threads = [threading.Thread(target=self._pump, args=(self.proc.stderr, self.err), daemon=True),
                         threading.Thread(target=self._pump, args=(self.proc.stdout, self.out), daemon=True)]
        for t in self._threads:
            t.start()

    @staticmethod
    def _pump(stream, buf):
        while True:
            chunk = stream.read1(65536)
            if not chunk:
                return
            buf.extend(chunk)

    def text(self):
        return self.err.decode()

    def wait_for(self, predicate, timeout=20.0, what="condition"):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if predicate():
                return
            time.sleep(0.05)
        raise AssertionError(f"timed out waiting for {what}; stderr so far:\n{self.text()}")

    def wait_text(self, needle, count=1, timeout=20.0):
        self.wait_for(lambda: self.text().count(needle) >= count, timeout, f"{needle!r} x{count}")

    def finish(self, timeout=20.0):
        """Waits for the tool to end by itself; returns its status."""
        status = self.proc.wait(timeout)
        self._close()
        return status

    def stop(self):
        """Kills the tool and everything of its run, in whatever session
        it runs."""
        harness.end_session(self.proc.pid)
        self.proc.wait(10)
        self._close()

    def _close(self):
        # An application still running holds the write ends; closing a
        # stream that a pump thread is reading would block on its lock.
        for t in self._threads:
            t.join(5)
        if not any(t.is_alive() for t in self._threads):
            self.proc.stdout.close()
            self.proc.stderr.close()


class ProjectCase(harness.TempDirTest):
    def setUp(self):
        super().setUp()
        self.root = self.make_project("proj")
        self.put("src/main.zig", "pub fn main() void {}\n")
        self.app_log = self.path("app.log")
        self.zig = self.fake_zig({})
        self._reachable_interpreter(self.zig.path)
        # The tool must not hand this on to the programs it starts.
        self.tool_env = self.env(ZIG_PROGRESS="3")
        self.running = []
        self.addCleanup(self._stop_all)

    def _stop_all(self):
        # Applications the tests started and left, e.g. after a failure,
        # first: they hold the tool's output streams open.
        for pid, _ in self.app_events("start"):
            if alive(pid):
                os.kill(pid, signal.SIGKILL)
        for bg in self.running:
            bg.stop()

    @staticmethod
    def _reachable_interpreter(script):
        # The fake names the interpreter that runs the tests, which may lie
        # below a home directory that the unprivileged user cannot enter;
        # the system's python3 serves every user.
        if not os.access("/usr/bin/python3", os.X_OK):
            return
        with open(script) as f:
            lines = f.read().split("\n", 1)
        with open(script, "w") as f:
            f.write("#!/usr/bin/python3\n" + lines[1])

    def at(self, rel):
        return os.path.join(self.root, rel)

    def put(self, rel, content, mode=0o644):
        p = self.at(rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "w") as f:
            f.write(content)
        os.chmod(p, mode)
        return p

    def install_tool(self, name, script):
        return harness.install_program(self.bin_dir, name, script)

    def plan(self, outcomes):
        def convert(outcome):
            out = {k: v for k, v in outcome.items() if k != "files"}
            out["files"] = [dict(spec, path=self.at(path)) for path, spec in outcome.get("files", {}).items()]
            return out
        self.zig.set_outcome({"outcomes": [convert(o) for o in outcomes]})

    def zig_runs(self):
        return self.zig.calls()

    def app_build(self, version, name="app", pelmox=None):
        """An outcome that installs the application and names it in .pelmox."""
        return {"files": {
            ".pelmox": {"content": (name if pelmox is None else pelmox) + "\n"},
            "zig-out/bin/" + name: {"content": APP.format(version=version, log=self.app_log), "mode": 0o755},
        }}

    def stubborn_build(self):
        """An outcome that installs STUBBORN as the application."""
        return {"files": {
            ".pelmox": {"content": "app\n"},
            "zig-out/bin/app": {"content": STUBBORN.format(python=os.path.realpath(sys.executable),
                                                           log=self.app_log), "mode": 0o755},
        }}

    def app_events(self, kind=None):
        """(pid, rest) for each line of the application log."""
        if not os.path.exists(self.app_log):
            return []
        out = []
        with open(self.app_log) as f:
            for line in f:
                words = line.split(" ", 2)
                if kind is None or words[0] == kind:
                    out.append((int(words[1]), words[2].strip() if len(words) > 2 else ""))
        return out

    def wait_events(self, kind, count, timeout=20):
        """Waits until the application log holds `count` lines of `kind`."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if len(self.app_events(kind)) >= count:
                return
            time.sleep(0.05)
        self.fail(f"timed out waiting for {count} {kind} events: {self.app_events()}")

    def touch_source(self, rel="src/main.zig"):
        """Raises a source file's modification time past any earlier one."""
        p = self.at(rel)
        if not os.path.exists(p):
            self.put(rel, "")
        t = time.time_ns() + 5 * 10**9
        os.utime(p, ns=(t, t))

    def run_tool(self, *args, cwd=None, input=None, unprivileged=False, timeout=30, wrapper=()):
        """Runs the tool to its end: (status, stdout bytes, stderr text).
        With `unprivileged`, as root the run drops to nobody, so that
        permission bits take effect; the temp tree is opened up for it, but
        for entries whose mode is 0, the ones a test locks. `wrapper` words
        (such as `limits(...)`) go before the tool."""
        wrapper, binary = list(wrapper), None
        if unprivileged:
            self._open_up()
            wrapper, binary = harness.unprivileged_wrapper() + wrapper, self.accessible_binary()
        result = harness.run(list(args), cwd or self.root, env=self.tool_env, stdin=input, timeout=timeout,
                             wrapper=wrapper, binary=binary)
        return result.status, result.stdout, result.stderr.decode()

    def _open_up(self):
        for top, dirs, files in os.walk(self.tmp):
            for p in [top] + [os.path.join(top, d) for d in dirs] + [os.path.join(top, f) for f in files]:
                mode = os.lstat(p).st_mode
                if not stat.S_ISLNK(mode) and stat.S_IMODE(mode) != 0:
                    os.chmod(p, stat.S_IMODE(mode) | (0o777 if stat.S_ISDIR(mode) else 0o666))

    def start_tool(self, *args, cwd=None, wrapper=()):
        bg = Background([*wrapper, PELMOX, *args], cwd or self.root, self.tool_env)
        self.running.append(bg)
        return bg
