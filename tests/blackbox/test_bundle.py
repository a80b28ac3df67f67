"""The deployment bundle: help, the staged release build, what the archive
holds, and what each failure leaves on disk, against a fake build tool and
the real tar."""

import os
import shutil
import signal
import tarfile
import unittest

import harness
from projectcase import DEEP_NAME, FAILURE, SUCCESS, ProjectCase, descriptors, limits, make_deep, remove_deep

HELP = (
    "Usage: pelmox bundle\n"
    "\n"
    "Creates a deployment bundle.\n"
    "\n"
    "On Windows, `tar.exe` is used to generate a `.zip` file.\n"
    "\n"
    "On other operating systems, `tar` is used to generate a `.tar.gz` file.\n"
    "\n"
    "The deployment bundle contains a compiled executable with the `public/` and `static/`\n"
    "directories included. This bundle can be copied to a deployment server, unpacked, and\n"
    "launched in place.\n"
    "\n"
    "Options:\n"
    "--optimize   Set optimization level, must be one of { Debug, ReleaseFast, ReleaseSmall } (default: ReleaseFast)\n"
    "--arch       Set build target CPU architecture, must be one of { x86_64, aarch64 } (default: Current CPU arch)\n"
    "--os         Set build target operating system, must be one of { linux, macos, windows } (default: Current OS)\n"
)

COMPILING = "Compiling bundle...\n"
BUILD_LINE = "[exec] zig build -Doptimize=ReleaseFast -Dtarget=x86_64-linux --prefix .bundle install"
TAR_LINE = "[exec] tar -zcf ../bundle.tar.gz app"
DONE = "Bundle `bundle.tar.gz` generated successfully." + SUCCESS


# The real tar, for test doubles that hand on to it.
REAL_TAR = shutil.which("tar")


def installs(name="app", content="#!/bin/sh\necho served\n", mode=0o755):
    return {"files": {".bundle/bin/" + name: {"content": content, "mode": mode}}}


class BundleCase(ProjectCase):
    def members(self):
        with tarfile.open(self.at("bundle.tar.gz"), "r:gz") as tar:
            return {m.name + ("/" if m.isdir() else ""): m for m in tar.getmembers()}

    def member_text(self, name):
        with tarfile.open(self.at("bundle.tar.gz"), "r:gz") as tar:
            return tar.extractfile(name).read().decode()

    def root_entries(self):
        return sorted(os.listdir(self.root))

    def read(self, rel):
        with open(self.at(rel), "rb") as f:
            return f.read()

    def tar_directory(self):
        """The real path of the directory tar works in, learnt from a
        successful run whose tar records it and hands on to the real one."""
        log = self.path("tar-cwd")
        tar = self.install_tool("tar", f'#!/bin/sh\npwd -P > {log}\nexec {REAL_TAR} "$@"\n')
        self.plan([installs()])
        status, _, err = self.run_tool("bundle")
        self.assertEqual(status, 0, err)
        os.remove(tar)
        with open(log) as f:
            return f.read().strip()


class Help(BundleCase):
    def test_help_outside_a_project_touches_nothing(self):
        for args in (["bundle", "--help"], ["b", "-h"], ["-h", "b", "now"]):
            status, out, err = self.run_tool(*args, cwd=self.tmp)
            self.assertEqual((status, out, err), (0, b"", HELP), args)
        self.assertEqual(self.zig_runs(), [])
        self.assertFalse(os.path.exists(os.path.join(self.tmp, ".bundle")))

    def test_about_text_is_351_bytes(self):
        about = HELP.split("\n\n", 1)[1].rsplit("\n\nOptions:", 1)[0]
        self.assertEqual(len(about.encode()), 351)

    def test_outside_a_project(self):
        status, _, err = self.run_tool("bundle", cwd=self.tmp)
        self.assertEqual(status, 1)
        self.assertEqual(err, COMPILING + "Exceeded maximum parent directory depth.\n"
                         "Unable to detect Pelmox project directory.\n")
        self.assertFalse(os.path.exists(os.path.join(self.tmp, ".bundle")))


