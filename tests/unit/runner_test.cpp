#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include "capture.hpp"
#include "cli/util/process.hpp"
#include "cli/util/stop_signals.hpp"

namespace {

using testing_support::StderrCapture;
using testing_support::TempDir;

struct Outcome {
    Result<void> result;
    std::string console;
};

Outcome captured(const std::vector<std::string>& argv, const std::string& cwd = "/") {
    StderrCapture capture;
    auto r = util::runCommand(cwd, argv);
    capture.restore();
    return {r, capture.text()};
}

std::vector<std::string> sh(const std::string& script) { return {"sh", "-c", script}; }

const std::string ok_marker = " \xE2\x9C\x85\n";
const std::string fail_marker = " \xE2\x9D\x8C\n";

std::string failureBlock(const std::string& text, const std::string& out, const std::string& err) {
    return "[exec] " + text + fail_marker + "\nError running command: " + text + "\n\n[stdout]:\n\n" + out +
           "\n\n[stderr]:\n\n" + err + "\n";
}

TEST(Runner, SuccessPrintsTheLineAndMarkerOnly) {
    const Outcome r = captured(sh("echo hidden; echo hidden >&2"));
    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.console, "[exec] sh -c echo hidden; echo hidden >&2" + ok_marker);
}

TEST(Runner, FailureShowsBothCaptures) {
    const Outcome empty = captured(sh("exit 3"));
    ASSERT_FALSE(empty.result);
    EXPECT_EQ(empty.result.error(), Error::PelmoxCommandError);
    EXPECT_EQ(empty.console, failureBlock("sh -c exit 3", "", ""));

    const Outcome both = captured(sh("printf 'out\\n'; printf err >&2; exit 1"));
    EXPECT_EQ(both.console, failureBlock("sh -c printf 'out\\n'; printf err >&2; exit 1", "out\n", "err"));
}

TEST(Runner, ChildKilledBySignalIsAFailure) {
    const Outcome r = captured(sh("kill -KILL $$"));
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error(), Error::PelmoxCommandError);
    EXPECT_EQ(r.console, failureBlock("sh -c kill -KILL $$", "", ""));
}

TEST(Runner, OutputUpToTheLimitIsShownWhole) {
    const Outcome r = captured(sh("head -c 51200 /dev/zero | tr '\\0' a; exit 2"));
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.console, failureBlock("sh -c head -c 51200 /dev/zero | tr '\\0' a; exit 2", std::string(51200, 'a'), ""));
}

// A flooding child is stopped and reaped at once: the call neither waits for
// the child to end (it would leave its mark after the sleep) nor leaves it
// running.
void expectStoppedAndReaped(const std::string& flood, Error expected) {
    TempDir dir;
    const std::string pidFile = (dir.path() / "pid").string();
    const std::string doneFile = (dir.path() / "done").string();
    const Outcome r = captured(sh("echo $$ > " + pidFile + "; " + flood + "; sleep 5; touch " + doneFile));
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error(), expected);
    EXPECT_EQ(r.console, "");
    EXPECT_FALSE(std::filesystem::exists(doneFile));
    std::ifstream in(pidFile);
    pid_t pid = 0;
    in >> pid;
    ASSERT_GT(pid, 0);
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(Runner, StreamsOverTheLimit) {
    expectStoppedAndReaped("head -c 51201 /dev/zero", Error::StdoutStreamTooLong);
    expectStoppedAndReaped("head -c 51201 /dev/zero >&2", Error::StderrStreamTooLong);
}

// The child shrinks both pipes to one page, so that each stream blocks it
// long before the capture limit unless the runner reads that stream while
// the other is still open. A runner that drained one stream to its end
// first would stall until the alarm ends the child, and the run would fail.
std::vector<std::string> floodInTurn(int first, int second) {
    return {"python3", "-c",
            "import fcntl, os, signal, sys\n"
            "signal.alarm(20)\n"
            "for fd in (1, 2): fcntl.fcntl(fd, fcntl.F_SETPIPE_SZ, 4096)\n"
            "def put(fd, n):\n"
            "    data = b'x' * n\n"
            "    while data: data = data[os.write(fd, data):]\n"
            "put(int(sys.argv[1]), 40000); put(int(sys.argv[2]), 40000); put(int(sys.argv[1]), 8000)\n",
            std::to_string(first), std::to_string(second)};
}

