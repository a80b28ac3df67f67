"""Shared pieces of the black-box tests: they run the built `pelmox` binary
in temporary directories and look only at what a user can see (bytes on the
two output streams, the exit status, files on disk, the programs it starts).

Standard library only. Every test module does `import harness`; CTest runs
the modules from this directory with `PELMOX_BIN` set to the built binary and
`PELMOX_SANITIZE` set to 1 in a sanitizer build.

Running the tool
----------------
`BIN`
    Absolute path of the binary under test (from `PELMOX_BIN`).

`run(args, cwd, env=None, stdin=None, stderr_target=PIPE, timeout=60,
     wrapper=(), binary=None)` -> `Result`
    Runs `BIN` with `args` (a list of words) in `cwd`. `env` is the complete
    environment (default: `base_env()`); `stdin` is bytes to feed (default:
    the null device). `stderr_target` is one of
        `PIPE`         captured into `Result.stderr`;
        `CLOSED`       file descriptor 2 closed in the tool;
        `BROKEN_PIPE`  a pipe whose reading end is already closed, so every
                       write fails with EPIPE.
    `wrapper` is a list of words put before the binary, for example
    `unprivileged_wrapper()`; `binary` replaces `BIN` (see
    `TempDirTest.accessible_binary`). Returns
    `Result(status, stdout, stderr, pid, leftover)`; `status` is negative when
    a signal ended the process (subprocess style), `pid` is the process id of
    what was started.
    The run is the leader of a new session (the wrappers above exec the tool
    or stay in that session with it), so it has no controlling terminal and
    a signal to the test runner's process group does not reach it. Once it
    has ended, or on its time-out, whatever is left of the run is killed
    (`end_session`), so no process of one run keeps holding a stream that a
    later test reads; `leftover` lists the pids that were still running
    then.

    A program of a run may leave its session (`setsid`), so a run is more
    than its session: every process of it carries the mark
    `PELMOX_TEST_RUN=<token>` in the environment it was started with, which
    the tool hands on.

`start_run(argv, cwd, env, **popen_args)` -> Popen
    Starts a run as above: the leader of a new session, `env` with the
    run's mark. `run`, `SteppedRun` and `projectcase.Background` start
    theirs through it.
`pids()` -> list of pids; `children(pid)` -> list of pids;
`stat_fields(pid)` -> list of texts
    Every process there is now; the fields of a process's /proc/PID/stat
    after its command name (state, ppid, pgrp, session, ...), None once it
    is gone.
`session_members(sid, zombies=True)` -> list of pids
    The processes of session `sid` (for a run, its `pid`) that still exist;
    with `zombies=False`, only those that have not ended yet.
`run_members(sid)` -> list of pids
    The processes of the run that leads session `sid` that have not ended:
    those of its session and those that carry its mark, whatever session
    they are in.
`end_session(sid, bound=10)` -> list of pids
    Kills (SIGKILL) every process of the run that leads session `sid` (see
    `run_members`; for a session that no run started, its processes) that
    has not ended, again until none is left (a process may start another
    while it is being killed); gives the pids it found running at first. An
    AssertionError names what still runs after `bound` seconds. Zombies are
    left alone: they have ended already and only their parent can reap them.

`base_env(path_dirs=(), **extra)` -> dict
    A small, predictable environment: `PATH` (the directories `path_dirs`
    first, then /usr/local/bin, /usr/bin and /bin), `HOME`, `LANG=C.UTF-8`, the
    sanitizer settings when they are set, plus `extra`. A value of `None`
    in `extra` removes that variable. `TempDirTest.env(**extra)` is the same
    with the test's fake bin directory first.

Temporary directories
---------------------
`TempDirTest(unittest.TestCase)`
    `self.tmp`: a fresh directory (real path, no symbolic links) removed after
    the test, also when files in it were made unreadable. Helpers:
    `self.path(*parts)`, `self.mkdirs(*parts)`, `self.write(relpath, text,
    mode=None)`, `self.make_project(*parts)` and
    `self.fake_zig(outcome=None)` (see below; installed in `self.tmp/bin`,
    and each call starts a fresh log).
    `self.accessible_binary()` copies `BIN` into the temporary directory,
    where an unprivileged user can run it wherever the build tree lies.
    `self.run_tool(args, cwd=None, **kw)` is `run` with `cwd` defaulting to
    `self.tmp` and `env` to `base_env()` built with this test's fake bin
    directory first on `PATH`.
    Compare output as exact bytes: `assertEqual(result.stderr, b"...")`.

`make_project(root)` -> root
    Creates the smallest tree that the project-root search accepts:
    `build.zig` and the directory `src/app/views`.

The fake build tool
-------------------
`FakeZig(bin_dir, log_path, script_path)`: an executable `zig` in `bin_dir`
(a Python script whose interpreter is the absolute path of this Python, so it
also runs where `PATH` is unset). On every invocation it appends one JSON
record, one line, to its log, and then plays an outcome from its script.
The paths of log and script are built into the fake; the environment
variables `PELMOX_FAKE_ZIG_LOG` and `PELMOX_FAKE_ZIG_SCRIPT` override them.

Record fields: `argv` (the arguments after the program name), `argv0` (the
path the fake was run as), `cwd` (the real path of its working directory),
`env` (the complete environment but for the run's mark), `pid`, `ppid`,
`stdin` / `stdout` / `stderr` (the kind of each standard stream: "null" for
/dev/null, "fifo", "file", "tty", "socket", "chr", "closed", ...), `n` (0 for
the first call).

Outcome (a JSON object; every field optional):
    `exit`      exit status (default 0)
    `stdout`, `stderr`
                a text written as it is, or a number of filler bytes
    `fill`      the filler byte, default "x"
    `order`     "stdout-first" (default), "stderr-first" or "interleaved"
                (chunks of 4096 bytes in turn), so a child can fill one pipe
                while the tool might be waiting on the other
    `files`     a list of {"path": relative to cwd, "content": text,
                "mode": integer such as 0o755}; parent directories are created,
                existing files are replaced
    `sleep`     seconds to sleep after writing, before ending
    `signal`    a signal name ("SIGKILL") or number: the fake kills itself
                with it, after the rest
The script is either one outcome for every call, or `{"outcomes": [...]}`:
the n-th call plays the n-th entry, the last entry repeating.

    zig = self.fake_zig({"exit": 3, "stdout": "routes\\n"})
    result = self.run_tool(["routes"], cwd=project)
    [call] = zig.calls()
    self.assertEqual(call["argv"], ["build", "pelmox:routes"])

`FakeZig.set_outcome(outcome)` rewrites the script; `FakeZig.calls()` reads
the log (a list of records); `FakeZig.path` is the fake's path.

`install_program(bin_dir, name, text)`: writes any other executable test
double (for example a POSIX shell script) and returns its path.

Privileges and streams
----------------------
`unprivileged_wrapper()` -> list of words
    As root, `setpriv` to `nobody`/`nogroup` without supplementary groups,
    so that permission bits count again; for an ordinary user, nothing.
`make_accessible(path, stop_at=None)`
    Lets the unprivileged user read and traverse `path` and its ancestors up
    to `stop_at` (default: the system's temporary directory); mode bits
    only. A fake build tool run by that user also needs its log writable.
`assert_denied_to_unprivileged(test, path)`
    Fails the test unless the unprivileged user really cannot enter `path`:
    a test of access denial must never pass on a machine where nothing is
    denied.
`can_bind_mount()`
    True when a private mount namespace with bind mounts can be made
    (`unshare --mount` as root); `bind_mount_wrapper(source, target)` gives
    the words that run a command with `source` mounted over `target`.

Faults
------
These need root (mounts, namespaces, tracing); `require_root(test)` skips a
test, saying so, only where the tests do not run as root.
`strace_wrapper(path, inject)` -> list of words
    Runs a command (and its children) under strace with one system call
    made to fail whenever it acts on `path` (an absolute real path):
    `inject` is strace's text, for example "close:error=EIO". Nothing of
    strace's own reaches the streams; the status is the command's.
`no_proc_wrapper()` -> list of words
    Runs a command in a mount namespace of its own with an empty /proc.
`untraced_env(env)` -> dict
    `env` with the sanitizers' leak check off: it cannot run under strace.
    The sanitizer runtime cannot run without /proc at all; tests that need
    a bare /proc skip in a sanitizer build, saying so.
`SmallDisk(test, directory, size)`
    A tmpfs of `size` bytes mounted over `directory` in a private mount
    namespace, which lives until the end of the test (and the mount with
    it). `wrapper(cwd)` gives the words that run a command in it with the
    working directory `cwd`; `path(*parts)` is where the test itself reaches
    `directory/parts` on the tmpfs. `fill(free_pages=0)` fills it with the
    file `.filler` until `free_pages` pages of 4096 bytes are left;
    `free()` removes that file again.
"""

