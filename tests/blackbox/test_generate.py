"""Black-box tests of `pelmox generate` and its generators.

Each test builds a small project in a temporary directory and runs the built
binary there (or below it). Generated files are compared byte for byte with
the fixtures in tests/fixtures/generate/.
"""

import os
import stat
import subprocess
import unittest

import harness

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "generate")

GENERATE_HELP_NAME = "help_generate.txt"
MISSING = b"Missing sub-command. Expected: [job|view|layout|mailer|secret|partial|middleware]\n"
NO_PROJECT = b"Exceeded maximum parent directory depth.\nUnable to detect Pelmox project directory.\n"
TEMPLATE = b"<div>\n  <span>Content goes here</span>\n</div>\n"
ALPHABET = b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
DEFAULT_METHODS = ["index", "get", "post", "put", "patch", "delete"]


def fixture(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return f.read()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def snapshot(root):
    """Every entry below root with its kind, size and contents, to prove that
    a run changed nothing."""
    state = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            st = os.lstat(path)
            if stat.S_ISLNK(st.st_mode):
                state[path] = ("link", os.readlink(path))
            elif stat.S_ISREG(st.st_mode):
                state[path] = ("file", st.st_mode, read(path))
            else:
                state[path] = ("dir", st.st_mode)
    return state


class GenerateTest(harness.TempDirTest):
    """A fresh project at self.root (below self.tmp) for every test."""

    def setUp(self):
        super().setUp()
        self.root = self.make_project("app")

    def p(self, *parts):
        return os.path.join(self.root, *parts)

    def run_tool(self, *words, cwd=None, unprivileged=False, **kw):
        if unprivileged:
            kw.update(wrapper=harness.unprivileged_wrapper(), binary=self.accessible_binary())
        result = harness.run(list(words), cwd or self.root, **kw)
        # Every message of the tool goes to standard error.
        self.assertEqual(result.stdout, b"", words)
        return result

    def assertRun(self, result, status, stderr):
        self.assertEqual((result.status, result.stderr), (status, stderr))

    def make_accessible(self):
        """Lets the unprivileged user walk and read the temporary tree but
        write nowhere in it; tests then grant what they need."""
        for dirpath, dirnames, filenames in os.walk(self.tmp):
            os.chmod(dirpath, 0o755)
            for name in filenames:
                path = os.path.join(dirpath, name)
                if not os.path.islink(path):
                    os.chmod(path, 0o644 | (os.stat(path).st_mode & 0o111))


class DispatcherTest(GenerateTest):
    def test_outside_a_project_nothing_runs(self):
        outside = os.path.join(self.tmp, "elsewhere")
        os.mkdir(outside)
        for words in (["generate"], ["generate", "--help"], ["generate", "secret"], ["g", "view", "x"]):
            with self.subTest(words=words):
                self.assertRun(self.run_tool(*words, cwd=outside), 1, NO_PROJECT)
        self.assertEqual(os.listdir(outside), [])

    def test_missing_or_unknown_generator(self):
        for words in (["generate"], ["g"], ["generate", "View"], ["generate", "views"],
                      ["generate", "vie"], ["generate", ""], ["generate", "bogus", "x"]):
            with self.subTest(words=words):
                self.assertRun(self.run_tool(*words), 1, MISSING)

    def test_generate_help(self):
        expected = fixture(GENERATE_HELP_NAME)
        self.assertEqual(len(expected), 241)
        for words in (["generate", "--help"], ["g", "--help"], ["generate", "-h"], ["-h", "generate"],
                      ["generate", "bogus", "--help"], ["g", "View", "--help"]):
            with self.subTest(words=words):
                self.assertRun(self.run_tool(*words), 0, expected)

    def test_help_flag_reaches_the_generator(self):
        before = snapshot(self.root)
        for words in (["generate", "view", "--help"], ["generate", "view", "iguanas", "--help"],
                      ["--help", "g", "view", "iguanas", "get"]):
            with self.subTest(words=words):
                self.assertRun(self.run_tool(*words), 0, fixture("help_view.txt"))
        self.assertEqual(snapshot(self.root), before)

    def test_standard_error_closed_pipe(self):
        # The generate help goes through the plain writer, whose failed write
        # ends the command; a generator's messages are dropped silently.
        def status(*words):
            return self.run_tool(*words, stderr_target=harness.BROKEN_PIPE).status

        self.assertEqual(status("generate", "--help"), 1)
        self.assertEqual(status("generate", "layout", "standard"), 0)
        self.assertEqual(read(self.p("src", "app", "views", "layouts", "standard.vesk")), LAYOUT_TEXT)
        self.assertEqual(status("generate", "layout", "--help"), 0)
        self.assertEqual(status("generate", "secret"), 0)

    def test_root_found_from_a_subdirectory(self):
        deep = self.p("src", "app", "views")
        proc = self.run_tool("g", "layout", "standard", cwd=deep)
        path = self.p("src", "app", "views", "layouts", "standard.vesk")
        self.assertRun(proc, 0, b"Generated layout: " + path.encode() + b"\n")
        self.assertFalse(os.path.exists(os.path.join(deep, "src")))

    def test_a_file_generator_from_a_subdirectory_with_a_nested_build(self):
        # A build.zig without src/app/views below the root does not stop the search.
        sub = self.p("tools")
        os.mkdir(sub)
        with open(os.path.join(sub, "build.zig"), "w") as f:
            f.write("")
        proc = self.run_tool("generate", "job", "iguana", cwd=sub)
        self.assertRun(proc, 0, b"Generated job: " + self.p("src", "app", "jobs", "iguana.zig").encode() + b"\n")


class ViewTest(GenerateTest):
    def views(self, *parts):
        return self.p("src", "app", "views", *parts)

    def generated(self, *parts):
        return b"Generated template: " + self.views(*parts).encode() + b"\n"

    def test_help_and_missing_name(self):
        before = snapshot(self.root)
        self.assertRun(self.run_tool("generate", "view"), 1, fixture("help_view.txt"))
        self.assertRun(self.run_tool("generate", "view", "iguanas", "get", "--help"), 0, fixture("help_view.txt"))
        self.assertEqual(len(fixture("help_view.txt")), 438)
        self.assertEqual(snapshot(self.root), before)

    def test_default_actions(self):
        proc = self.run_tool("generate", "view", "iguanas")
        expected = b"".join(self.generated("iguanas", m + ".vesk") for m in DEFAULT_METHODS)
        expected += b"Generated view: " + self.views("iguanas.zig").encode() + b"\n"
        self.assertRun(proc, 0, expected)
        source = read(self.views("iguanas.zig"))
        self.assertEqual(source, fixture("view_iguanas.zig"))
        self.assertEqual((len(source), source.count(b"\n")), (2285, 85))
        self.assertEqual(sorted(os.listdir(self.views("iguanas"))), sorted(m + ".vesk" for m in DEFAULT_METHODS))
        for m in DEFAULT_METHODS:
            self.assertEqual(read(self.views("iguanas", m + ".vesk")), TEMPLATE)

    def test_worked_example(self):
        proc = self.run_tool("generate", "view", "iguanas", "index:static", "get", "post")
        expected = b"".join(self.generated("iguanas", m + ".vesk") for m in ("index", "get", "post"))
        expected += b"Generated view: " + self.views("iguanas.zig").encode() + b"\n"
        self.assertRun(proc, 0, expected)
        source = read(self.views("iguanas.zig"))
        self.assertEqual(source, fixture("view_iguanas_index_static_get_post.zig"))
        self.assertEqual((len(source), source.count(b"\n")), (1477, 52))

    def test_unexpected_action_word_creates_nothing(self):
        before = snapshot(self.root)
        for words in (["get", "bogus"], ["GET"], ["get:Static"], ["Index"], ["index:static:static"],
                      ["get "], [""], ["get", "static"]):
            bad = words[-1]
            with self.subTest(words=words):
                proc = self.run_tool("generate", "view", "iguanas", *words)
                self.assertRun(proc, 1, b"Unexpected argument: " + bad.encode() + b"\n")
        self.assertEqual(snapshot(self.root), before)

    def test_repeated_and_static_actions(self):
        proc = self.run_tool("generate", "view", "iguanas", "get:static", "get", "delete:static", "post:static")
        self.assertRun(proc, 0, self.generated("iguanas", "get.vesk")
                       + b"Path already exists, skipping template creation: get.vesk\n"
                       + self.generated("iguanas", "delete.vesk")
                       + self.generated("iguanas", "post.vesk")
                       + b"Generated view: " + self.views("iguanas.zig").encode() + b"\n")
        source = read(self.views("iguanas.zig")).decode()
        # Entries in the order of the static words; get and delete carry an id.
        params = source[source.index("pub const static_params"):source.index("};\n")]
        self.assertEqual(params.count(".id = \"1\""), 2)
        self.assertLess(params.index(".get = "), params.index(".delete = "))
        self.assertLess(params.index(".delete = "), params.index(".post = "))
        self.assertIn("    .post = .{\n        .{ .params = .{", params)
        self.assertEqual(source.count("pub fn get(id: []const u8, request: *pelmox.StaticRequest,"), 1)
        self.assertEqual(source.count("pub fn get(id: []const u8, request: *pelmox.Request,"), 1)
        self.assertEqual(source.count('test "get" {'), 2)
        self.assertEqual(source.count("pub fn "), 4)
        self.assertTrue(source.endswith("expectStatus(.created);\n}\n"))

    def test_static_index_alone(self):
        self.assertEqual(self.run_tool("generate", "view", "iguanas", "index:static").status, 0)
        source = read(self.views("iguanas.zig")).decode()
        self.assertIn("    .index = .{\n        .{ .params = .{ .foo = \"bar\", .baz = \"qux\" } },\n    },\n};\n\n"
                      "pub fn index(request: *pelmox.StaticRequest, data: *pelmox.Data) !pelmox.View {\n", source)
        self.assertEqual(os.listdir(self.views("iguanas")), ["index.vesk"])

    def test_nested_view_name(self):
        proc = self.run_tool("generate", "view", "admin/iguanas", "index", "get")
        self.assertRun(proc, 0, self.generated("admin", "iguanas", "index.vesk")
                       + self.generated("admin", "iguanas", "get.vesk")
                       + b"Generated view: " + self.views("admin", "iguanas.zig").encode() + b"\n")
        source = read(self.views("admin", "iguanas.zig")).decode()
        self.assertIn('app.request(.GET, "/admin/iguanas", .{})', source)
        self.assertIn('app.request(.GET, "/admin/iguanas/example-id", .{})', source)
        self.assertIn("pub fn index(", source)
        self.assertIn('test "get" {', source)

    def test_existing_view_file_is_kept_and_missing_template_still_made(self):
        view = self.views("iguanas.zig")
        with open(view, "wb") as f:
            f.write(b"// mine\n")
        os.chmod(view, 0o444)
        proc = self.run_tool("generate", "view", "iguanas", "index")
        self.assertRun(proc, 1, self.generated("iguanas", "index.vesk")
                       + b"Path already exists, skipping view creation: iguanas.zig\n")
        self.assertEqual(read(view), b"// mine\n")

    def test_second_run_changes_nothing(self):
        self.assertEqual(self.run_tool("generate", "view", "iguanas").status, 0)
        with open(self.views("iguanas", "get.vesk"), "wb") as f:
            f.write(b"edited\n")
        before = snapshot(self.root)
        proc = self.run_tool("generate", "view", "iguanas")
        expected = b"".join(b"Path already exists, skipping template creation: " + m.encode() + b".vesk\n"
                            for m in DEFAULT_METHODS)
        self.assertRun(proc, 1, expected + b"Path already exists, skipping view creation: iguanas.zig\n")
        self.assertEqual(snapshot(self.root), before)

        # With the view file gone, it is made again and the templates stay.
        os.unlink(self.views("iguanas.zig"))
        proc = self.run_tool("generate", "view", "iguanas")
        self.assertRun(proc, 0, expected + b"Generated view: " + self.views("iguanas.zig").encode() + b"\n")
        self.assertEqual(read(self.views("iguanas", "get.vesk")), b"edited\n")
        self.assertEqual(read(self.views("iguanas.zig")), fixture("view_iguanas.zig"))

    def test_symbolic_links_at_the_names_are_not_followed(self):
        os.mkdir(self.views("iguanas"))
        target = os.path.join(self.tmp, "outside-target")
        os.symlink(target, self.views("iguanas", "index.vesk"))  # dangling
        os.symlink(target, self.views("iguanas.zig"))
        proc = self.run_tool("generate", "view", "iguanas", "index")
        self.assertRun(proc, 1, b"Path already exists, skipping template creation: index.vesk\n"
                       b"Path already exists, skipping view creation: iguanas.zig\n")
        self.assertFalse(os.path.lexists(target))
        self.assertEqual(os.readlink(self.views("iguanas.zig")), target)

    def test_template_directory_blocked_by_a_file(self):
        with open(self.views("iguanas"), "wb") as f:
            f.write(b"x")
        proc = self.run_tool("generate", "view", "iguanas", "index")
        self.assertRun(proc, 1, b"error: NotDir\n")
        self.assertFalse(os.path.lexists(self.views("iguanas.zig")))

    def test_name_too_long(self):
        proc = self.run_tool("generate", "view", "v" * 300, "index")
        self.assertRun(proc, 1, b"error: NameTooLong\n")

    def test_views_directory_not_writable(self):
        # The templates go into a writable directory; the view file itself
        # cannot be created.
        os.mkdir(self.views("iguanas"))
        self.make_accessible()
        os.chmod(self.views("iguanas"), 0o777)
        proc = self.run_tool("generate", "view", "iguanas", "index", unprivileged=True)
        self.assertRun(proc, 1, self.generated("iguanas", "index.vesk") + b"error: AccessDenied\n")
        self.assertFalse(os.path.lexists(self.views("iguanas.zig")))


# name, words, file below the root, fixture, exists message, help fixture,
# and the "Generated" message for a path.
FILE_GENERATORS = [
    ("partial", ["iguanas", "ziglet"], "src/app/views/iguanas/_ziglet.vesk", None,
     b"Partial already exists: _ziglet.vesk\n", "help_partial.txt", b"Generated partial template: "),
    ("layout", ["standard"], "src/app/views/layouts/standard.vesk", None,
     b"Layout already exists: standard.vesk\n", "help_layout.txt", b"Generated layout: "),
    ("job", ["iguana"], "src/app/jobs/iguana.zig", "job.zig",
     b"Job already exists: iguana.zig\n", "help_job.txt", b"Generated job: "),
    ("middleware", ["IguanaBrain"], "src/app/middleware/IguanaBrain.zig", "middleware.zig",
     b"Middleware already exists: IguanaBrain.zig\n", "help_middleware.txt", None),
    ("mailer", ["iguana"], "src/app/mailers/iguana.zig", "mailer.zig",
     b"Mailer already exists: iguana.zig\n", "help_mailer.txt", b"Generated mailer: "),
]

PARTIAL_TEXT = b"<div>Partial content goes here.</div>\n"
LAYOUT_TEXT = b"<html>\n  <head></head>\n  <body>\n    <main>{{vesk.content}}</main>\n  </body>\n</html>\n"
HTML_TEXT = b"<div>HTML content goes here</div>\n"
TEXT_TEXT = b"Text content goes here\n"


def registration(path, name):
    text = fixture("middleware_registration.txt").decode()
    text = text.replace("{s}", path, 1).replace("{s}", name, 1)
    return text.replace("{{", "{").replace("}}", "}").encode()


class FileGeneratorTest(GenerateTest):
    def expected_text(self, name, fixture_name):
        if fixture_name:
            return fixture(fixture_name)
        return PARTIAL_TEXT if name == "partial" else LAYOUT_TEXT

    def expected_output(self, name, words, path, prefix):
        if name == "middleware":
            return registration(path, words[0])
        out = prefix + path.encode() + b"\n"
        if name == "mailer":
            tdir = self.p("src", "app", "mailers", words[0])
            out += b"Generated mailer template: " + os.path.join(tdir, "html.vesk").encode() + b"\n"
            out += b"Generated mailer template: " + os.path.join(tdir, "text.vesk").encode() + b"\n"
        return out

    def test_each_generator_writes_its_file_once(self):
        for name, words, rel, fix, exists, _, prefix in FILE_GENERATORS:
            with self.subTest(generator=name):
                path = self.p(rel)
                proc = self.run_tool("generate", name, *words)
                self.assertRun(proc, 0, self.expected_output(name, words, path, prefix))
                self.assertEqual(read(path), self.expected_text(name, fix))
                before = snapshot(self.root)
                self.assertRun(self.run_tool("generate", name, *words), 1, exists)
                self.assertEqual(snapshot(self.root), before)

    def test_nothing_else_is_touched(self):
        # The middleware generator only prints the lines for src/main.zig;
        # no generator writes anything but its own files and directories.
        main = self.p("src", "main.zig")
        with open(main, "wb") as f:
            f.write(b"// the user's main\n")
        for name, words, rel, *_ in FILE_GENERATORS:
            with self.subTest(generator=name):
                before = snapshot(self.root)
                self.assertEqual(self.run_tool("generate", name, *words).status, 0)
                after = snapshot(self.root)
                self.assertEqual({k: after.get(k) for k in before}, before)
                path = self.p(rel)
                allowed = {path}
                d = os.path.dirname(path)
                while d != self.root:
                    allowed.add(d)
                    d = os.path.dirname(d)
                if name == "mailer":
                    tdir = self.p("src", "app", "mailers", words[0])
                    allowed |= {tdir, os.path.join(tdir, "html.vesk"), os.path.join(tdir, "text.vesk")}
                new = set(after) - set(before)
                self.assertIn(path, new)
                self.assertLessEqual(new, allowed)

    def test_new_files_are_created_with_mode_0666_less_the_umask(self):
        previous = os.umask(0)
        try:
            for name, words, rel, *_ in FILE_GENERATORS:
                with self.subTest(generator=name):
                    self.assertEqual(self.run_tool("generate", name, *words).status, 0)
                    self.assertEqual(stat.S_IMODE(os.stat(self.p(rel)).st_mode), 0o666)
            self.assertEqual(self.run_tool("generate", "view", "iguanas", "index").status, 0)
            os.umask(0o027)
            self.assertEqual(self.run_tool("generate", "view", "lizards", "get").status, 0)
        finally:
            os.umask(previous)
        tdir = self.p("src", "app", "mailers", "iguana")
        modes = {
            self.p("src", "app", "views", "iguanas.zig"): 0o666,
            self.p("src", "app", "views", "iguanas", "index.vesk"): 0o666,
            os.path.join(tdir, "html.vesk"): 0o666,
            os.path.join(tdir, "text.vesk"): 0o666,
            self.p("src", "app", "views", "lizards.zig"): 0o640,
            self.p("src", "app", "views", "lizards", "get.vesk"): 0o640,
        }
        for path, mode in modes.items():
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), mode, path)

    def test_sizes_of_texts_and_helps(self):
        sizes = {"job.zig": 884, "middleware.zig": 1707, "help_partial.txt": 129, "help_layout.txt": 191,
                 "help_job.txt": 205, "help_mailer.txt": 141, "help_middleware.txt": 116, "help_secret.txt": 94}
        for name, size in sizes.items():
            self.assertEqual(len(fixture(name)), size, name)
        self.assertEqual(fixture("mailer.zig").count(b"\n"), 33)
        self.assertEqual((len(PARTIAL_TEXT), len(LAYOUT_TEXT)), (38, 84))

    def test_existing_entries_are_never_touched(self):
        # A user's file (also read-only), a dangling link and a link to a
        # file elsewhere: each is reported as existing and left as it is.
        target = os.path.join(self.tmp, "target")
        cases = ["file", "readonly", "dangling", "link"]
        for name, words, rel, _, exists, _, _ in FILE_GENERATORS:
            for case in cases:
                with self.subTest(generator=name, case=case):
                    path = self.p(rel)
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    for p in (path, target):
                        if os.path.lexists(p):
                            os.unlink(p)
                    if case in ("file", "readonly"):
                        with open(path, "wb") as f:
                            f.write(b"user's own\n")
                        if case == "readonly":
                            os.chmod(path, 0o444)
                    else:
                        if case == "link":
                            with open(target, "wb") as f:
                                f.write(b"elsewhere\n")
                        os.symlink(target, path)
                    before = snapshot(self.tmp)
                    self.assertRun(self.run_tool("generate", name, *words), 1, exists)
                    self.assertEqual(snapshot(self.tmp), before)
                    if case == "dangling":
                        self.assertFalse(os.path.lexists(target))

    def test_wrong_words_print_help(self):
        cases = {
            "partial": [[], ["iguanas"], ["a", "b", "c"]],
            "layout": [[], ["a", "b"]],
            "job": [[], ["a", "b"]],
            "mailer": [[], ["a", "b"]],
            "middleware": [[], ["A", "B"], ["iguanaBrain"], ["Iguana_Brain"], ["9Lives"], [""], ["_Iguana"]],
        }
        helps = {g[0]: fixture(g[5]) for g in FILE_GENERATORS}
        before = snapshot(self.root)
        for name, word_lists in cases.items():
            for words in word_lists:
                with self.subTest(generator=name, words=words):
                    self.assertRun(self.run_tool("generate", name, *words), 1, helps[name])
            with self.subTest(generator=name, help=True):
                self.assertRun(self.run_tool("generate", name, "x", "y", "z", "--help"), 0, helps[name])
                self.assertRun(self.run_tool("generate", name, "--help"), 0, helps[name])
        self.assertEqual(snapshot(self.root), before)

    def test_middleware_names_that_pass(self):
        for word in ["I", "IGUANA", "Iguana-Brain", "Iguana.Brain", "Z9"]:
            with self.subTest(word=word):
                path = self.p("src", "app", "middleware", word + ".zig")
                self.assertRun(self.run_tool("generate", "middleware", word), 0, registration(path, word))
                self.assertEqual(read(path), fixture("middleware.zig"))

    def test_partial_makes_nested_view_directories(self):
        proc = self.run_tool("generate", "partial", "admin/iguanas", "row")
        path = self.p("src", "app", "views", "admin", "iguanas", "_row.vesk")
        self.assertRun(proc, 0, b"Generated partial template: " + path.encode() + b"\n")

    def test_layout_name_with_a_slash_needs_the_directory(self):
        self.assertRun(self.run_tool("generate", "layout", "admin/main"), 1, b"error: FileNotFound\n")
        self.assertFalse(os.path.lexists(self.p("src", "app", "views", "layouts", "admin")))
        os.mkdir(self.p("src", "app", "views", "layouts", "admin"))
        path = self.p("src", "app", "views", "layouts", "admin", "main.vesk")
        self.assertRun(self.run_tool("generate", "layout", "admin/main"), 0,
                       b"Generated layout: " + path.encode() + b"\n")

    def test_directory_blocked_by_a_file(self):
        with open(self.p("src", "app", "jobs"), "wb") as f:
            f.write(b"")
        self.assertRun(self.run_tool("generate", "job", "iguana"), 1, b"error: NotDir\n")

    def test_directory_not_writable(self):
        self.make_accessible()
        before = snapshot(self.root)
        for name, words, *_ in FILE_GENERATORS:
            with self.subTest(generator=name):
                proc = self.run_tool("generate", name, *words, unprivileged=True)
                self.assertRun(proc, 1, b"error: AccessDenied\n")
        self.assertEqual(snapshot(self.root), before)


