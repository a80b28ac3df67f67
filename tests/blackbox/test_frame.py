"""The command-line frame seen from outside: the top-level help, the parse
errors with their messages and exit status, unknown verbs, the global help
flag reaching a verb, failed writes to standard error, and children started
from a tool that was started with SIGCHLD ignored."""

import os
import signal
import sys
import unittest

import harness
from harness import BROKEN_PIPE, CLOSED

TOP_HELP = (
    b"Usage: pelmox [COMMAND]\n"
    b"\n"
    b"Options:\n"
    b"  -h, --help   Print help and exit\n"
    b"\n"
    b"Commands:\n"
    b"\n"
    b"  init         Initialize a new project.\n"
    b"  update       Update current project to latest version of Pelmox.\n"
    b"  generate     Generate scaffolding.\n"
    b"  server       Run a development server.\n"
    b"  routes       List all routes in your app.\n"
    b"  bundle       Create a deployment bundle.\n"
    b"  test         Run app tests.\n"
    b"\n"
    b" Pass --help to any command for more information, e.g. `pelmox init --help`\n"
)

ROUTES_HELP = (
    b"Usage: pelmox routes \n"
    b"\n"
    b"Output all available routes for this app.\n"
    b"\n"
    b"Example:\n"
    b"\n"
    b"  pelmox routes\n"
    b"\n"
)

NOT_A_PROJECT = b"Exceeded maximum parent directory depth.\nUnable to detect Pelmox project directory.\n"

INVALID = b"error: InvalidArguments\n"
PLACEMENT = b"An option with argument must be the last option for short command line options.\n"