class Success(BundleCase):
    def test_archive_holds_server_static_trees_and_markdown_views(self):
        self.put("public/css/site.css", "body{}")
        os.makedirs(self.at("public/fonts"))
        self.put("static/a/b/c/tool.sh", "#!/bin/sh\n", 0o751)
        self.put("src/app/views/index.md", "# index")
        self.put("src/app/views/docs/intro.md", "# intro")
        self.put("src/app/views/guide.md/inside.md", "# inside")
        for skipped in (".md", "notes.MD", "notes.md.bak", "page.zig"):
            self.put("src/app/views/" + skipped, "x")
        self.put("assets/logo.svg", "<svg/>")
        os.symlink("../assets", self.at("public/assets"))
        os.symlink("/etc", self.at("public/etc"))
        self.plan([{"files": {".bundle/bin/app": {"content": "#!/bin/sh\n", "mode": 0o755},
                              ".bundle/lib/libextra.a": {"content": "x"}}}])
        sub = self.at("src/app/views")
        status, out, err = self.run_tool("b", "extra", "words", cwd=sub)
        self.assertEqual(status, 0, err)
        self.assertEqual(err, COMPILING + BUILD_LINE + SUCCESS + TAR_LINE + SUCCESS + DONE)
        self.assertEqual(out, b"")
        [run] = self.zig_runs()
        self.assertEqual(run["argv"], ["build", "-Doptimize=ReleaseFast", "-Dtarget=x86_64-linux",
                                           "--prefix", ".bundle", "install"])
        self.assertEqual(run["cwd"], self.root)
        self.assertNotIn("ZIG_PROGRESS", run["env"])
        members = self.members()
        self.assertEqual(sorted(members), [
            "app/", "app/public/", "app/public/assets/", "app/public/assets/logo.svg", "app/public/css/",
            "app/public/css/site.css", "app/public/fonts/", "app/server", "app/src/", "app/src/app/",
            "app/src/app/views/", "app/src/app/views/docs/", "app/src/app/views/docs/intro.md",
            "app/src/app/views/guide.md/", "app/src/app/views/guide.md/inside.md", "app/src/app/views/index.md",
            "app/static/", "app/static/a/", "app/static/a/b/", "app/static/a/b/c/", "app/static/a/b/c/tool.sh",
        ])
        self.assertEqual(members["app/static/a/b/c/tool.sh"].mode & 0o7777, 0o751)
        self.assertEqual(members["app/server"].mode & 0o7777, 0o755)
        self.assertEqual(self.member_text("app/public/css/site.css"), "body{}")
        # Only the archive is left behind.
        self.assertEqual(self.root_entries(), ["assets", "build.zig", "bundle.tar.gz", "public", "src", "static"])

    def test_second_run_replaces_the_archive_and_a_stale_staging_file(self):
        self.plan([installs(content="one"), installs(content="two")])
        self.assertEqual(self.run_tool("bundle")[0], 0)
        self.put(".bundle", "stale file")
        status, _, err = self.run_tool("bundle")
        self.assertEqual(status, 0, err)
        self.assertEqual(self.member_text("app/server"), "two")
        self.assertFalse(os.path.lexists(self.at(".bundle")))

    def test_bundle_name_and_how_tar_is_given_it(self):
        # A name that begins with "-" reaches tar after "--", as a name.
        cases = (("app.exe", "app", "app"), ("app.EXE", "app.EXE", "app.EXE"),
                 ("api-server", "api-server", "api-server"), ("-v", "-v", "-- -v"),
                 ("--help.exe", "--help", "-- --help"), ("-.exe", "-", "-- -"))
        for exe, top, words in cases:
            with self.subTest(exe):
                self.setUp()
                self.plan([installs(exe)])
                status, _, err = self.run_tool("bundle", "--os=windows")
                self.assertEqual((status, err), (0, COMPILING + BUILD_LINE.replace("linux", "windows") + SUCCESS
                                                 + f"[exec] tar -zcf ../bundle.tar.gz {words}" + SUCCESS + DONE))
                self.assertEqual(sorted(self.members()), [top + "/", top + "/server"])

    def test_target_options_reach_the_build(self):
        self.plan([installs()])
        status, _, err = self.run_tool("bundle", "--arch", "x86", "--os=windows", "--optimize=Debug")
        self.assertEqual(status, 0, err)
        self.assertEqual(self.zig_runs()[0]["argv"][1:3], ["-Doptimize=Debug", "-Dtarget=x86-windows"])

    def test_executable_is_the_first_name_in_byte_order_that_is_no_debug_database(self):
        names = ["web", "api-2", "!app.pdb", "Server", "api", "Zed", "Api", "0.pdb", "b", "api.exe"]
        self.plan([{"files": {".bundle/bin/" + n: {"content": n, "mode": 0o755} for n in names}}])
        status, _, err = self.run_tool("bundle")
        self.assertEqual(status, 0, err)
        self.assertIn("[exec] tar -zcf ../bundle.tar.gz Api" + SUCCESS, err)
        self.assertEqual(self.member_text("Api/server"), "Api")

    def test_public_and_static_leading_into_the_staging_directory_are_left_out(self):
        os.symlink(".bundle", self.at("public"))
        os.symlink(".bundle/app", self.at("static"))
        self.plan([installs()])
        status, _, err = self.run_tool("bundle")
        self.assertEqual((status, err), (0, COMPILING + BUILD_LINE + SUCCESS + TAR_LINE + SUCCESS + DONE))
        self.assertEqual(sorted(self.members()), ["app/", "app/server"])

    def test_unreadable_public_counts_as_absent(self):
        self.put("public/secret.txt", "s")
        self.put("static/ok.txt", "ok")
        os.chmod(self.at("public"), 0)
        self.plan([installs()])
        status, _, err = self.run_tool("bundle", unprivileged=True)
        os.chmod(self.at("public"), 0o755)
        self.assertEqual(status, 0, err)
        self.assertEqual(sorted(self.members()), ["app/", "app/server", "app/static/", "app/static/ok.txt"])