class MailerTemplateTest(GenerateTest):
    def setUp(self):
        super().setUp()
        self.tdir = self.p("src", "app", "mailers", "iguana")
        self.source = self.p("src", "app", "mailers", "iguana.zig")

    def skip(self, which):
        return b"Template already exists: `src/app/mailers/iguana/" + which + b".vesk` - skipping.\n"

    def made(self, which):
        return b"Generated mailer template: " + os.path.join(self.tdir, which + ".vesk").encode() + b"\n"

    def test_templates_that_exist_are_skipped(self):
        os.makedirs(self.tdir)
        for which in ("html", "text"):
            with open(os.path.join(self.tdir, which + ".vesk"), "wb") as f:
                f.write(b"mine\n")
        before = {k: v for k, v in snapshot(self.tdir).items()}
        proc = self.run_tool("generate", "mailer", "iguana", cwd=self.p("src", "app"))
        self.assertRun(proc, 0, b"Generated mailer: " + self.source.encode() + b"\n"
                       + self.skip(b"html") + self.skip(b"text"))
        self.assertEqual(snapshot(self.tdir), before)
        self.assertEqual(read(self.source), fixture("mailer.zig"))

    def test_text_skip_comes_before_the_new_html(self):
        os.makedirs(self.tdir)
        os.symlink("/nonexistent/target", os.path.join(self.tdir, "text.vesk"))
        proc = self.run_tool("generate", "mailer", "iguana")
        self.assertRun(proc, 0, b"Generated mailer: " + self.source.encode() + b"\n"
                       + self.skip(b"text") + self.made("html"))
        self.assertEqual(read(os.path.join(self.tdir, "html.vesk")), HTML_TEXT)
        self.assertEqual(os.readlink(os.path.join(self.tdir, "text.vesk")), "/nonexistent/target")

    def test_no_message_lands_in_a_file_when_started_without_standard_streams(self):
        # Started with descriptors 0, 1 and 2 all closed, the first files the
        # generator opens would take those numbers; the skip message of
        # text.vesk comes while html.vesk is open, and must not go into it.
        os.makedirs(self.tdir)
        with open(os.path.join(self.tdir, "text.vesk"), "wb") as f:
            f.write(b"mine\n")

        def close_standard_streams():
            for fd in (0, 1, 2):
                os.close(fd)

        proc = subprocess.run([harness.BIN, "generate", "mailer", "iguana"], cwd=self.root, env=harness.base_env(),
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              preexec_fn=close_standard_streams, timeout=60)
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(read(self.source), fixture("mailer.zig"))
        self.assertEqual(read(os.path.join(self.tdir, "html.vesk")), HTML_TEXT)
        self.assertEqual(read(os.path.join(self.tdir, "text.vesk")), b"mine\n")

    def test_template_texts(self):
        self.assertEqual(self.run_tool("generate", "mailer", "iguana").status, 0)
        self.assertEqual(read(os.path.join(self.tdir, "html.vesk")), HTML_TEXT)
        self.assertEqual(read(os.path.join(self.tdir, "text.vesk")), TEXT_TEXT)

    def test_existing_source_stops_before_templates(self):
        os.makedirs(os.path.dirname(self.source))
        with open(self.source, "wb") as f:
            f.write(b"mine\n")
        self.assertRun(self.run_tool("generate", "mailer", "iguana"), 1, b"Mailer already exists: iguana.zig\n")
        self.assertFalse(os.path.lexists(self.tdir))

    def test_template_directory_blocked_by_a_file(self):
        os.makedirs(os.path.dirname(self.source))
        with open(self.tdir, "wb") as f:
            f.write(b"")
        proc = self.run_tool("generate", "mailer", "iguana")
        self.assertRun(proc, 1, b"Generated mailer: " + self.source.encode() + b"\nerror: NotDir\n")
        self.assertEqual(read(self.source), fixture("mailer.zig"))