TEST(Runner, BothPipesAreDrainedTogether) {
    for (const auto& [first, second] : {std::pair{2, 1}, std::pair{1, 2}}) {
        SCOPED_TRACE("first fd " + std::to_string(first));
        const std::vector<std::string> argv = floodInTurn(first, second);
        const Outcome r = captured(argv);
        EXPECT_TRUE(r.result);
        EXPECT_EQ(r.console, "[exec] " + util::commandText(argv) + ok_marker);
    }
}

TEST(Runner, StartFailuresAreErrorsWithoutALine) {
    TempDir dir;
    const std::string script = (dir.path() / "script").string();
    std::ofstream(script) << "#!/bin/sh\n";
    ::chmod(script.c_str(), 0644);

    struct Case {
        std::vector<std::string> argv;
        std::string cwd;
        Error error;
    };
    const std::vector<Case> cases = {
        {{"pelmox-no-such-program"}, "/", Error::FileNotFound},
        {{"/nonexistent/prog"}, "/", Error::FileNotFound},
        {{"true"}, (dir.path() / "missing").string(), Error::FileNotFound},
        {{script}, "/", Error::AccessDenied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv[0] + " in " + c.cwd);
        const Outcome r = captured(c.argv, c.cwd);
        ASSERT_FALSE(r.result);
        EXPECT_EQ(r.result.error(), c.error);
        EXPECT_EQ(r.console, "");
    }
}

TEST(Runner, ChildRunsInTheGivenDirectoryWithoutZigProgress) {
    TempDir dir;
    ::setenv("ZIG_PROGRESS", "3", 1);
    ::setenv("PELMOX_RUNNER_KEEP", "kept", 1);
    const Outcome r = captured(sh("pwd; echo ${ZIG_PROGRESS-unset} $PELMOX_RUNNER_KEEP; exit 1"), dir.path().string());
    ::unsetenv("ZIG_PROGRESS");
    ::unsetenv("PELMOX_RUNNER_KEEP");
    const std::string real = std::filesystem::canonical(dir.path()).string();
    EXPECT_NE(r.console.find("[stdout]:\n\n" + real + "\nunset kept\n\n"), std::string::npos) << r.console;
}

TEST(Runner, CommandTextJoinsWordsWithoutQuoting) {
    const std::vector<std::string> argv = {"zig", "build", "a word", ""};
    EXPECT_EQ(util::commandText(argv), "zig build a word ");
}

TEST(Runner, StreamingRunIgnoresHowTheChildEnded) {
    StderrCapture capture;
    auto exited = util::runCommandStreaming("/", sh("exit 1"));
    auto killed = util::runCommandStreaming("/", sh("kill -TERM $$"));
    auto missing = util::runCommandStreaming("/", std::vector<std::string>{"pelmox-no-such-program"});
    capture.restore();
    EXPECT_TRUE(exited);
    EXPECT_TRUE(killed);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), Error::FileNotFound);
    EXPECT_EQ(capture.text(), "");
}

TEST(Runner, ExecOfAMissingProgramPrintsTheLineFirst) {
    StderrCapture capture;
    const std::vector<std::string> argv = {"pelmox-no-such-program", "build", "pelmox:test"};
    auto r = util::execCommand(argv);
    capture.restore();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::FileNotFound);
    EXPECT_EQ(capture.text(), "[exec] pelmox-no-such-program build pelmox:test\n");
}

