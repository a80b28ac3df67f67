"""Shared pieces of the black-box tests of `server` and `bundle`.

- PELMOX: the binary under test (env PELMOX_BIN).
- FAKE_ZIG: a stand-in for the `zig` build tool. Each run appends one JSON
  line {"argv", "cwd", "env"} to $FAKE_ZIG_LOG and plays the next outcome of
  the JSON list in $FAKE_ZIG_PLAN (the last one repeats). An outcome may hold:
    "files":   {path: {"content": text, "mode": int}} written first (parent
               directories made), or {"dir": true} for a directory;
    "remove":  [paths] removed first (files or trees);
  Relative paths are taken below $FAKE_ZIG_ROOT, the project root.
    "stdout", "stderr": texts to write; "stdout_bytes", "stderr_bytes":
               counts of filler bytes to write;
    "exit":    the exit status (default 0); "signal": a signal to end with.
- ProjectCase: a unittest base class with a fresh project in a temp dir
  (build.zig, src/main.zig, src/app/views/), the fake on PATH, and methods to
  run the tool to completion or in the background.
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import harness

PELMOX = os.environ.get("PELMOX_BIN", "")

FAKE_ZIG = r'''#!/usr/bin/env python3
import json, os, shutil, signal, sys
entry = {"argv": sys.argv, "cwd": os.getcwd(), "env": dict(os.environ)}
log = os.environ["FAKE_ZIG_LOG"]
with open(log, "a") as f:
    f.write(json.dumps(entry) + "\n")
with open(os.environ["FAKE_ZIG_PLAN"]) as f:
    plan = json.load(f)
with open(log) as f:
    runs = sum(1 for _ in f)
step = plan[min(runs, len(plan)) - 1]
root = os.environ["FAKE_ZIG_ROOT"]
for path in step.get("remove", []):
    path = os.path.join(root, path)
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.remove(path)
for path, entry in step.get("files", {}).items():
    path = os.path.join(root, path)
    if entry.get("dir"):
        os.makedirs(path, exist_ok=True)
        continue
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if os.path.lexists(path):
        os.remove(path)
    with open(path, "w") as f:
        f.write(entry.get("content", ""))
    os.chmod(path, entry.get("mode", 0o644))
sys.stdout.write(step.get("stdout", "") + "o" * step.get("stdout_bytes", 0))
sys.stdout.flush()
sys.stderr.write(step.get("stderr", "") + "e" * step.get("stderr_bytes", 0))
sys.stderr.flush()
if "signal" in step:
    os.kill(os.getpid(), step["signal"])
sys.exit(step.get("exit", 0))
'''

# An application for the development server: logs its start and its stop
# (with its pid and a version word) and runs until SIGTERM.
APP = '''#!/bin/sh
echo "start $$ {version} $(pwd) $0 $#" >> {log}
trap 'echo "stop $$ {version}" >> {log}; exit 0' TERM
while :; do sleep 0.05; done
'''

SUCCESS = " \u2705\n"
FAILURE = " \u274c\n"
BUILD_LINE = "[exec] zig build -Dpelmox_runner=true install --color on"


def alive(pid):
    """Whether a process exists and is not a zombie."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


class Background:
    """The tool running in the background, its stderr collected as it comes."""

    def __init__(self, argv, cwd, env):
        self.proc = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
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
        if self.proc.poll() is None:
            self.proc.kill()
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