class FaultTest(GenerateTest):
    """Writing under faults. A file the run created and could not finish is
    removed again, so a later run does not take it for the user's and writes
    it whole."""

    def views(self, *parts):
        return self.p("src", "app", "views", *parts)

    def generated_view(self, prefix_lines=b""):
        return prefix_lines + b"Generated view: " + self.views("iguanas.zig").encode() + b"\n"

    def templates(self, message=b"Generated template: "):
        return b"".join((message + self.views("iguanas", m + ".vesk").encode() if message.startswith(b"Gen")
                         else message + m.encode() + b".vesk") + b"\n" for m in DEFAULT_METHODS)

    def test_file_size_limit_is_an_error(self):
        # Each of these files is larger than the limit; the view's templates
        # are not, and stay.
        limit = ["prlimit", "--fsize=500", "--"]
        skipped = self.templates(b"Path already exists, skipping template creation: ")
        cases = [
            (["job", "iguana"], "src/app/jobs/iguana.zig", b"", fixture("job.zig"), None),
            (["middleware", "IguanaBrain"], "src/app/middleware/IguanaBrain.zig", b"", fixture("middleware.zig"),
             None),
            (["mailer", "iguana"], "src/app/mailers/iguana.zig", b"", fixture("mailer.zig"), None),
            (["view", "iguanas"], "src/app/views/iguanas.zig", self.templates(), fixture("view_iguanas.zig"),
             self.generated_view(skipped)),
        ]
        for words, rel, before_error, text, rerun_output in cases:
            with self.subTest(words=words):
                self.assertRun(self.run_tool("generate", *words, wrapper=limit), 1,
                               before_error + b"error: FileTooBig\n")
                self.assertFalse(os.path.lexists(self.p(rel)))
                proc = self.run_tool("generate", *words)
                self.assertEqual(proc.status, 0, proc)
                if rerun_output is not None:
                    self.assertEqual(proc.stderr, rerun_output)
                self.assertEqual(read(self.p(rel)), text)

    def test_full_disk_leaves_no_file_of_its_own(self):
        disk = harness.SmallDisk(self, self.p("src", "app"))
        os.makedirs(disk.path("views"))
        cases = [
            (["job", "iguana"], "jobs/iguana.zig", fixture("job.zig")),
            (["middleware", "IguanaBrain"], "middleware/IguanaBrain.zig", fixture("middleware.zig")),
            (["partial", "iguanas", "ziglet"], "views/iguanas/_ziglet.vesk", PARTIAL_TEXT),
            (["layout", "standard"], "views/layouts/standard.vesk", LAYOUT_TEXT),
            (["mailer", "iguana"], "mailers/iguana.zig", fixture("mailer.zig")),
            # The first template's write fails; the run ends there.
            (["view", "lizards"], "views/lizards/index.vesk", TEMPLATE),
        ]
        for words, rel, text in cases:
            with self.subTest(words=words):
                disk.fill()
                proc = self.run_tool("generate", *words, wrapper=disk.wrapper(self.root))
                self.assertRun(proc, 1, b"error: NoSpaceLeft\n")
                self.assertFalse(os.path.lexists(disk.path(rel)))
                disk.free()
                proc = self.run_tool("generate", *words, wrapper=disk.wrapper(self.root))
                self.assertEqual(proc.status, 0, proc)
                self.assertNotIn(b"already exists", proc.stderr)
                with open(disk.path(rel), "rb") as f:
                    self.assertEqual(f.read(), text)

    def test_full_disk_removes_the_unwritten_mailer_templates(self):
        # Room for the source only: html.vesk's write fails while text.vesk
        # is created and not yet written. Both go.
        disk = harness.SmallDisk(self, self.p("src", "app"))
        os.makedirs(disk.path("views"))
        disk.fill(free_pages=1)
        source = self.p("src", "app", "mailers", "iguana.zig")
        proc = self.run_tool("generate", "mailer", "iguana", wrapper=disk.wrapper(self.root))
        self.assertRun(proc, 1, b"Generated mailer: " + source.encode() + b"\nerror: NoSpaceLeft\n")
        self.assertEqual(os.listdir(disk.path("mailers", "iguana")), [])
        os.remove(disk.path("mailers", "iguana.zig"))
        disk.free()
        proc = self.run_tool("generate", "mailer", "iguana", wrapper=disk.wrapper(self.root))
        tdir = os.path.join(os.path.dirname(source), "iguana")
        self.assertRun(proc, 0, b"Generated mailer: " + source.encode() + b"\n"
                       + b"".join(b"Generated mailer template: " + os.path.join(tdir, t).encode() + b"\n"
                                  for t in ("html.vesk", "text.vesk")))

    def test_failed_close_is_a_failed_write(self):
        harness.require_root(self)
        source = self.p("src", "app", "mailers", "iguana.zig")
        cases = [
            (["job", "iguana"], "src/app/jobs/iguana.zig", b"", fixture("job.zig")),
            (["view", "iguanas", "index"], "src/app/views/iguanas/index.vesk", b"", TEMPLATE),
            (["view", "lizards", "get"], "src/app/views/lizards.zig",
             b"Generated template: " + self.views("lizards", "get.vesk").encode() + b"\n", None),
            # text.vesk is created and not yet written when html.vesk fails.
            (["mailer", "iguana"], "src/app/mailers/iguana/html.vesk",
             b"Generated mailer: " + source.encode() + b"\n", HTML_TEXT),
        ]
        for words, rel, before_error, text in cases:
            with self.subTest(words=words):
                traced = harness.strace_wrapper(self.p(rel), "close:error=EIO")
                proc = self.run_tool("generate", *words, wrapper=traced, env=harness.untraced_env(harness.base_env()))
                self.assertRun(proc, 1, before_error + b"error: InputOutput\n")
                self.assertFalse(os.path.lexists(self.p(rel)))
                if words[0] == "mailer":
                    self.assertEqual(os.listdir(os.path.dirname(self.p(rel))), [])
                    continue
                self.assertEqual(self.run_tool("generate", *words).status, 0)
                if text is not None:
                    self.assertEqual(read(self.p(rel)), text)

    def test_absolute_paths_without_proc(self):
        harness.require_root(self)
        if harness.SANITIZE:
            self.skipTest("the sanitizer runtime cannot start without /proc")
        bare = harness.no_proc_wrapper()
        job = self.p("src", "app", "jobs", "iguana.zig")
        self.assertRun(self.run_tool("generate", "job", "iguana", wrapper=bare), 0,
                       b"Generated job: " + job.encode() + b"\n")
        proc = self.run_tool("generate", "view", "admin/iguanas", "index", wrapper=bare,
                             cwd=self.p("src", "app"))
        self.assertRun(proc, 0, b"Generated template: " + self.views("admin", "iguanas", "index.vesk").encode()
                       + b"\nGenerated view: " + self.views("admin", "iguanas.zig").encode() + b"\n")