TEST(Runner, SearchPath) {
    const char* saved = std::getenv("PATH");
    const std::string keep = saved != nullptr ? saved : "";
    ::unsetenv("PATH");
    EXPECT_EQ(util::searchPath("zig"), (std::vector<std::string>{"/usr/local/bin/zig", "/bin/zig", "/usr/bin/zig"}));
    ::setenv("PATH", "/a:/b/", 1);
    EXPECT_EQ(util::searchPath("zig"), (std::vector<std::string>{"/a/zig", "/b/zig"}));
    ::setenv("PATH", keep.c_str(), 1);
}

// A shell child that has run `setup` and said so on its standard output, so
// that a signal sent afterwards finds its dispositions in place.
util::Child readyChild(const std::string& setup) {
    auto child = util::Child::spawn(sh(setup + "; echo ready; exec sleep 30"),
                                    {"", util::Stdio::Null, util::Stdio::Pipe, util::Stdio::Inherit});
    EXPECT_TRUE(child);
    char buf[6] = {};
    std::size_t got = 0;
    while (got < sizeof buf) {
        const ssize_t n = ::read(child->stdoutFd(), buf + got, sizeof buf - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(std::string(buf, got), "ready\n");
    return std::move(*child);
}

bool inState(pid_t pid, char state) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto paren = stat.rfind(')');
    return paren != std::string::npos && stat.compare(paren, 3, std::string(") ") + state) == 0;
}

bool isZombie(pid_t pid) { return inState(pid, 'Z'); }

TEST(ChildStop, SigtermFirstAndSigkillOnlyAfterTheGrace) {
    using Kind = util::Termination::Kind;
    const auto grace = std::chrono::milliseconds(300);

    util::Child polite = readyChild("true");
    const pid_t politePid = polite.pid();
    auto ended = polite.stop(grace);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->kind, Kind::Signaled);
    EXPECT_EQ(ended->code, SIGTERM);

    util::Child stubborn = readyChild("trap '' TERM");
    const pid_t stubbornPid = stubborn.pid();
    const auto start = std::chrono::steady_clock::now();
    ended = stubborn.stop(grace);
    ASSERT_TRUE(ended);
    EXPECT_GE(std::chrono::steady_clock::now() - start, grace);
    EXPECT_EQ(ended->kind, Kind::Signaled);
    EXPECT_EQ(ended->code, SIGKILL);
    // Both reaped.
    EXPECT_EQ(::kill(politePid, 0), -1);
    EXPECT_EQ(::kill(stubbornPid, 0), -1);

    // One that has ended by itself is collected with its own status.
    auto quick = util::Child::spawn(sh("exit 3"), {});
    ASSERT_TRUE(quick);
    const pid_t pid = quick->pid();
    while (!isZombie(pid)) ::usleep(1000);
    ended = quick->stop(grace);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->kind, Kind::Exited);
    EXPECT_EQ(ended->code, 3);
}

// The bytes of `fd` up to the next line feed.
std::string readLine(int fd) {
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
}

// A child that started a member in the background, which ran `setup`,
// printed its id and became `sleep`; with `own_group` false the child shares
// the test's process group.
std::pair<util::Child, pid_t> childWithMember(const std::string& setup, bool own_group = true) {
    auto child = util::Child::spawn(sh("sh -c '" + setup + "; echo $$; exec sleep 30' & wait"),
                                    {"", util::Stdio::Null, util::Stdio::Pipe, util::Stdio::Inherit, own_group});
    EXPECT_TRUE(child);
    const std::string line = readLine(child->stdoutFd());
    return {std::move(*child), static_cast<pid_t>(std::stoi(line))};
}

