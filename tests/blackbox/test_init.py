"""`init` end to end: the lookup against a local HTTPS server (through the
lookup driver), the template written to disk, the prompts, and `zig fetch`
played by a fake `zig`."""

import os
import pwd
import signal
import stat
import struct
import subprocess
import sys
import zlib

import harness
from lookup_support import (BRANCH_PATH, DEMO, DRIVER_BIN, FAIL, OK, PREFIX, SOURCE_ROOT, LookupTest, Response)

ARCHIVE = PREFIX + "abc.tar.gz"

# Written path, file in demo/.
TEMPLATE = [
    ("build.zig", "build.zig"),
    ("src/main.zig", "src/main.zig"),
    ("src/app/middleware/DemoMiddleware.zig", "src/app/middleware/DemoMiddleware.zig"),
    ("src/app/views/root.zig", "src/app/views/init.zig"),
    ("src/app/views/root/index.vesk", "src/app/views/init/index.vesk"),
    ("src/app/views/root/_content.vesk", "src/app/views/init/_content.vesk"),
    ("public/pelmox.png", "public/pelmox.png"),
    ("public/vesk.png", "public/vesk.png"),
    ("public/favicon.ico", "public/favicon.ico"),
    ("public/styles.css", "public/styles.css"),
    (".gitignore", ".gitignore"),
]

HELP = (
    "Usage: pelmox init [--path PATH]\n\n"
    "Initializes a new Pelmox project in the current directory or attempts to\n"
    "create a new directory specified by PATH\n\n"
    "Creates build.zig, build.zig.zon, src/main.zig, and an example view with a template.\n\n"
    "Run `zig build run` to launch a development server when complete.\n\n"
    "Options:\n"
    "  -p, --path   Set the output path relative to the current directory (default: current directory)\n"
)


# Line counts of the text files as written.
LINES = {
    "build.zig": 53, "src/main.zig": 197, "src/app/middleware/DemoMiddleware.zig": 79,
    "src/app/views/root.zig": 42, "src/app/views/root/index.vesk": 22, "src/app/views/root/_content.vesk": 18,
    "public/styles.css": 10, ".gitignore": 5,
}