class SecretTest(GenerateTest):
    def test_one_line_of_128_characters(self):
        before = snapshot(self.root)
        secrets = set()
        for words in (["generate", "secret"], ["generate", "secret", "more", "words"], ["g", "secret"]):
            with self.subTest(words=words):
                proc = self.run_tool(*words)
                self.assertEqual(proc.status, 0)
                line = proc.stderr
                self.assertEqual(len(line), 129)
                self.assertTrue(line.endswith(b"\n"))
                self.assertTrue(all(c in ALPHABET for c in line[:-1]), line)
                secrets.add(line)
        self.assertEqual(len(secrets), 3)
        self.assertEqual(snapshot(self.root), before)

    def test_help(self):
        self.assertRun(self.run_tool("generate", "secret", "--help"), 0, fixture("help_secret.txt"))



def failing_held_write(path):
    """strace words that hold every write to `path` (an absolute path, which
    may be created later) for two seconds and then fail it with ENOSPC."""
    return ["strace", "-f", "-qq", "-o", "/dev/null", "-P", path, "-e", "trace=write",
            "-e", "inject=write:error=ENOSPC:delay_enter=2000000", "--"]


class NameReplacedTest(GenerateTest):
    """A file the run created and could not finish is removed only while its
    name still leads to it: a file that another program renamed to that name
    meanwhile is not the run's, and stays."""

    def test_file_renamed_over_an_unfinished_one_stays(self):
        harness.require_root(self)
        mailer = self.p("src", "app", "mailers", "iguana.zig")
        cases = [
            # words, the file whose write fails, the names replaced during that write, printed before the error
            (["job", "iguana"], "src/app/jobs/iguana.zig", ["src/app/jobs/iguana.zig"], b""),
            # html.vesk's write fails; text.vesk, created and not yet written,
            # is dropped with the run.
            (["mailer", "iguana"], "src/app/mailers/iguana/html.vesk",
             ["src/app/mailers/iguana/html.vesk", "src/app/mailers/iguana/text.vesk"],
             b"Generated mailer: " + mailer.encode() + b"\n"),
        ]
        for words, failing, replaced, before_error in cases:
            with self.subTest(words=words):
                argv = failing_held_write(self.p(failing)) + [harness.BIN, "generate", *words]
                run = harness.SteppedRun(self, argv, self.root, harness.untraced_env(harness.base_env()))
                paths = [self.p(rel) for rel in replaced]
                self.assertTrue(run.wait_until(lambda: all(os.path.exists(p) for p in paths)),
                                "the run never created " + ", ".join(replaced))
                theirs = {}
                for n, path in enumerate(paths):
                    theirs[path] = ("another program's file %d\n" % n).encode()
                    with open(self.path("theirs"), "wb") as f:
                        f.write(theirs[path])
                    os.rename(self.path("theirs"), path)
                # The run still holds its own files open: it has not yet
                # cleaned up after the failing write.
                held = run.open_files()
                for path in paths:
                    self.assertIn(path + " (deleted)", held)
                self.assertEqual(run.finish(), (1, b"", before_error + b"error: NoSpaceLeft\n"))
                for path in paths:
                    self.assertEqual(read(path) if os.path.exists(path) else None, theirs[path], path)


if __name__ == "__main__":
    unittest.main()