bool gone(pid_t pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

// A stop reaches every member of the child's group, and returns only once
// the last of them has ended and been reaped; one that ignores SIGTERM gets
// SIGKILL when the grace is over.
TEST(ChildStop, TheWholeGroupEnds) {
    using Kind = util::Termination::Kind;
    {
        auto [child, member] = childWithMember("true");
        auto ended = child.stop(std::chrono::seconds(30));
        ASSERT_TRUE(ended);
        EXPECT_EQ(ended->kind, Kind::Signaled);
        EXPECT_EQ(ended->code, SIGTERM);
        EXPECT_TRUE(gone(member)) << "the member was stopped and reaped";
    }
    {
        const auto grace = std::chrono::milliseconds(300);
        auto [child, member] = childWithMember("trap \"\" TERM");
        const auto start = std::chrono::steady_clock::now();
        auto ended = child.stop(grace);
        ASSERT_TRUE(ended);
        EXPECT_GE(std::chrono::steady_clock::now() - start, grace);
        EXPECT_EQ(ended->kind, Kind::Signaled);
        EXPECT_EQ(ended->code, SIGTERM) << "the child itself ended at once";
        EXPECT_TRUE(gone(member));
    }
    {
        // In the tool's group (the application) the stop reaches the child
        // alone.
        auto [child, member] = childWithMember("true", false);
        auto ended = child.stop(std::chrono::seconds(30));
        ASSERT_TRUE(ended);
        EXPECT_EQ(::kill(member, 0), 0) << "what it started is its own business";
        ::kill(member, SIGKILL);
    }
}

// A suspended group holds SIGTERM until it is continued: the stop
// continues it, so it ends by SIGTERM at once rather than by SIGKILL once
// the grace is over. A child that has had its stop signal already (from the
// terminal) gets no SIGTERM: only the grace, then SIGKILL.
TEST(ChildStop, NoticeReachesASuspendedGroupAndIsNotRepeated) {
    using Kind = util::Termination::Kind;
    {
        auto [child, member] = childWithMember("true");
        ASSERT_EQ(::kill(-child.pid(), SIGSTOP), 0);
        while (!inState(child.pid(), 'T') || !inState(member, 'T')) ::usleep(1000);
        auto ended = child.stop(std::chrono::hours(1));
        ASSERT_TRUE(ended);
        EXPECT_EQ(ended->kind, Kind::Signaled);
        EXPECT_EQ(ended->code, SIGTERM);
        EXPECT_TRUE(gone(member));
    }
    {
        util::Child child = readyChild("true");
        auto ended = child.stop(std::chrono::milliseconds(300), util::Notice::AlreadyGiven);
        ASSERT_TRUE(ended);
        EXPECT_EQ(ended->kind, Kind::Signaled);
        EXPECT_EQ(ended->code, SIGKILL);
    }
}

// A child leads a process group of its own in the tool's session, without
// the controlling terminal; the application shares the tool's group and
// keeps the terminal. Seen from a process in a session that holds a
// pseudo-terminal, as a shell's job is.
TEST(ChildStop, ChildrenHaveGroupsOfTheirOwnWithoutTheTerminal) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave = ::ptsname(master);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t leader = ::fork();
    ASSERT_GE(leader, 0);
    if (leader == 0) {
        // The session leader takes the terminal; the "tool" is its child.
        ::setsid();
        if (::open(slave.c_str(), O_RDWR) < 0) ::_exit(2);
        const pid_t tool = ::fork();
        if (tool == 0) {
            std::string lines;
            // pid, process group, session and terminal of the tool, then of
            // each child (from its own /proc entry).
            std::ifstream self("/proc/self/stat");
            std::string stat((std::istreambuf_iterator<char>(self)), std::istreambuf_iterator<char>());
            lines += std::to_string(::getpid()) + " " + std::to_string(::getpgrp()) + " " +
                     std::to_string(::getsid(0)) + " " + stat.substr(stat.rfind(')') + 2);
            for (const bool own : {true, false}) {
                auto child = util::Child::spawn(sh("read -r stat < /proc/$$/stat; set -- $stat; echo $$ $5 $6 $7"),
                                                {"", util::Stdio::Null, util::Stdio::Pipe, util::Stdio::Inherit, own});
                if (!child) ::_exit(3);
                lines += readLine(child->stdoutFd()) + "\n";
                if (!child->wait()) ::_exit(4);
            }
            (void)!::write(report[1], lines.data(), lines.size());
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(tool, &status, 0);
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 5);
    }
    ::close(report[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(leader, &status, 0), leader);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // The tool: "pid pgrp sid <stat fields from the state on>", whose fifth
    // word is the terminal.
    std::istringstream tool(readLine(report[0]));
    std::string pid, pgrp, sid, state, ppid, statPgrp, statSid, tty;
    tool >> pid >> pgrp >> sid >> state >> ppid >> statPgrp >> statSid >> tty;
    ASSERT_NE(tty, "0") << "the tool holds the terminal";
    std::istringstream own(readLine(report[0]));
    std::string ownPid, ownPgrp, ownSid, ownTty;
    own >> ownPid >> ownPgrp >> ownSid >> ownTty;
    EXPECT_EQ(ownPgrp, ownPid) << "a group of its own";
    EXPECT_EQ(ownSid, sid) << "in the tool's session";
    EXPECT_EQ(ownTty, "0") << "without the terminal";
    std::istringstream app(readLine(report[0]));
    std::string appPid, appPgrp, appSid, appTty;
    app >> appPid >> appPgrp >> appSid >> appTty;
    EXPECT_EQ(appPgrp, pgrp);
    EXPECT_EQ(appSid, sid);
    EXPECT_EQ(appTty, tty);
    ::close(report[0]);
    ::close(master);
}

// What the process-namespace check below found, as its exit status.
enum GroupCheck : int { LetGo = 0, Reached = 1, NotHandedOut = 2, NoLastPid = 3, Broken = 4 };

// In a process namespace of the caller's own, where nothing else starts a
// process: a child is collected (`stopped`: by a stop, else by a wait), its
// id is handed out again, by setting the namespace's last process id, to a
// process that makes it a group of its own, and a ^Z is passed on. Run as the
// namespace's first process.
[[noreturn]] void checkGroupLetGo(bool stopped) {
    auto child = util::Child::spawn(sh("exit 0"), {});
    if (!child) ::_exit(Broken);
    const pid_t id = child->pid();
    if (stopped ? !child->stop(std::chrono::seconds(10)) : !child->wait()) ::_exit(Broken);
    {
        std::ofstream last("/proc/sys/kernel/ns_last_pid");
        last << id - 1 << std::flush;
        if (!last) ::_exit(NoLastPid);
    }
    const pid_t other = ::fork();
    if (other == 0) {
        ::setpgid(0, 0);
        for (;;) ::pause();
    }
    if (other != id) ::_exit(NotHandedOut);
    ::setpgid(other, other);
    util::signalChildGroups(SIGSTOP);
    ::usleep(100 * 1000);
    int status = 0;
    const pid_t seen = ::waitpid(other, &status, WUNTRACED | WNOHANG);
    ::_exit(seen == other && WIFSTOPPED(status) ? Reached : LetGo);
}

// Once a child has been collected its group is let go of: a later ^Z does
// not reach another process that has been given the same id as a group of
// its own (root only: a process namespace and its last process id).
TEST(ChildStop, ACollectedChildsGroupIsLetGo) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: a process namespace and its ns_last_pid";
    for (const bool stopped : {false, true}) {
        const pid_t helper = ::fork();
        ASSERT_GE(helper, 0);
        if (helper == 0) {
            if (::unshare(CLONE_NEWPID) != 0) ::_exit(100);
            const pid_t first = ::fork();
            if (first == 0) checkGroupLetGo(stopped);
            int status = 0;
            if (first < 0 || ::waitpid(first, &status, 0) != first || !WIFEXITED(status)) ::_exit(Broken);
            ::_exit(WEXITSTATUS(status));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(helper, &status, 0), helper);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "no process namespace can be made here";
        if (WEXITSTATUS(status) == NoLastPid) GTEST_SKIP() << "ns_last_pid cannot be written here";
        ASSERT_NE(WEXITSTATUS(status), Broken);
        ASSERT_NE(WEXITSTATUS(status), NotHandedOut) << "the id was not handed out again";
        EXPECT_EQ(WEXITSTATUS(status), LetGo) << (stopped ? "after a stop" : "after a wait");
    }
}