import errno
import glob
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import uuid
from dataclasses import dataclass, field

BIN = os.environ.get("PELMOX_BIN", "")
SANITIZE = os.environ.get("PELMOX_SANITIZE", "0") not in ("", "0", "OFF", "FALSE", "false")

PIPE = "pipe"
CLOSED = "closed"
BROKEN_PIPE = "broken-pipe"

_SANITIZER_VARS = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")


def _require_binary():
    if not BIN:
        raise RuntimeError("PELMOX_BIN is not set: run the tests through ctest")
    if not os.access(BIN, os.X_OK):
        raise RuntimeError(f"PELMOX_BIN={BIN!r} is not an executable")


@dataclass
class Result:
    status: int
    stdout: bytes
    stderr: bytes
    pid: int
    leftover: list = field(default_factory=list)

    def __str__(self):
        return f"status {self.status}\nstdout {self.stdout!r}\nstderr {self.stderr!r}"


def base_env(path_dirs=(), **extra):
    env = {
        "PATH": os.pathsep.join(list(path_dirs) + ["/usr/local/bin", "/usr/bin", "/bin"]),
        "HOME": os.environ.get("HOME", "/root"),
        "LANG": "C.UTF-8",
    }
    for name in _SANITIZER_VARS:
        if name in os.environ:
            env[name] = os.environ[name]
    for name, value in extra.items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return env