class Failures(BundleCase):
    def setUp(self):
        super().setUp()
        with open(self.at("bundle.tar.gz"), "wb") as f:
            f.write(b"old archive")

    def assertOldArchive(self):
        with open(self.at("bundle.tar.gz"), "rb") as f:
            self.assertEqual(f.read(), b"old archive")

    def test_failed_build(self):
        self.plan([{"exit": 1, "stdout": "so", "stderr": "se", **installs()}])
        status, _, err = self.run_tool("bundle")
        self.assertEqual(status, 1)
        self.assertEqual(err, COMPILING + BUILD_LINE + FAILURE + "\nError running command: " + BUILD_LINE[7:]
                         + "\n\n[stdout]:\n\nso\n\n[stderr]:\n\nse\n")
        self.assertFalse(os.path.lexists(self.at(".bundle")))
        self.assertOldArchive()

    def test_errors_reported_by_name_remove_the_staging_directory(self):
        cases = {
            "zig missing": (lambda: os.remove(self.zig.path), "error: FileNotFound\n"),
            "no .bundle/bin": (lambda: self.plan([{}]), BUILD_LINE + SUCCESS + "error: FileNotFound\n"),
            "bin is a file": (lambda: self.plan([{"files": {".bundle/bin": {"content": ""}}}]),
                              BUILD_LINE + SUCCESS + "error: NotDir\n"),
            "output flood": (lambda: self.plan([{"stdout": 51201, **installs()}]),
                             "error: StdoutStreamTooLong\n"),
            "unreadable view": (lambda: (self.plan([installs()]), self.put("src/app/views/a.md", "x", 0)),
                                BUILD_LINE + SUCCESS + "error: AccessDenied\n"),
        }
        for name, (arrange, tail) in cases.items():
            with self.subTest(name):
                self.setUp()
                arrange()
                status, _, err = self.run_tool("bundle", unprivileged=name == "unreadable view")
                self.assertEqual((status, err), (1, COMPILING + tail))
                self.assertFalse(os.path.lexists(self.at(".bundle")))
                self.assertOldArchive()

    def test_failures_around_the_archive_step(self):
        tar_line_and_report = BUILD_LINE + SUCCESS + "error: "
        cases = {
            # PATH holds only the fake zig.
            "tar missing": (lambda: self.tool_env.update(PATH=self.bin_dir), "FileNotFound\n"),
            "tar output flood": (lambda: self.install_tool("tar", "#!/bin/sh\nhead -c 51201 /dev/zero\n"),
                                 "StdoutStreamTooLong\n"),
            "tar error flood": (lambda: self.install_tool("tar", "#!/bin/sh\nhead -c 51201 /dev/zero >&2\n"),
                                "StderrStreamTooLong\n"),
        }
        for name, (arrange, error) in cases.items():
            with self.subTest(name):
                self.setUp()
                self.plan([installs()])
                arrange()
                status, _, err = self.run_tool("bundle")
                self.assertEqual((status, err), (1, COMPILING + tar_line_and_report + error))
                self.assertFalse(os.path.lexists(self.at(".bundle")))
                self.assertOldArchive()

    def test_staging_directory_that_cannot_be_removed_or_opened(self):
        self.put(".bundle/old/file", "old")
        os.chmod(self.at(".bundle"), 0)
        self.addCleanup(os.chmod, self.at(".bundle"), 0o755)
        self.plan([installs()])
        status, _, err = self.run_tool("bundle", unprivileged=True)
        self.assertEqual((status, err), (1, COMPILING + "error: AccessDenied\n"))
        self.assertEqual(self.zig_runs(), [])
        os.chmod(self.at(".bundle"), 0o755)
        self.assertTrue(os.path.isfile(self.at(".bundle/old/file")))
        self.assertOldArchive()

    def test_only_a_debug_database_is_no_executable(self):
        self.plan([installs("app.pdb")])
        status, _, err = self.run_tool("bundle")
        self.assertEqual((status, err), (1, COMPILING + BUILD_LINE + SUCCESS + "Unable to locate compiled executable in "
                                         + self.root + FAILURE))
        self.assertTrue(os.path.isfile(self.at(".bundle/bin/app.pdb")))

    def test_empty_bin_keeps_the_staging_directory(self):
        self.install_tool("zig", "#!/bin/sh\nmkdir -p .bundle/bin .bundle/share && echo d > .bundle/share/doc\n")
        status, _, err = self.run_tool("bundle")
        self.assertEqual(status, 1)
        self.assertEqual(err, COMPILING + BUILD_LINE + SUCCESS + "Unable to locate compiled executable in "
                         + self.root + FAILURE)
        self.assertTrue(os.path.isfile(self.at(".bundle/share/doc")))
        self.assertOldArchive()

    def test_failing_tar(self):
        self.install_tool("tar", "#!/bin/sh\necho tar-out\necho tar-err >&2\nexit 2\n")
        self.plan([installs()])
        status, _, err = self.run_tool("bundle")
        self.assertEqual(status, 1)
        self.assertEqual(err, COMPILING + BUILD_LINE + SUCCESS + TAR_LINE + FAILURE
                         + "\nError running command: tar -zcf ../bundle.tar.gz app\n\n[stdout]:\n\ntar-out\n\n\n"
                         "[stderr]:\n\ntar-err\n\n")
        self.assertFalse(os.path.lexists(self.at(".bundle")))
        self.assertOldArchive()

    def test_failing_tar_keeps_the_last_good_archive(self):
        def good_archive():
            self.plan([installs()])
            self.assertEqual(self.run_tool("bundle")[0], 0)

        def link():
            os.remove(self.at("bundle.tar.gz"))
            os.symlink("keep/target", self.at("bundle.tar.gz"))

        for name, arrange in (("from a good run", good_archive), ("a link", link)):
            with self.subTest(name):
                self.setUp()
                self.put("keep/target", "precious")
                arrange()
                old = self.read("bundle.tar.gz")
                was_link = os.path.islink(self.at("bundle.tar.gz"))
                # While it runs, tar notes what stands at the root's
                # bundle.tar.gz; then it leaves a partial archive where it
                # was told to write one.
                seen, archive = self.path("seen-by-tar"), self.at("bundle.tar.gz")
                self.install_tool("tar", f"#!/bin/sh\n{{ [ -L '{archive}' ] && echo link; cat '{archive}'; }}"
                                         f" > '{seen}'\nprintf partial > ../bundle.tar.gz\n"
                                         "echo 'tar: write error' >&2\nexit 2\n")
                self.plan([installs()])
                status, _, err = self.run_tool("bundle")
                self.assertEqual((status, err), (1, COMPILING + BUILD_LINE + SUCCESS + TAR_LINE + FAILURE
                                                 + "\nError running command: tar -zcf ../bundle.tar.gz app\n\n"
                                                 "[stdout]:\n\n\n\n[stderr]:\n\ntar: write error\n\n"))
                # The last archive stood at the root all along, and stays.
                with open(seen, "rb") as f:
                    self.assertEqual(f.read(), (b"link\n" if was_link else b"") + old)
                self.assertEqual(os.path.islink(self.at("bundle.tar.gz")), was_link)
                self.assertEqual(self.read("bundle.tar.gz"), old)
                self.assertEqual(self.read("keep/target"), b"precious")
                self.assertFalse(os.path.lexists(self.at(".bundle")))

    def test_what_stands_at_the_archive_name(self):
        # A link is replaced by the archive, whatever it leads to, and its
        # target stays as it was; a directory makes the last step fail and
        # stays as it was too.
        def link(target):
            def arrange():
                os.remove(self.at("bundle.tar.gz"))
                os.symlink(target, self.at("bundle.tar.gz"))
            return arrange

        def directory():
            os.remove(self.at("bundle.tar.gz"))
            self.put("bundle.tar.gz/inside", "kept")

        cases = {
            "a link to a file": (link("keep/target"), None),
            "a dangling link": (link("keep/nothing"), None),
            "a link to a directory": (link("keep"), None),
            "a directory": (directory, "IsDir"),
        }
        for name, (arrange, error) in cases.items():
            with self.subTest(name):
                self.setUp()
                self.put("keep/target", "precious")
                arrange()
                entries = self.root_entries()
                self.plan([installs()])
                status, _, err = self.run_tool("bundle")
                self.assertFalse(os.path.lexists(self.at(".bundle")))
                self.assertEqual(self.root_entries(), entries)
                self.assertEqual(sorted(os.listdir(self.at("keep"))), ["target"])
                self.assertEqual(self.read("keep/target"), b"precious")
                if error is None:
                    self.assertEqual((status, err), (0, COMPILING + BUILD_LINE + SUCCESS + TAR_LINE + SUCCESS + DONE))
                    self.assertFalse(os.path.islink(self.at("bundle.tar.gz")))
                    self.assertEqual(sorted(self.members()), ["app/", "app/server"])
                else:
                    self.assertEqual((status, err), (1, COMPILING + BUILD_LINE + SUCCESS + TAR_LINE + SUCCESS
                                                     + f"error: {error}\n"))
                    self.assertEqual(os.listdir(self.at("bundle.tar.gz")), ["inside"])
                    self.assertEqual(self.read("bundle.tar.gz/inside"), b"kept")

    def test_staging_link_is_removed_not_followed(self):
        os.makedirs(self.at("keep"))
        self.put("keep/precious", "p")
        os.symlink("keep", self.at(".bundle"))
        self.plan([installs()])
        status, _, err = self.run_tool("bundle")
        self.assertEqual(status, 0, err)
        self.assertEqual(os.listdir(self.at("keep")), ["precious"])
        self.assertFalse(os.path.lexists(self.at(".bundle")))