def png_shape(data):
    """Width, height, bit depth, colour type and interlace of a PNG whose
    chunks all carry good checksums."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, kinds = 8, []
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        assert zlib.crc32(kind + body) & 0xFFFFFFFF == crc, kind
        kinds.append(kind)
        pos += 12 + length
    assert kinds[0] == b"IHDR" and kinds[-1] == b"IEND" and b"IDAT" in kinds
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", data[16:29])
    return width, height, depth, colour, interlace


def ico_images(data):
    """(size, bits per pixel) of each image of an ICO, read from the
    directory and checked against the bitmap header it points at."""
    _, kind, count = struct.unpack("<HHH", data[:6])
    assert kind == 1
    images = []
    for i in range(count):
        w, h, _, _, _, bpp, length, offset = struct.unpack("<BBBBHHII", data[6 + 16 * i:22 + 16 * i])
        header, dib_w, dib_h, _, dib_bpp = struct.unpack("<IiiHH", data[offset:offset + 16])
        assert header == 40 and dib_w == (w or 256) and dib_h == 2 * (h or 256) and dib_bpp == bpp
        assert offset + length <= len(data)
        images.append((w or 256, bpp))
    return images


def read(path):
    with open(path, "rb") as f:
        return f.read()


def created_lines():
    return "".join("[create] %s%s" % (written, OK) for written, _ in TEMPLATE)


def completion(real):
    return ("\nSetup complete! \u2708\ufe0f \U0001f98e\n\nLaunch your new application:\n\n"
            "    $ cd %s\n\n    $ zig build run\n\nAnd then browse to http://localhost:8080/\n\n" % real)


def success_output(real):
    return ("Creating new project in %s\n\n" % real + created_lines()
            + "[exec] zig fetch --save %s%s" % (ARCHIVE, OK) + completion(real))


class InitTest(LookupTest):
    def init(self, *args, stdin=b"", cwd=None, env=None):
        return self.run_driver(["init", *args], stdin=stdin, env=env, cwd=cwd)

    def assertProject(self, real, name):
        """All eleven files, as stored but for the two replacements."""
        for written, stored in TEMPLATE:
            expected = read(os.path.join(DEMO, stored))
            if written == "build.zig":
                expected = expected.replace(b"pelmox-demo", name.encode())
            if written.endswith("index.vesk"):
                expected = expected.replace(b"init/", b"root/")
            self.assertEqual(read(os.path.join(real, written)), expected, written)

    def assertFetchedIn(self, real):
        self.assertEqual(self.fetches(), [(["fetch", "--save", ARCHIVE], real)])

    def test_named_directory_is_created_and_filled(self):
        run = self.init("shop")
        real = os.path.join(self.work, "shop")
        self.assertEqual((run.status, run.err, run.stdout), (0, success_output(real), b""))
        self.assertProject(real, "shop")
        self.assertFetchedIn(real)
        build = read(os.path.join(real, "build.zig")).decode()
        self.assertIn('        .name = "shop",\n', build)
        index = read(os.path.join(real, "src/app/views/root/index.vesk")).decode()
        self.assertNotIn("init/", index)
        self.assertEqual(index.count("root/"), 2)
        self.assertIn("initial-scale", index)

    def test_written_files_have_their_shapes(self):
        self.assertEqual(self.init("shape").status, 0)
        real = os.path.join(self.work, "shape")
        for written, count in LINES.items():
            text = read(os.path.join(real, written)).decode("utf-8")
            self.assertTrue(text.endswith("\n"), written)
            self.assertEqual(text.count("\n"), count, written)
        self.assertEqual(png_shape(read(os.path.join(real, "public/pelmox.png"))), (399, 120, 8, 6, 0))
        self.assertEqual(png_shape(read(os.path.join(real, "public/vesk.png"))), (274, 77, 8, 6, 0))
        self.assertEqual(ico_images(read(os.path.join(real, "public/favicon.ico"))), [(16, 32), (32, 32), (48, 32)])
        # The stored images are what the drawing script makes.
        script = os.path.join(SOURCE_ROOT, "scripts", "make-images.py")
        done = subprocess.run([sys.executable, script, "--check"], capture_output=True, text=True)
        self.assertEqual((done.returncode, done.stderr), (0, ""))

    def test_install_path_forms_and_the_project_name(self):
        os.makedirs(os.path.join(self.work, "here", "sub"))
        os.symlink(os.path.join(self.work, "target"), os.path.join(self.work, "link"))
        os.makedirs(os.path.join(self.work, "target"))
        cases = [
            # argument, directory run in, real install path, project name
            ("apps/deep/shop", self.work, os.path.join(self.work, "apps/deep/shop"), "shop"),
            ("slashed/", self.work, os.path.join(self.work, "slashed"), "slashed"),
            (".", os.path.join(self.work, "here"), os.path.join(self.work, "here"), "here"),
            ("sub/..", os.path.join(self.work, "here"), os.path.join(self.work, "here"), "here"),
            ("link", self.work, os.path.join(self.work, "target"), "link"),
            (os.path.join(self.work, "absolute"), "/", os.path.join(self.work, "absolute"), "absolute"),
        ]
        for argument, cwd, real, name in cases:
            with self.subTest(argument=argument):
                self.zig = self.fake_zig()
                run = self.init(argument, cwd=cwd)
                self.assertEqual((run.status, run.err), (0, success_output(real)))
                self.assertProject(real, name)
                self.assertFetchedIn(real)

    def test_existing_directory_keeps_other_files_and_gets_the_template(self):
        real = os.path.join(self.work, "old")
        os.makedirs(os.path.join(real, "src"))
        for name, text in [("build.zig", "old build"), ("src/main.zig", "old main"), (".gitignore", "x" * 5000),
                           ("README.md", "mine"), ("src/other.zig", "mine too")]:
            with open(os.path.join(real, name), "w") as f:
                f.write(text)
        run = self.init("old")
        self.assertEqual((run.status, run.err), (0, success_output(real)))
        self.assertProject(real, "old")
        self.assertEqual(read(os.path.join(real, "README.md")), b"mine")
        self.assertEqual(read(os.path.join(real, "src/other.zig")), b"mine too")

    def test_asked_mode_takes_the_answers_from_standard_input(self):
        cwd = os.path.join(self.work, "home")
        os.makedirs(cwd)
        name_prompt = 'Project name [default: "home"]: '
        cases = [
            # stdin, real install path, project name, second prompt's default
            (b"shop\n\n", os.path.join(cwd, "shop"), "shop", cwd + "/shop"),
            (b"\n\n", cwd, "home", cwd),
            (b" \t\n   \n", cwd, "home", cwd),
            (b"", cwd, "home", cwd),
            (b"  my shop  \r\nelsewhere/x", os.path.join(cwd, "elsewhere/x"), "my shop", cwd + "/my shop"),
            (b"home\n", cwd, "home", cwd),
        ]
        for stdin, real, name, default in cases:
            with self.subTest(stdin=stdin):
                run = self.init(stdin=stdin, cwd=cwd)
                prompts = name_prompt + 'Install path [default: "%s"]: ' % default
                self.assertEqual((run.status, run.err), (0, prompts + success_output(real)))
                self.assertProject(real, name)

    def test_path_option_is_not_read(self):
        cwd = os.path.join(self.work, "opt")
        os.makedirs(cwd)
        run = self.init("--path", "elsewhere", stdin=b"\n\n", cwd=cwd)
        self.assertEqual(run.status, 0)
        self.assertTrue(run.err.startswith('Project name [default: "opt"]: Install path [default: "%s"]: ' % cwd))
        self.assertFalse(os.path.exists(os.path.join(cwd, "elsewhere")))
        self.assertEqual(self.init("-p", "elsewhere", "shop", cwd=cwd).status, 0)
        self.assertProject(os.path.join(cwd, "shop"), "shop")
        self.assertFalse(os.path.exists(os.path.join(cwd, "elsewhere")))

    def test_answer_length_bound(self):
        cwd = os.path.join(self.work, "long")
        os.makedirs(cwd)
        # Slashes keep each directory name within the file system's bound.
        name = ("n" * 99 + "/") * 10 + "n" * 23
        self.assertEqual(len(name), 1023)
        run = self.init(stdin=name.encode() + b"\n\n", cwd=cwd)
        self.assertEqual(run.status, 0, run.err)
        self.assertIn('.name = "%s",' % name, read(os.path.join(cwd, name, "build.zig")).decode())
        for stdin in (b"n" * 1024 + b"\n", b"n" * 1024, b"n" * 5000):
            with self.subTest(length=len(stdin)):
                run = self.init(stdin=stdin, cwd=cwd)
                self.assertEqual((run.status, run.err), (1, 'Project name [default: "long"]: error: StreamTooLong\n'))

    def test_install_path_with_a_nul_byte_is_refused_before_anything_is_created(self):
        cwd = self.mkdirs("work", "nul")
        name_prompt = 'Project name [default: "nul"]: '
        cases = [
            # standard input, the second prompt's default
            (b"\nx\0/../../elsewhere\n", cwd),
            (b"x\0/../../elsewhere\n\n", cwd + "/x\0/../../elsewhere"),
        ]
        for stdin, default in cases:
            with self.subTest(stdin=stdin):
                run = self.init(stdin=stdin, cwd=cwd)
                prompts = name_prompt + 'Install path [default: "%s"]: ' % default
                self.assertEqual((run.status, run.err), (1, prompts + "error: BadPathName\n"))
                self.assertEqual(os.listdir(cwd), [])
                self.assertEqual(os.listdir(self.work), ["nul"])
                self.assertEqual(self.fetches(), [])

    def test_failed_read_of_standard_input_is_named(self):
        cwd = os.path.join(self.work, "stdin")
        os.makedirs(cwd)
        cases = [
            # how standard input is opened, error name
            ("0>%s" % os.path.join(self.tmp, "written"), "NotOpenForReading"),
            ("0<%s" % self.tmp, "IsDir"),
        ]
        for redirect, name in cases:
            with self.subTest(redirect=redirect):
                run = self.run_driver(["init"], cwd=cwd, wrapper=["sh", "-c", 'exec "$@" ' + redirect, "sh"])
                self.assertEqual((run.status, run.err), (1, 'Project name [default: "stdin"]: error: %s\n' % name))
        self.assertEqual(os.listdir(cwd), [])

    def test_help_comes_after_the_lookup_and_writes_nothing(self):
        run = self.init("shop", "--help")
        self.assertEqual((run.status, run.err, run.stdout), (0, HELP, b""))
        self.assertEqual([r["path"] for r in self.server.requests], [BRANCH_PATH])
        self.assertEqual(os.listdir(self.work), [])
        self.assertEqual(self.fetches(), [])

    def test_positional_check_comes_before_everything(self):
        for args in (["a", "b", "c"], ["a", "b", "--help"]):
            with self.subTest(args=args):
                run = self.init(*args)
                self.assertEqual((run.status, run.err), (1, "Unexpected positional argument: b\n"))
        self.assertEqual(self.server.requests, [])
        self.assertEqual(os.listdir(self.work), [])

    def test_failed_lookup_writes_nothing(self):
        self.server.routes["/gone"] = Response(404, "Not Found")
        url = self.server.url("/gone")
        run = self.run_driver(["init", "shop"], url=url)
        self.assertEqual((run.status, run.err), (1, "Error fetching from GitHub: %s\n" % url))
        self.assertEqual(os.listdir(self.work), [])

    def test_record_followed_by_a_nul_byte_is_refused_before_anything_is_written(self):
        self.server.routes["/nul"] = Response(200, b'{"commit":{"sha":"a"}}\0junk')
        run = self.run_driver(["init", "shop"], url=self.server.url("/nul"))
        self.assertEqual((run.status, run.err), (1, "error: SyntaxError\n"))
        self.assertEqual(os.listdir(self.work), [])
        self.assertEqual(self.fetches(), [])

    def test_failed_fetch_leaves_all_eleven_files(self):
        self.zig.set_outcome({"exit": 3, "stdout": "out\n", "stderr": "no network\n"})
        run = self.init("shop")
        real = os.path.join(self.work, "shop")
        expected = ("Creating new project in %s\n\n" % real + created_lines()
                    + "[exec] zig fetch --save %s%s" % (ARCHIVE, FAIL)
                    + "\nError running command: zig fetch --save %s\n\n[stdout]:\n\nout\n\n\n[stderr]:\n\nno network\n\n"
                    % ARCHIVE)
        self.assertEqual((run.status, run.err), (1, expected))
        self.assertProject(real, "shop")

    def test_missing_zig_leaves_all_eleven_files(self):
        run = self.init("shop", env=self.env(PATH=self.mkdirs("empty")))
        real = os.path.join(self.work, "shop")
        self.assertEqual((run.status, run.err),
                         (1, "Creating new project in %s\n\n" % real + created_lines() + "error: FileNotFound\n"))
        self.assertProject(real, "shop")

    def test_template_write_failure_ends_with_the_marker(self):
        real = os.path.join(self.work, "blocked")
        os.makedirs(real)
        with open(os.path.join(real, "public"), "w") as f:
            f.write("a file where a directory belongs")
        run = self.init("blocked")
        lines = "".join("[create] %s%s" % (w, OK) for w, _ in TEMPLATE[:6])
        self.assertEqual((run.status, run.err), (1, "Creating new project in %s\n\n" % real + lines
                                                 + "[create] public/pelmox.png" + FAIL + "error: NotDir\n"))
        self.assertEqual(self.fetches(), [])

    def test_install_path_that_is_a_file(self):
        with open(os.path.join(self.work, "plain"), "w") as f:
            f.write("x")
        run = self.init("plain")
        self.assertEqual((run.status, run.err), (1, "error: NotDir\n"))


class InitFaultTest(LookupTest):
    """Writing the template under faults: a file of the user's is replaced
    whole or not at all, and no temporary file stays behind."""

    assertProject = InitTest.assertProject

    USER_MAIN = b"// the user's own code\n" + b"x" * (4096 - 24)

    def user_project(self, at):
        """An install directory holding the user's build.zig (mode 0o600) and
        a src/main.zig of 4096 bytes (mode 0o640); `at` maps a path below it
        to where the test writes it."""
        os.makedirs(at("src"))
        for rel, data, mode in (("build.zig", b"// user's build\n", 0o600), ("src/main.zig", self.USER_MAIN, 0o640)):
            with open(at(rel), "wb") as f:
                f.write(data)
            os.chmod(at(rel), mode)

    def assertStoppedAtMain(self, run, real, error):
        self.assertEqual((run.status, run.err), (1, "Creating new project in %s\n\n" % real
                                                 + "[create] build.zig" + OK + "[create] src/main.zig" + FAIL
                                                 + "error: %s\n" % error))

    def assertUserMainKept(self, at):
        self.assertEqual(read(at("src/main.zig")), self.USER_MAIN)
        self.assertEqual(stat.S_IMODE(os.stat(at("src/main.zig")).st_mode), 0o640)
        self.assertEqual(sorted(os.listdir(at(""))), ["build.zig", "src"])
        self.assertEqual(os.listdir(at("src")), ["main.zig"])
        # The replaced build.zig keeps its permission bits.
        self.assertEqual(read(at("build.zig")), read(os.path.join(DEMO, "build.zig")).replace(b"pelmox-demo", b"old"))
        self.assertEqual(stat.S_IMODE(os.stat(at("build.zig")).st_mode), 0o600)

    def test_file_size_limit(self):
        # build.zig (1600 bytes) fits under the limit, src/main.zig does not.
        real = os.path.join(self.work, "old")
        at = lambda rel: os.path.join(real, rel)
        self.user_project(at)
        run = self.run_driver(["init", "old"], wrapper=["prlimit", "--fsize=4096", "--"])
        self.assertStoppedAtMain(run, real, "FileTooBig")
        self.assertUserMainKept(at)

    def test_full_disk(self):
        # One page left: the new build.zig takes it and frees the old one's;
        # the new src/main.zig needs two.
        real = os.path.join(self.work, "old")
        os.makedirs(real)
        disk = harness.SmallDisk(self, real)
        self.user_project(disk.path)
        disk.fill(free_pages=1)
        run = self.run_driver(["init", "old"], wrapper=disk.wrapper(self.work))
        self.assertStoppedAtMain(run, real, "NoSpaceLeft")
        disk.free()
        self.assertUserMainKept(disk.path)

    def test_failed_close(self):
        harness.require_root(self)
        real = os.path.join(self.work, "old")
        at = lambda rel: os.path.join(real, rel)
        self.user_project(at)
        traced = harness.strace_wrapper(at("src/.main.zig.pelmox-new"), "close:error=EIO")
        run = self.run_driver(["init", "old"], wrapper=traced, env=harness.untraced_env(self.env()))
        self.assertStoppedAtMain(run, real, "InputOutput")
        self.assertUserMainKept(at)

    def test_replaced_files_keep_their_mode_and_links_are_replaced_not_followed(self):
        real = os.path.join(self.work, "old")
        os.makedirs(real)
        outside = os.path.join(self.tmp, "shared-gitignore")
        with open(outside, "w") as f:
            f.write("shared\n")
        os.symlink(outside, os.path.join(real, ".gitignore"))
        with open(os.path.join(real, "build.zig"), "w") as f:
            f.write("old build")
        os.chmod(os.path.join(real, "build.zig"), 0o604)
        umask = ["/bin/sh", "-c", 'umask 077 && exec "$@"', "sh"]
        run = self.run_driver(["init", "old"], wrapper=umask)
        self.assertEqual((run.status, run.err), (0, success_output(real)))
        self.assertProject(real, "old")
        self.assertEqual(read(outside), b"shared\n")
        self.assertFalse(os.path.islink(os.path.join(real, ".gitignore")))
        modes = {}
        for dirpath, dirnames, filenames in os.walk(real):
            for name in filenames:
                path = os.path.join(dirpath, name)
                modes[os.path.relpath(path, real)] = stat.S_IMODE(os.stat(path).st_mode)
        # Exactly the template's files: no temporary file is left.
        self.assertEqual(sorted(modes), sorted(written for written, _ in TEMPLATE))
        self.assertEqual(modes.pop("build.zig"), 0o604)
        self.assertEqual(set(modes.values()), {0o600})

    def test_absolute_paths_without_proc(self):
        harness.require_root(self)
        if harness.SANITIZE:
            self.skipTest("the sanitizer runtime cannot start without /proc")
        run = self.run_driver(["init", "shop"], wrapper=harness.no_proc_wrapper())
        real = os.path.join(self.work, "shop")
        self.assertEqual((run.status, run.err), (0, success_output(real)))
        self.assertProject(real, "shop")
        # Asked mode offers the current directory's path.
        cwd = os.path.join(self.work, "asked")
        os.makedirs(cwd)
        run = self.run_driver(["init"], cwd=cwd, stdin=b"shop\n\n", wrapper=harness.no_proc_wrapper())
        prompts = 'Project name [default: "asked"]: Install path [default: "%s/shop"]: ' % cwd
        self.assertEqual((run.status, run.err), (0, prompts + success_output(os.path.join(cwd, "shop"))))


def held_write(path):
    """strace words that hold every write to `path` (an absolute path, which
    may be created later) for two seconds before it runs."""
    return ["strace", "-f", "-qq", "-o", "/dev/null", "-P", path, "-e", "trace=write",
            "-e", "inject=write:delay_enter=2000000", "--"]


class InitStopTest(LookupTest):
    """A stop that comes while a file of the template is being written (its
    new file beside the user's file exists) ends the tool by that signal once
    the new file is gone: the user's file is either untouched or wholly
    replaced, and no hidden new file stays behind."""

    user_project = InitFaultTest.user_project
    USER_MAIN = InitFaultTest.USER_MAIN
    assertProject = InitTest.assertProject

    def test_stop_while_a_file_is_written(self):
        harness.require_root(self)
        template_main = read(os.path.join(DEMO, "src/main.zig"))
        cases = [
            # what, signal, sent to the whole process group, ignored from the start
            ("SIGTERM to the tool", signal.SIGTERM, False, False),
            ("SIGHUP to the tool", signal.SIGHUP, False, False),
            ("^C: SIGINT to the process group", signal.SIGINT, True, False),
            ("SIGTERM, which the tool was started with ignored", signal.SIGTERM, False, True),
        ]
        for n, (what, sig, to_group, ignored) in enumerate(cases):
            with self.subTest(what):
                name = "old%d" % n
                real = os.path.join(self.work, name)
                at = lambda rel: os.path.join(real, rel)
                self.user_project(at)
                temp = at("src/.main.zig.pelmox-new")
                argv = held_write(temp) + [DRIVER_BIN, "--url", self.server.url(BRANCH_PATH), "--prefix", PREFIX,
                                            "--ca", self.certs.ca_cert, "init", name]
                ignore = (lambda: signal.signal(sig, signal.SIG_IGN)) if ignored else None
                run = harness.SteppedRun(self, argv, self.work, harness.untraced_env(self.env()), preexec_fn=ignore)
                self.assertTrue(run.wait_until(lambda: os.path.exists(temp)), "src/main.zig's new file never appeared")
                if to_group:
                    os.killpg(run.proc.pid, sig)
                else:
                    os.kill(run.child(), sig)
                # Sent while the write is held, not after it.
                self.assertTrue(os.path.exists(temp))
                status, out, err = run.finish()
                err = err.decode("utf-8", "surrogateescape")
                left = [os.path.join(d, f) for d, _, files in os.walk(real) for f in files if ".pelmox-new" in f]
                self.assertEqual(left, [])
                if ignored:
                    self.assertEqual((status, err), (0, success_output(real)))
                    self.assertProject(real, name)
                    continue
                # strace ends by the signal that ended the tool, which went no
                # further than src/main.zig (its line may get its marker).
                stopped = "Creating new project in %s\n\n[create] build.zig%s[create] src/main.zig" % (real, OK)
                self.assertEqual((status, out), (-sig, b""))
                self.assertIn(err, (stopped, stopped + OK))
                self.assertIn(read(at("src/main.zig")), (self.USER_MAIN, template_main))


class InitGroupTest(LookupTest):
    """A file replaced by an ordinary user keeps its group wherever that user
    may give it, so that its group bits go to the group they were meant for,
    also where the owner cannot be kept."""

    assertProject = InitTest.assertProject

    def test_replaced_file_keeps_its_group(self):
        harness.require_root(self)
        nobody = pwd.getpwnam("nobody")
        primary = {p.pw_gid for p in pwd.getpwall()}
        group, dir_group = [g for g in range(42000, 43000) if g not in primary][:2]
        wrapper = ["setpriv", "--reuid=nobody", "--regid=%d" % nobody.pw_gid, "--groups=%d" % group, "--"]
        # The fake zig's interpreter may lie where nobody cannot reach it; a
        # shell script plays the fetch for that user instead.
        bin_dir = self.mkdirs("nobody-bin")
        harness.install_program(bin_dir, "zig", "#!/bin/sh\nexit 0\n")
        harness.make_accessible(bin_dir, stop_at=self.tmp)
        env = harness.base_env([bin_dir])
        driver = self.accessible_driver()
        cases = [
            # what, directory (group, mode), build.zig (owner, group), group it must keep
            ("root's file of a supplementary group of the user", (0, 0o777), (0, group), group),
            ("the user's own file in a set-group-ID directory of another group", (dir_group, 0o2777),
             (nobody.pw_uid, nobody.pw_gid), nobody.pw_gid),
        ]
        for n, (what, (dgid, dmode), (uid, gid), kept) in enumerate(cases):
            with self.subTest(what):
                name = "shared%d" % n
                real = os.path.join(self.work, name)
                os.makedirs(real)
                os.chown(real, 0, dgid)
                os.chmod(real, dmode)
                harness.make_accessible(real, stop_at=self.tmp)
                build = os.path.join(real, "build.zig")
                with open(build, "w") as f:
                    f.write("old build\n")
                os.chown(build, uid, gid)
                os.chmod(build, 0o664)
                run = self.run_driver(["init", name], wrapper=wrapper, binary=driver, env=env)
                self.assertEqual((run.status, run.err), (0, success_output(real)))
                self.assertProject(real, name)
                st = os.stat(build)
                # The owner cannot be given away by an ordinary user: the file
                # is the user's now.
                self.assertEqual((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)), (nobody.pw_uid, kept, 0o664))