def run(args, cwd, env=None, stdin=None, stderr_target=PIPE, timeout=60, wrapper=(), binary=None):
    _require_binary()
    if env is None:
        env = base_env()
    argv = list(wrapper) + [binary or BIN] + list(args)
    stderr_arg = subprocess.PIPE
    close_fds_in_child = None
    broken = None
    if stderr_target == BROKEN_PIPE:
        read_end, write_end = os.pipe()
        os.close(read_end)
        broken = write_end
        stderr_arg = write_end
    elif stderr_target == CLOSED:
        stderr_arg = subprocess.DEVNULL

        def close_fds_in_child():
            os.close(2)
    elif stderr_target != PIPE:
        raise ValueError(f"unknown stderr target {stderr_target!r}")
    try:
        proc = start_run(
            argv,
            cwd,
            env,
            stdin=subprocess.PIPE if stdin is not None else subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=stderr_arg,
            preexec_fn=close_fds_in_child,
        )
    finally:
        if broken is not None:
            os.close(broken)
    try:
        out, err = proc.communicate(stdin, timeout=timeout)
    except BaseException as e:
        # A time-out, or the test runner interrupted: nothing of this run may
        # outlive it, and the streams only close once every holder is gone.
        end_session(proc.pid)
        try:
            proc.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            pass
        if isinstance(e, subprocess.TimeoutExpired):
            raise AssertionError(f"{argv} did not end within {timeout} s") from None
        raise
    leftover = end_session(proc.pid)
    return Result(proc.returncode, out, err or b"", proc.pid, leftover)


RUN_MARK = "PELMOX_TEST_RUN"
# The mark of each run by the id of the session it leads.
_marks = {}


def start_run(argv, cwd, env, **popen_args):
    mark = uuid.uuid4().hex
    proc = subprocess.Popen(argv, cwd=cwd, env=dict(env, **{RUN_MARK: mark}), start_new_session=True,
                            **popen_args)
    _marks[proc.pid] = mark
    return proc