class TopLevelHelpTest(harness.TempDirTest):
    def test_help_texts_have_their_exact_sizes(self):
        self.assertEqual(len(TOP_HELP), 461)
        self.assertEqual(TOP_HELP.count(b"\n"), 16)
        self.assertEqual(len(ROUTES_HELP), 93)

    def test_no_verb_prints_the_top_level_help(self):
        cases = [
            [],
            ["--help"],
            ["-h"],
            ["-hh"],
            ["--help=yes"],
            ["--help", "--help=n"],
            # "-" is a positional and never takes the verb's place.
            ["-"],
            ["-", "-h"],
            # After the separator nothing is a verb or an option.
            ["--", "routes", "--help"],
            ["--", "--nope"],
        ]
        for args in cases:
            with self.subTest(args=args):
                r = self.run_tool(args)
                self.assertEqual(r.stderr, TOP_HELP)
                self.assertEqual(r.stdout, b"")
                self.assertEqual(r.status, 0)

    def test_unknown_verb_is_reported_and_skipped(self):
        cases = [
            (["Init"], b"Unknown verb 'Init'.\n" + TOP_HELP),
            ([""], b"Unknown verb ''.\n" + TOP_HELP),
            (["ROUTES", "-h"], b"Unknown verb 'ROUTES'.\n" + TOP_HELP),
            (["nope", "again"], b"Unknown verb 'nope'.\nUnknown verb 'again'.\n" + TOP_HELP),
            # A later word that names a verb is chosen and runs.
            (["nope", "routes", "--help"], b"Unknown verb 'nope'.\n" + ROUTES_HELP),
            (["", "r", "-h"], b"Unknown verb ''.\n" + ROUTES_HELP),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                r = self.run_tool(args)
                self.assertEqual(r.stderr, expected)
                self.assertEqual(r.stdout, b"")
                self.assertEqual(r.status, 0)


class ParseErrorTest(harness.TempDirTest):
    # Each case: the arguments and the reports printed before the final
    # error line, in command-line order.
    CASES = [
        (["--nope"], b"The option nope does not exist\n"),
        (["--nope=value=more"], b"The option nope does not exist\n"),
        (["--=x"], b"The option  does not exist\n"),
        (["-x"], b"The option -x does not exist\n"),
        (["-hx"], b"The option -x does not exist\n"),
        (["-p", "dir", "init"], b"The option -p does not exist\nUnknown verb 'dir'.\n"),
        # A verb's options count only after its word.
        (["--fail-fast", "test"], b"The option fail-fast does not exist\n"),
        (["--optimize=Debug", "bundle"], b"The option optimize does not exist\n"),
        (["-f", "t"], b"The option -f does not exist\n"),
        # Verbs without options reject every verb option and every short
        # option but -h.
        (["routes", "--reload"], b"The option reload does not exist\n"),
        (["routes", "-f"], b"The option -f does not exist\n"),
        (["update", "--path=x"], b"The option path does not exist\n"),
        (["generate", "-p", "x"], b"The option -p does not exist\n"),
        (["server", "-r"], b"The option -r does not exist\n"),
        (["server", "--optimize=Debug"], b"The option optimize does not exist\n"),
        (["init", "--reload"], b"The option reload does not exist\n"),
        # Boolean words.
        (["server", "--reload=1"], b"Invalid value '1' for option --reload\n"),
        (["server", "--reload=on"], b"Invalid value 'on' for option --reload\n"),
        (["server", "--reload=yess"], b"Invalid value 'yess' for option --reload\n"),
        (["--help=maybe"], b"Invalid value 'maybe' for option --help\n"),
        (["test", "--fail-fast=0"], b"Invalid value '0' for option --fail-fast\n"),
        # Enumerations are matched exactly.
        (["bundle", "--optimize=debug"], b"Invalid value 'debug' for option --optimize\n"),
        (["bundle", "--arch", "mips"], b"Invalid value 'mips' for option --arch\n"),
        (["b", "--os=Linux"], b"Invalid value 'Linux' for option --os\n"),
        (["bundle", "--os="], b"Invalid value '' for option --os\n"),
        (["bundle", "--optimize=Debug", "--optimize=fast"], b"Invalid value 'fast' for option --optimize\n"),
        # A value-taking option takes the next word, whatever it looks like.
        (["bundle", "--optimize", "--arch=x86"], b"Invalid value '--arch=x86' for option --optimize\n"),
        (["bundle", "--arch", "--help"], b"Invalid value '--help' for option --arch\n"),
        # Missing values; a following "--" counts as missing and is used up.
        (["bundle", "--os"], b"Missing argument for option --os\n"),
        (["init", "--path"], b"Missing argument for option --path\n"),
        (["init", "-p"], b"Missing argument for option --path\n"),
        (["init", "--path", "--", "word"], b"Missing argument for option --path\n"),
        (["init", "-p", "--", "-x"], b"Missing argument for option --path\nThe option -x does not exist\n"),
        # Short clusters: a value-taking short option must come last.
        (["init", "-pdir"], PLACEMENT + b"The option -d does not exist\n"
                                        b"The option -i does not exist\n"
                                        b"The option -r does not exist\n"),
        (["init", "-ph", "x"], PLACEMENT),
        (["init", "-fp", "dir"], b"The option -f does not exist\n"),
        (["t", "-hfx"], b"The option -x does not exist\n"),
        # Arguments after the separator are never examined.
        (["--nope", "--", "--also", "-x"], b"The option nope does not exist\n"),
        # Several errors in one run, each reported where it is met.
        (["--a", "Init", "routes", "--b=1", "-zq"],
         b"The option a does not exist\n"
         b"Unknown verb 'Init'.\n"
         b"The option b does not exist\n"
         b"The option -z does not exist\n"
         b"The option -q does not exist\n"),
        (["server", "--reload=yes", "--reload=2", "-x", "--os=linux", "extra"],
         b"Invalid value '2' for option --reload\n"
         b"The option -x does not exist\n"
         b"The option os does not exist\n"),
        (["bundle", "--arch=arm", "--os", "plan9", "--optimize"],
         b"Invalid value 'arm' for option --arch\n"
         b"Invalid value 'plan9' for option --os\n"
         b"Missing argument for option --optimize\n"),
    ]

    def test_parse_errors(self):
        # Inside a project with a build tool at hand, so that a command that
        # ran in spite of the errors would show.
        self.make_project()
        zig = self.fake_zig()
        for args, reports in self.CASES:
            with self.subTest(args=args):
                r = self.run_tool(args)
                self.assertEqual(r.stderr, reports + INVALID)
                self.assertEqual(r.stdout, b"")
                self.assertEqual(r.status, 1)
        self.assertEqual(zig.calls(), [])


class GlobalHelpFlagTest(harness.TempDirTest):
    def test_help_flag_reaches_the_verb_wherever_it_stands(self):
        cases = [
            ["routes", "--help"],
            ["routes", "-h"],
            ["-h", "routes"],
            ["--help", "r"],
            ["r", "--help=TRUE"],
            ["routes", "--help=Y"],
            ["routes", "--help="],
            ["-h", "routes", "extra", "words"],
            ["routes", "-h", "--", "--nope"],
        ]
        for args in cases:
            with self.subTest(args=args):
                r = self.run_tool(args)
                self.assertEqual(r.stderr, ROUTES_HELP)
                self.assertEqual(r.stdout, b"")
                self.assertEqual(r.status, 0)

    def test_false_help_words_leave_the_verb_to_run(self):
        # Outside a project, so a verb that runs says so.
        for word in ["f", "N", "no", "FALSE", "False", "n"]:
            with self.subTest(word=word):
                r = self.run_tool(["routes", f"--help={word}"])
                self.assertEqual(r.stderr, NOT_A_PROJECT)
                self.assertEqual(r.status, 1)

    def test_last_help_word_wins(self):
        r = self.run_tool(["--help", "routes", "--help=no"])
        self.assertEqual(r.stderr, NOT_A_PROJECT)
        r = self.run_tool(["--help=no", "routes", "-h"])
        self.assertEqual(r.stderr, ROUTES_HELP)


class FailedWriteTest(harness.TempDirTest):
    def test_help_into_a_closed_pipe_fails(self):
        # The write fails with BrokenPipe; the error report goes into the same
        # pipe and is lost, so only the status tells.
        # A parse report that cannot be written ends the parse as well.
        for args in [[], ["--help"], ["routes", "--help"], ["Init"], ["--nope"]]:
            with self.subTest(args=args):
                r = self.run_tool(args, stderr_target=BROKEN_PIPE)
                self.assertEqual(r.stdout, b"")
                self.assertEqual(r.status, 1)

    def test_help_with_standard_error_closed_fails(self):
        for args in [[], ["-h"], ["routes", "-h"]]:
            with self.subTest(args=args):
                r = self.run_tool(args, stderr_target=CLOSED)
                self.assertEqual(r.stdout, b"")
                self.assertEqual(r.status, 1)

    def test_lost_message_does_not_stop_the_command(self):
        # The "[exec]" line of test is a message print: lost in the closed
        # pipe, and the build tool still runs and decides the status.
        zig = self.fake_zig({"exit": 7})
        r = self.run_tool(["test"], stderr_target=BROKEN_PIPE)
        self.assertEqual(r.status, 7)
        self.assertEqual(len(zig.calls()), 1)

    def test_lost_search_message_still_ends_with_status_1(self):
        r = self.run_tool(["routes"], stderr_target=BROKEN_PIPE)
        self.assertEqual(r.stdout, b"")
        self.assertEqual(r.status, 1)


# The build tool: records the SigIgn mask it was started with in $IGN_LOG
# (Python, unlike a shell, leaves SIGCHLD as it finds it); a bundle build
# installs .bundle/bin/app, a server build an application that exits with 3.
RECORDING_ZIG = r"""#!{python}
import os, sys
with open("/proc/self/status") as f, open(os.environ["IGN_LOG"], "a") as log:
    log.writelines(line for line in f if line.startswith("SigIgn:"))
words = " ".join(sys.argv[1:])
if "--prefix .bundle" in words:
    os.makedirs(".bundle/bin", exist_ok=True)
    with open(".bundle/bin/app", "w") as f:
        f.write("app\n")
elif "pelmox_runner" in words:
    os.makedirs("zig-out/bin", exist_ok=True)
    with open("zig-out/bin/app", "w") as f:
        f.write("#!/bin/sh\nexit 3\n")
    os.chmod("zig-out/bin/app", 0o755)
    with open(".pelmox", "w") as f:
        f.write("app\n")
"""

# Starts the tool with SIGCHLD ignored, as some supervisors leave it.
SIGCHLD_IGNORED = [sys.executable, "-c",
                   "import os, signal, sys; signal.signal(signal.SIGCHLD, signal.SIG_IGN); "
                   "os.execv(sys.argv[1], sys.argv[1:])"]


class StartedWithSigchldIgnoredTest(harness.TempDirTest):
    """The system would reap every child itself, before any wait of the
    tool's could see how it ended, and every program it starts would
    inherit that. Each command still waits for its children, and what it
    starts gets SIGCHLD with its default action."""

    def test_children_are_waited_for_and_get_the_default_action(self):
        root = self.make_project("proj")
        bin_dir = self.mkdirs("bin")
        harness.install_program(bin_dir, "zig", RECORDING_ZIG.format(python=os.path.realpath(sys.executable)))
        log = self.path("ign.log")
        done = b"Bundle `bundle.tar.gz` generated successfully. \xe2\x9c\x85\n"
        cases = {
            "bundle": (["bundle"], 0, lambda err: err.endswith(done)),
            "routes": (["routes"], 0, lambda err: err == b""),
            "server --reload=false": (["server", "--reload=false"], 3, lambda err: b"\xe2\x9c\x85\n" in err),
            "test": (["test"], 0, lambda err: err == b"[exec] zig build pelmox:test\n"),
        }
        for label, (args, status, shows) in cases.items():
            with self.subTest(label):
                if os.path.exists(log):
                    os.remove(log)
                r = harness.run(args, root, env=harness.base_env([bin_dir], IGN_LOG=log), wrapper=SIGCHLD_IGNORED)
                self.assertEqual(r.status, status, r)
                self.assertTrue(shows(r.stderr), r)
                with open(log) as f:
                    masks = [int(line.split()[1], 16) for line in f]
                self.assertTrue(masks, "the build tool ran")
                for mask in masks:
                    self.assertFalse(mask & (1 << (signal.SIGCHLD - 1)), "the build tool has SIGCHLD ignored")


if __name__ == "__main__":
    unittest.main()