class Killed(BundleCase):
    def test_killed_while_tar_writes_keeps_the_last_good_archive(self):
        self.plan([installs(content="good")])
        status, _, err = self.run_tool("bundle")
        self.assertEqual(status, 0, err)
        good = self.read("bundle.tar.gz")
        started = self.path("tar-started")
        # Half an archive written where tar was told to, and tar still busy.
        self.install_tool("tar", f"#!/bin/sh\nprintf partial > ../bundle.tar.gz\n: > '{started}'\nexec sleep 600\n")
        self.plan([installs(content="new")])
        bg = self.start_tool("bundle")
        bg.wait_for(lambda: os.path.exists(started), what="the fake tar")
        # The tool, tar and whatever else runs in the tool's session.
        harness.end_session(bg.proc.pid)
        self.assertEqual(bg.finish(), -signal.SIGKILL)
        self.assertEqual(self.read("bundle.tar.gz"), good)
        # The next run starts from what the killed one left, and a failing
        # tar there keeps the archive too.
        self.install_tool("tar", "#!/bin/sh\nprintf partial > ../bundle.tar.gz\nexit 2\n")
        status, _, err = self.run_tool("bundle")
        self.assertEqual(status, 1)
        self.assertTrue(err.startswith(COMPILING + BUILD_LINE + SUCCESS + TAR_LINE + FAILURE), err)
        self.assertEqual(self.read("bundle.tar.gz"), good)
        self.assertFalse(os.path.lexists(self.at(".bundle")))
        self.assertEqual(self.member_text("app/server"), "good")