class ProjectCase(unittest.TestCase):
    def setUp(self):
        if not PELMOX:
            self.fail("PELMOX_BIN is not set")
        self.tmp = tempfile.mkdtemp(prefix="pelmox-bb-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        # Real paths: the tool reports and passes on resolved paths.
        self.tmp = os.path.realpath(self.tmp)
        self.root = os.path.join(self.tmp, "proj")
        self.bin = os.path.join(self.tmp, "bin")
        os.makedirs(os.path.join(self.root, "src", "app", "views"))
        os.makedirs(self.bin)
        self.write("build.zig", "// build\n")
        self.write("src/main.zig", "pub fn main() void {}\n")
        self.zig_log = os.path.join(self.tmp, "zig.log")
        self.plan_file = os.path.join(self.tmp, "plan.json")
        self.app_log = os.path.join(self.tmp, "app.log")
        self.install_tool("zig", FAKE_ZIG)
        self.plan([{}])
        self.env = dict(os.environ)
        self.env["PATH"] = self.bin + os.pathsep + self.env.get("PATH", "")
        self.env["FAKE_ZIG_LOG"] = self.zig_log
        self.env["FAKE_ZIG_PLAN"] = self.plan_file
        self.env["FAKE_ZIG_ROOT"] = self.root
        self.env["ZIG_PROGRESS"] = "3"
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

    def path(self, rel):
        return os.path.join(self.root, rel)

    def write(self, rel, content, mode=0o644):
        p = self.path(rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "w") as f:
            f.write(content)
        os.chmod(p, mode)
        return p

    def install_tool(self, name, script):
        p = os.path.join(self.bin, name)
        with open(p, "w") as f:
            f.write(script)
        os.chmod(p, 0o755)

    def plan(self, outcomes):
        with open(self.plan_file, "w") as f:
            json.dump(outcomes, f)

    def zig_runs(self):
        if not os.path.exists(self.zig_log):
            return []
        with open(self.zig_log) as f:
            return [json.loads(line) for line in f]

    def app_build(self, version, name="app", pelmox=None):
        """An outcome that installs the application and names it in .pelmox."""
        return {"files": {
            ".pelmox": {"content": (name if pelmox is None else pelmox) + "\n"},
            "zig-out/bin/" + name: {"content": APP.format(version=version, log=self.app_log),
                                               "mode": 0o755},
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

    def touch_source(self, rel="src/main.zig"):
        """Raises a source file's modification time past any earlier one."""
        p = self.path(rel)
        if not os.path.exists(p):
            self.write(rel, "")
        t = time.time_ns() + 5 * 10**9
        os.utime(p, ns=(t, t))

    def run_tool(self, *args, cwd=None, env=None, timeout=30, input=None, unprivileged=False):
        """Runs the tool to its end: (status, stdout bytes, stderr text).
        With `unprivileged`, as root the run drops to nobody, so that
        permission bits take effect; the temp tree is opened up for it, but
        for entries whose mode is 0, the ones a test locks."""
        argv = [PELMOX, *args]
        if unprivileged and os.geteuid() == 0:
            for top, dirs, files in os.walk(self.tmp):
                for name in [top] + [os.path.join(top, d) for d in dirs]:
                    mode = os.lstat(name).st_mode & 0o7777
                    if mode != 0:
                        os.chmod(name, mode | 0o777)
                for f in files:
                    p = os.path.join(top, f)
                    mode = os.lstat(p).st_mode & 0o7777
                    if not os.path.islink(p) and mode != 0:
                        os.chmod(p, mode | 0o666)
            # The build tree may lie where nobody cannot reach it.
            tool = os.path.join(self.tmp, "tool", "pelmox")
            if not os.path.exists(tool):
                os.makedirs(os.path.dirname(tool))
                shutil.copy(PELMOX, tool)
                os.chmod(os.path.dirname(tool), 0o755)
                os.chmod(tool, 0o755)
            argv = harness.unprivileged_wrapper() + [tool, *args]
        proc = subprocess.run(argv, cwd=cwd or self.root, env=env or self.env, input=input,
                              stdin=None if input is not None else subprocess.DEVNULL,
                              capture_output=True, timeout=timeout)
        return proc.returncode, proc.stdout, proc.stderr.decode()

    def start_tool(self, *args, cwd=None, env=None):
        bg = Background([PELMOX, *args], cwd or self.root, env or self.env)
        self.running.append(bg)
        return bg