def stat_fields(pid):
    """The fields of /proc/PID/stat after the command name (state, ppid,
    pgrp, session, ...); None once the process is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()
    except (FileNotFoundError, ProcessLookupError):
        return None


def _in_session(pid, sid, zombies=True, fields=None):
    fields = fields or stat_fields(pid)
    return fields is not None and int(fields[3]) == sid and (zombies or fields[0] not in ("Z", "X"))


def _carries(pid, mark):
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            return (RUN_MARK + "=" + mark).encode() in f.read().split(b"\0")
    except OSError:
        return False


def _in_run(pid, sid):
    fields = stat_fields(pid)
    if fields is None or fields[0] in ("Z", "X"):
        return False
    if _in_session(pid, sid, fields=fields):
        return True
    mark = _marks.get(sid)
    return mark is not None and _carries(pid, mark)


def children(pid):
    """The processes whose parent is `pid`."""
    found = []
    for task in glob.glob(f"/proc/{pid}/task/*/children"):
        with open(task) as f:
            found += [int(p) for p in f.read().split()]
    return found


def pids():
    """Every process id there is now."""
    return [int(entry) for entry in os.listdir("/proc") if entry.isdigit()]


def session_members(sid, zombies=True):
    return [pid for pid in pids() if _in_session(pid, sid, zombies)]


def run_members(sid):
    return [pid for pid in pids() if _in_run(pid, sid)]


def _kill_in_run(pid, sid):
    # Through a descriptor of the process, checked to belong to the run
    # after it was opened: a pid that ended and was reused meanwhile by
    # another process is never signalled.
    try:
        fd = os.pidfd_open(pid)
    except ProcessLookupError:
        return
    try:
        if _in_run(pid, sid):
            signal.pidfd_send_signal(fd, signal.SIGKILL)
    except ProcessLookupError:
        pass
    finally:
        os.close(fd)


def end_session(sid, bound=10.0):
    found = run_members(sid)
    deadline = time.monotonic() + bound
    left = found
    while left:
        for pid in left:
            _kill_in_run(pid, sid)
        if time.monotonic() > deadline:
            raise AssertionError(f"processes of the run of session {sid} still run after SIGKILL: {left}")
        time.sleep(0.02)
        left = run_members(sid)
    return found


def make_project(root):
    os.makedirs(os.path.join(root, "src", "app", "views"), exist_ok=True)
    with open(os.path.join(root, "build.zig"), "w") as f:
        f.write("// pelmox test project\n")
    return root


def install_program(bin_dir, name, text):
    os.makedirs(bin_dir, exist_ok=True)
    path = os.path.join(bin_dir, name)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)
    return path


_FAKE_ZIG = r'''#!{python}
import fcntl, json, os, signal, stat, sys, time

LOG = os.environ.get("PELMOX_FAKE_ZIG_LOG", {log!r})
SCRIPT = os.environ.get("PELMOX_FAKE_ZIG_SCRIPT", {script!r})

def kind(fd):
    try:
        st = os.fstat(fd)
    except OSError:
        return "closed"
    try:
        null = os.stat("/dev/null")
        if (st.st_dev, st.st_ino) == (null.st_dev, null.st_ino):
            return "null"
    except OSError:
        pass
    if stat.S_ISFIFO(st.st_mode):
        return "fifo"
    if stat.S_ISREG(st.st_mode):
        return "file"
    if stat.S_ISSOCK(st.st_mode):
        return "socket"
    if stat.S_ISCHR(st.st_mode):
        return "tty" if os.isatty(fd) else "chr"
    return "other"

def environment():
    # The environment as it was handed to exec, before the interpreter's own
    # start-up could add to it.
    try:
        with open("/proc/self/environ", "rb") as f:
            raw = f.read()
    except OSError:
        return dict(os.environ)
    env = {{}}
    for item in raw.split(b"\0"):
        if item:
            name, _, value = item.partition(b"=")
            env[name.decode("utf-8", "surrogateescape")] = value.decode("utf-8", "surrogateescape")
    # The harness's own mark of the run, which the test did not ask for.
    env.pop({mark!r}, None)
    return env

def payload(what, fill):
    if what is None:
        return b""
    if isinstance(what, int):
        return fill * what
    return what.encode("utf-8", "surrogateescape")

def write_all(fd, data):
    view = memoryview(data)
    while view:
        try:
            n = os.write(fd, view)
        except BrokenPipeError:
            return
        view = view[n:]

with open(LOG, "a+") as log:
    fcntl.flock(log, fcntl.LOCK_EX)
    log.seek(0)
    n = sum(1 for line in log if line.strip())
    record = {{
        "n": n,
        "argv": sys.argv[1:],
        "argv0": sys.argv[0],
        "cwd": os.path.realpath(os.getcwd()),
        "env": environment(),
        "pid": os.getpid(),
        "ppid": os.getppid(),
        "stdin": kind(0),
        "stdout": kind(1),
        "stderr": kind(2),
    }}
    log.write(json.dumps(record) + "\n")
    log.flush()

try:
    with open(SCRIPT) as f:
        script = json.load(f)
except FileNotFoundError:
    script = {{}}
if "outcomes" in script:
    outcomes = script["outcomes"] or [{{}}]
    outcome = outcomes[min(n, len(outcomes) - 1)]
else:
    outcome = script

for entry in outcome.get("files", []):
    path = entry["path"]
    parent = os.path.dirname(path)
    if parent:
        os.makedirs(parent, exist_ok=True)
    with open(path, "wb") as f:
        f.write(entry.get("content", "").encode("utf-8", "surrogateescape"))
    if "mode" in entry:
        os.chmod(path, entry["mode"])

fill = outcome.get("fill", "x").encode()
out = payload(outcome.get("stdout"), fill)
err = payload(outcome.get("stderr"), fill)
order = outcome.get("order", "stdout-first")
if order == "interleaved":
    step = 4096
    for i in range(0, max(len(out), len(err)), step):
        write_all(1, out[i:i + step])
        write_all(2, err[i:i + step])
elif order == "stderr-first":
    write_all(2, err)
    write_all(1, out)
else:
    write_all(1, out)
    write_all(2, err)

if outcome.get("sleep"):
    time.sleep(outcome["sleep"])
sig = outcome.get("signal")
if sig is not None:
    number = getattr(signal, sig) if isinstance(sig, str) else int(sig)
    if number not in (signal.SIGKILL, signal.SIGSTOP):
        signal.signal(number, signal.SIG_DFL)
    os.kill(os.getpid(), number)
    time.sleep(5)
sys.exit(outcome.get("exit", 0))
'''


class FakeZig:
    def __init__(self, bin_dir, log_path, script_path, name="zig"):
        self.bin_dir = bin_dir
        self.log_path = log_path
        self.script_path = script_path
        self.path = install_program(
            bin_dir,
            name,
            _FAKE_ZIG.format(python=os.path.realpath(sys.executable), log=log_path, script=script_path,
                             mark=RUN_MARK),
        )

    def set_outcome(self, outcome):
        with open(self.script_path, "w") as f:
            json.dump(outcome or {}, f)
        return self

    def calls(self):
        try:
            with open(self.log_path) as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []


def _rmtree_forcibly(path):
    # Tests make directories unreadable on purpose; give them back first.
    for dirpath, dirnames, _ in os.walk(path):
        for name in dirnames:
            entry = os.path.join(dirpath, name)
            try:
                if not os.path.islink(entry):
                    os.chmod(entry, 0o755)
            except OSError:
                pass
    shutil.rmtree(path, ignore_errors=True)


def unprivileged_wrapper():
    if os.geteuid() != 0:
        return []
    return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"]


def make_accessible(path, stop_at=None):
    """Grants traversal (and reading) of `path` and its ancestors up to and
    including `stop_at` to everyone."""
    path = os.path.realpath(path)
    stop_at = os.path.realpath(stop_at) if stop_at else tempfile.gettempdir()
    while path == stop_at or path.startswith(stop_at.rstrip("/") + "/"):
        mode = stat.S_IMODE(os.stat(path).st_mode)
        os.chmod(path, mode | 0o055)
        if path == stop_at:
            break
        path = os.path.dirname(path)


def assert_denied_to_unprivileged(test, path):
    probe = subprocess.run(
        unprivileged_wrapper() + ["/bin/sh", "-c", 'cd "$1"', "sh", path],
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    test.assertNotEqual(probe.returncode, 0, f"{path} is not denied to the unprivileged user")


def can_bind_mount():
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        return False
    probe = subprocess.run(
        ["unshare", "--mount", "--propagation", "private", "mount", "--bind", "/", "/mnt"],
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    return probe.returncode == 0


def bind_mount_wrapper(source, target):
    # The mount lives only in the private namespace of this one command.
    return [
        "unshare", "--mount", "--propagation", "private",
        "/bin/sh", "-c", 'mount --bind "$1" "$2" && shift 2 && exec "$@"', "sh", source, target,
    ]


def require_root(test):
    if os.geteuid() != 0:
        test.skipTest("needs root (mounts, namespaces, tracing)")


def strace_wrapper(path, inject):
    if shutil.which("strace") is None:
        raise RuntimeError("strace is not installed: run scripts/setup.sh")
    call = inject.split(":", 1)[0]
    return ["strace", "-f", "-qq", "-o", "/dev/null", "-P", path, "-e", "trace=" + call,
            "-e", "inject=" + inject, "--"]


def no_proc_wrapper():
    return ["unshare", "--mount", "--propagation", "private",
            "/bin/sh", "-c", 'mount -t tmpfs none /proc && exec "$@"', "sh"]


def untraced_env(env):
    env = dict(env)
    for name in ("ASAN_OPTIONS", "LSAN_OPTIONS"):
        env[name] = env.get(name, "") + ":detect_leaks=0"
    return env


class SmallDisk:
    PAGE = 4096

    def __init__(self, test, directory, size=256 * 1024):
        require_root(test)
        self.directory = directory
        self.proc = subprocess.Popen(
            ["unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
             'mount -t tmpfs -o size="$1" tmpfs "$2" && echo mounted && exec sleep 86400', "sh",
             str(size), directory],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        test.addCleanup(self._close)
        if self.proc.stdout.readline() != b"mounted\n":
            raise AssertionError(f"could not mount a tmpfs over {directory}")

    def _close(self):
        self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()

    def wrapper(self, cwd):
        # Entered after the namespace: nsenter's --wd would keep a directory
        # of the old mount tree.
        return ["nsenter", "-t", str(self.proc.pid), "-m", "--",
                "/bin/sh", "-c", 'cd "$1" && shift && exec "$@"', "sh", cwd]

    def path(self, *parts):
        return f"/proc/{self.proc.pid}/root" + os.path.join(self.directory, *parts)

    def fill(self, free_pages=0):
        filler = self.path(".filler")
        with open(filler, "wb", buffering=0) as f:
            try:
                while True:
                    f.write(b"f" * self.PAGE)
            except OSError as e:
                if e.errno != errno.ENOSPC:
                    raise
        size = os.path.getsize(filler)
        if free_pages:
            os.truncate(filler, size - free_pages * self.PAGE)

    def free(self):
        os.remove(self.path(".filler"))


class TempDirTest(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        _require_binary()
        self.tmp = os.path.realpath(tempfile.mkdtemp(prefix="pelmox-test-"))
        self.addCleanup(_rmtree_forcibly, self.tmp)
        self.bin_dir = None

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    def mkdirs(self, *parts):
        p = self.path(*parts)
        os.makedirs(p, exist_ok=True)
        return p

    def write(self, relpath, text, mode=None):
        p = self.path(relpath)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "w") as f:
            f.write(text)
        if mode is not None:
            os.chmod(p, mode)
        return p

    def make_project(self, *parts):
        return make_project(self.mkdirs(*parts) if parts else self.tmp)

    def fake_zig(self, outcome=None):
        self.bin_dir = self.mkdirs("bin")
        log = self.path("zig-calls.jsonl")
        if os.path.exists(log):
            os.remove(log)
        zig = FakeZig(self.bin_dir, log, self.path("zig-script.json"))
        return zig.set_outcome(outcome)

    def accessible_binary(self):
        target = os.path.join(self.mkdirs("tool"), "pelmox")
        if not os.path.exists(target):
            shutil.copy(BIN, target)
            os.chmod(target, 0o755)
            make_accessible(os.path.dirname(target), stop_at=self.tmp)
        return target

    def env(self, **extra):
        dirs = [self.bin_dir] if self.bin_dir else []
        return base_env(dirs, **extra)

    def run_tool(self, args, cwd=None, env=None, **kw):
        return run(args, cwd or self.tmp, env=env if env is not None else self.env(), **kw)


class SteppedRun:
    """A run under a wrapper (strace, say) in a session of its own, so that a
    signal to its process group reaches nothing else, which the test steps
    into while it runs. Whatever of its session still runs when the test
    ends is killed."""

    def __init__(self, test, argv, cwd, env, preexec_fn=None):
        self.proc = start_run(argv, cwd, env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, preexec_fn=preexec_fn)
        test.addCleanup(self._end)

    def _end(self):
        if self.proc.poll() is None:
            end_session(self.proc.pid)
        self.proc.communicate()

    def wait_until(self, condition, limit=30):
        """True as soon as `condition()` holds; False when the run ended, or
        `limit` seconds passed, first."""
        deadline = time.monotonic() + limit
        while not condition():
            if self.proc.poll() is not None or time.monotonic() > deadline:
                return False
            time.sleep(0.01)
        return True

    def child(self):
        """The one process that the wrapper started (the tool)."""
        [pid] = children(self.proc.pid)
        return pid

    def open_files(self):
        """What the descriptors of the tool lead to."""
        return {os.readlink(fd) for fd in glob.glob("/proc/%d/fd/*" % self.child())}

    def finish(self):
        """(status, stdout, stderr) once the run has ended."""
        out, err = self.proc.communicate(timeout=60)
        return self.proc.returncode, out, err