class CopyFaults(BundleCase):
    """A copy into the staging directory that cannot be finished fails the
    command by name, and the staging directory goes."""

    def run_wrapped(self, wrapper, env):
        result = harness.run(["bundle"], self.root, env=env, wrapper=wrapper)
        return result.status, result.stderr.decode()

    def test_file_size_limit_and_failed_close(self):
        harness.require_root(self)
        self.put("public/big.bin", "b" * 100_000)
        self.put("public/site.css", "body{}")
        copied_css = os.path.join(self.tar_directory(), "app/public/site.css")
        os.remove(self.at("bundle.tar.gz"))
        cases = {
            # The build's own files stay far below the limit.
            "file-size limit": (["prlimit", "--fsize=65536", "--"], self.tool_env, "FileTooBig"),
            "failed close": (harness.strace_wrapper(copied_css, "close:error=EIO"),
                             harness.untraced_env(self.tool_env), "InputOutput"),
        }
        for name, (wrapper, env, error) in cases.items():
            with self.subTest(name):
                self.plan([installs()])
                status, err = self.run_wrapped(wrapper, env)
                self.assertEqual((status, err), (1, COMPILING + BUILD_LINE + SUCCESS + "error: %s\n" % error))
                self.assertFalse(os.path.lexists(self.at(".bundle")))
                self.assertFalse(os.path.lexists(self.at("bundle.tar.gz")))