// While the stop signals are caught, each one ends the wait it lands in: a
// captured run stops its child and prints nothing, a wait for a child
// returns with the child still running, a stop ends its grace at once, and
// nothing new is started.
TEST(StopSignals, ACaughtSignalEndsEveryWait) {
    {
        util::StopSignalScope scope;
        ASSERT_TRUE(scope.install());
        TempDir dir;
        const std::string pidFile = (dir.path() / "pid").string();
        const Outcome r = captured(sh("echo $$ > " + pidFile + "; kill -TERM $PPID; exec sleep 30"));
        ASSERT_FALSE(r.result);
        EXPECT_EQ(r.result.error(), Error::Interrupted);
        EXPECT_EQ(r.console, "");
        EXPECT_EQ(util::stopSignal(), SIGTERM);
        std::ifstream in(pidFile);
        pid_t pid = 0;
        in >> pid;
        ASSERT_GT(pid, 0);
        EXPECT_EQ(::kill(pid, 0), -1);
    }
    {
        util::StopSignalScope scope;
        ASSERT_TRUE(scope.install());
        // It asks the tool to stop, and answers the tool's SIGTERM with a
        // second request (SIGHUP) while it runs on.
        auto child = util::Child::spawn(
            std::vector<std::string>{"python3", "-c",
                                     "import os, signal\n"
                                     "signal.signal(signal.SIGTERM, lambda *_: os.kill(os.getppid(), signal.SIGHUP))\n"
                                     "os.kill(os.getppid(), signal.SIGINT)\n"
                                     "while True: signal.pause()\n"},
            {});
        ASSERT_TRUE(child);
        auto waited = child->wait();
        ASSERT_FALSE(waited);
        EXPECT_EQ(waited.error(), Error::Interrupted);
        EXPECT_EQ(util::stopSignal(), SIGINT);
        EXPECT_EQ(::kill(child->pid(), 0), 0) << "still running";
        // Not woken, this would wait for an hour.
        auto stopped = child->stop(std::chrono::hours(1));
        ASSERT_TRUE(stopped);
        EXPECT_EQ(stopped->kind, util::Termination::Kind::Signaled);
        EXPECT_EQ(stopped->code, SIGKILL);
        EXPECT_EQ(util::stopSignalCount(), 2u);
        EXPECT_EQ(util::stopSignal(), SIGINT) << "the first one counts";
        EXPECT_EQ(util::sleepUnlessStopped(std::chrono::hours(1)).error(), Error::Interrupted);
        auto late = util::Child::spawn(std::vector<std::string>{"true"}, {});
        ASSERT_FALSE(late);
        EXPECT_EQ(late.error(), Error::Interrupted);
    }
    struct sigaction now{};
    ::sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << "put back when the scope ends";
    EXPECT_EQ(util::stopSignal(), 0);
}

// A signal the tool was started with ignored (nohup) stays ignored.
TEST(StopSignals, AnIgnoredSignalStaysIgnored) {
    ::signal(SIGHUP, SIG_IGN);
    {
        util::StopSignalScope scope;
        ASSERT_TRUE(scope.install());
        struct sigaction now{};
        ::sigaction(SIGHUP, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_IGN);
        ::raise(SIGHUP);
        EXPECT_EQ(util::stopSignal(), 0);
    }
    ::signal(SIGHUP, SIG_DFL);
}

TEST(Markers, Bytes) {
    StderrCapture capture;
    util::printSuccess();
    util::printFailure();
    capture.restore();
    EXPECT_EQ(capture.text(), "\x20\xE2\x9C\x85\x0A\x20\xE2\x9D\x8C\x0A");
}

}  // namespace