class DeepTrees(BundleCase):
    DEPTH = 5000

    def test_public_thousands_of_levels_deep(self):
        # The project, with whatever part of the copy a failed run left.
        self.addCleanup(remove_deep, self.root)
        make_deep(self.at("public"), self.DEPTH, {"bottom.txt": b"the deepest bytes\n"})
        self.plan([installs()])
        # Each level costs the copy a descriptor on either side. The stack
        # stays as it is: tar, which inherits it, needs more at this depth.
        wrapper = limits(nofile=descriptors(self, 2 * self.DEPTH + 256))
        status, _, err = self.run_tool("bundle", wrapper=wrapper, timeout=120)
        self.assertEqual((status, err), (0, COMPILING + BUILD_LINE + SUCCESS + TAR_LINE + SUCCESS + DONE))
        self.assertFalse(os.path.lexists(self.at(".bundle")))
        levels = ["app/public/" + (DEEP_NAME + "/") * n for n in range(self.DEPTH + 1)]
        bottom = levels[-1] + "bottom.txt"
        self.assertEqual(sorted(self.members()), sorted(["app/", "app/server", bottom] + levels))
        self.assertEqual(self.member_text(bottom), "the deepest bytes\n")

    def test_markdown_view_below_a_path_longer_than_the_system_takes(self):
        self.addCleanup(remove_deep, self.root)
        depth = 3000
        make_deep(self.at("src/app/views/docs"), depth, {"deep.md": b"# deep\n"})
        self.plan([installs()])
        status, _, err = self.run_tool("bundle", wrapper=limits(nofile=descriptors(self, depth + 256)))
        self.assertEqual((status, err), (0, COMPILING + BUILD_LINE + SUCCESS + TAR_LINE + SUCCESS + DONE))
        deep = "app/src/app/views/docs/" + (DEEP_NAME + "/") * depth + "deep.md"
        self.assertGreater(len(deep), 4096)
        self.assertEqual(self.member_text(deep), "# deep\n")


class SourcesSurvive(BundleCase):
    """Whatever the build leaves in the staging directory and whatever the
    executable is called, a bundle never writes over the project's files."""

    def setUp(self):
        super().setUp()
        self.put("public/css/site.css", "body{}")
        self.put("static/js/app.js", "run()")
        self.put("src/app/views/index.md", "# index")
        self.put("src/app/views/docs/intro.md", "# intro")
        self.put("bundle.tar.gz", "old archive")
        self.put("other/app/views/index.md", "# the user's other page")

    def snapshot(self):
        """Every entry below the root but the staging directory: the bytes of
        files, the targets of links, and directories."""
        out = {}
        for top, dirs, files in os.walk(self.root):
            for name in dirs + files:
                path = os.path.join(top, name)
                rel = os.path.relpath(path, self.root)
                if rel == ".bundle" or rel.startswith(".bundle/"):
                    continue
                if os.path.islink(path):
                    out[rel] = "-> " + os.readlink(path)
                elif os.path.isdir(path):
                    out[rel] = "dir"
                else:
                    with open(path, "rb") as f:
                        out[rel] = f.read()
            dirs[:] = [d for d in dirs if os.path.relpath(os.path.join(top, d), self.root) != ".bundle"]
        return out

    def assertRefused(self, error):
        before = self.snapshot()
        status, _, err = self.run_tool("bundle")
        self.assertEqual((status, err), (1, COMPILING + BUILD_LINE + SUCCESS + f"error: {error}\n"))
        self.assertEqual(self.snapshot(), before)
        self.assertFalse(os.path.lexists(self.at(".bundle")))

    def test_links_the_build_leaves_where_the_bundle_was_written(self):
        # The bundle directory lay at .bundle/app, the place a build can
        # reach; links left on the way or at a file's place must lead no
        # copy onto the project's files.
        install = "mkdir -p .bundle/bin && printf '#!/bin/sh\\n' > .bundle/bin/app && chmod 755 .bundle/bin/app"
        cases = {
            "bundle directory is a link to the root": "ln -s .. .bundle/app",
            "its public is a link to public": "mkdir .bundle/app && ln -s ../../public .bundle/app/public",
            "its src is a link to src": "mkdir .bundle/app && ln -s ../../src .bundle/app/src",
            # A tree of the project's laid out like the views.
            "its src is a link elsewhere": "mkdir .bundle/app && ln -s ../../other .bundle/app/src",
            "a hard link where the stylesheet goes":
                "mkdir -p .bundle/app/public/css && ln src/main.zig .bundle/app/public/css/site.css",
            "a hard link where a view goes":
                "mkdir -p .bundle/app/src/app/views && ln build.zig .bundle/app/src/app/views/index.md",
            "a symbolic link where a script goes":
                "mkdir -p .bundle/app/static/js && ln -s ../../../../src/main.zig .bundle/app/static/js/app.js",
        }
        for name, leave in cases.items():
            with self.subTest(name):
                self.setUp()
                self.install_tool("zig", f"#!/bin/sh\n{install} && {leave}\n")
                before = self.snapshot()
                status, _, err = self.run_tool("bundle")
                self.assertEqual((status, err), (0, COMPILING + BUILD_LINE + SUCCESS + TAR_LINE + SUCCESS + DONE))
                del before["bundle.tar.gz"]
                after = self.snapshot()
                del after["bundle.tar.gz"]
                self.assertEqual(after, before)
                self.assertFalse(os.path.lexists(self.at(".bundle")))
                self.assertEqual(sorted(self.members()), [
                    "app/", "app/public/", "app/public/css/", "app/public/css/site.css", "app/server", "app/src/",
                    "app/src/app/", "app/src/app/views/", "app/src/app/views/docs/",
                    "app/src/app/views/docs/intro.md", "app/src/app/views/index.md", "app/static/",
                    "app/static/js/", "app/static/js/app.js",
                ])
                self.assertEqual([self.member_text("app/" + p) for p in ("public/css/site.css", "static/js/app.js",
                                                                         "src/app/views/index.md")],
                                 ["body{}", "run()", "# index"])

    def test_executable_names_that_leave_no_bundle_name(self):
        # The bundle names "", "." and "..": the staging directory itself and
        # the project root.
        for exe in (".exe", "..exe", "...exe"):
            with self.subTest(exe):
                self.setUp()
                self.plan([installs(exe)])
                self.assertRefused("BadPathName")


if __name__ == "__main__":
    unittest.main()
