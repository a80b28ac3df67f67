#include "cli/util/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "cli/util/console.hpp"
#include "cli/util/fs.hpp"
#include "cli/util/stop_signals.hpp"

extern char** environ;

namespace util {

namespace {

constexpr std::string_view default_path = "/usr/local/bin:/bin/:/usr/bin";

// NUL-terminated copies of a word list with the trailing null entry, built
// before fork so the child allocates nothing.
class CStrings {
public:
    explicit CStrings(std::vector<std::string> words) : words_(std::move(words)) {
        for (auto& w : words_) ptrs_.push_back(w.data());
        ptrs_.push_back(nullptr);
    }
    char* const* get() { return ptrs_.data(); }

private:
    std::vector<std::string> words_;
    std::vector<char*> ptrs_;
};

CStrings childEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        if (std::string_view(*e).starts_with("ZIG_PROGRESS=")) continue;
        env.emplace_back(*e);
    }
    return CStrings(std::move(env));
}

CStrings currentEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
    return CStrings(std::move(env));
}

std::vector<std::string> candidates(const std::string& program) {
    if (program.find('/') != std::string::npos) return {program};
    return searchPath(program);
}

// Tries each candidate the way execvp does: a missing or non-directory
// entry moves on, a refused one is remembered, anything else stops.
int execCandidates(const std::vector<std::string>& paths, char* const* argv, char* const* envp) {
    int err = ENOENT;
    bool denied = false;
    for (const auto& path : paths) {
        ::execve(path.c_str(), argv, envp);
        err = errno;
        if (err == EACCES) {
            denied = true;
            continue;
        }
        if (err == ENOENT || err == ENOTDIR) continue;
        return err;
    }
    return denied ? EACCES : err;
}

Result<Fd> openNull(int flags) {
    const int fd = ::open("/dev/null", flags | O_CLOEXEC);
    if (fd < 0) return failErrno();
    return Fd(fd);
}

struct Pipe {
    Fd read;
    Fd write;
};

Result<Pipe> makePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return failErrno();
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// Moves a descriptor above the standard streams, so the child's dup2 calls
// onto 0, 1 and 2 can never overwrite one another.
Result<void> liftAboveStdio(Fd& fd) {
    if (fd.get() > 2) return {};
    const int lifted = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (lifted < 0) return failErrno();
    fd = Fd(lifted);
    return {};
}

// The descriptor the child gets for one of its standard streams (none: it
// keeps the tool's own), and the tool's end of a pipe.
Result<void> prepareStream(Stdio mode, int flags, Fd& childEnd, Fd& parentEnd, bool reading) {
    switch (mode) {
        case Stdio::Inherit: return {};
        case Stdio::Null: {
            auto null = openNull(flags);
            if (!null) return fail(null.error());
            childEnd = std::move(*null);
            break;
        }
        case Stdio::Pipe: {
            auto p = makePipe();
            if (!p) return fail(p.error());
            childEnd = reading ? std::move(p->read) : std::move(p->write);
            parentEnd = reading ? std::move(p->write) : std::move(p->read);
            break;
        }
    }
    return liftAboveStdio(childEnd);
}

void writeErrno(int fd, int err) {
    while (::write(fd, &err, sizeof err) < 0 && errno == EINTR) {
    }
}

// The children the tool has started and not collected yet, and the groups of
// their own that they lead: the signal handlers read them, so the slots are
// lock-free atomics. One thread writes them.
constexpr std::size_t table_slots = 16;
std::atomic<pid_t> live_children[table_slots];
std::atomic<pid_t> child_groups[table_slots];
static_assert(std::atomic<pid_t>::is_always_lock_free);

// Whether a slot of `table` holds `pid`; 0 asks for a free slot.
bool holds(const std::atomic<pid_t> (&table)[table_slots], pid_t pid) {
    return std::ranges::any_of(table, [pid](const std::atomic<pid_t>& slot) { return slot.load() == pid; });
}

void enter(std::atomic<pid_t> (&table)[table_slots], pid_t pid) {
    for (auto& slot : table) {
        pid_t free = 0;
        if (slot.compare_exchange_strong(free, pid)) return;
    }
}

void leave(std::atomic<pid_t> (&table)[table_slots], pid_t pid) {
    for (auto& slot : table) {
        pid_t here = pid;
        if (slot.compare_exchange_strong(here, 0)) return;
    }
}

// Reaps every child that has ended and is none the tool started: members of
// a stopped group handed to it when their parents ended, above all those
// that left the group first, which no wait for the group sees.
// The first ended child that is one of the tool's own is left for its wait,
// and with it any behind it; those go after that child has been collected.
// Async-signal-safe.
void reapAdopted() noexcept {
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) return;
        if (holds(live_children, info.si_pid)) return;
        siginfo_t gone{};
        (void)::waitid(P_PID, static_cast<id_t>(info.si_pid), &gone, WEXITED | WNOHANG);
    }
}

void onChildEnded(int) {
    const int saved = errno;
    reapAdopted();
    errno = saved;
}

// Once the tool has adopted anything, a process handed to it may end at any
// later time: from then on it is reaped as it ends.
void reapAdoptedFromNowOn() {
    static bool installed = false;
    if (installed) return;
    struct sigaction action{};
    action.sa_handler = onChildEnded;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    installed = ::sigaction(SIGCHLD, &action, nullptr) == 0;
}

// A SIGCHLD that the tool was started with ignored (some supervisors leave
// it so) has the system reap every child before a wait can see it, and a
// program started from here would inherit that: its default action goes
// back before anything is started.
void keepChildStatuses() {
    struct sigaction now{};
    if (::sigaction(SIGCHLD, nullptr, &now) != 0 || now.sa_handler != SIG_IGN) return;
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(SIGCHLD, &dfl, nullptr);
}

// What a new child holds back from just before the fork: the signals whose
// handlers the tool may have installed. In the tool, SIGCHLD waits until the
// child is in the table, so that the reaping of adopted processes cannot
// take it, and ^Z and the stop signals until the child's group is there to
// be passed them on.
sigset_t heldOverFork() {
    sigset_t set = caughtSignals();
    sigaddset(&set, SIGCHLD);
    return set;
}

// In the new child, before its mask opens: the tool's handlers of `held` go
// back to the default actions, so that none of them runs here, and a ^Z
// that reached the child in the tool's group is dropped. The tool had it
// too and passes it on to the child's group, unless the job was continued
// before the tool could act on it: then the child's copy would stop it for
// good, outside the group that was continued. Async-signal-safe.
void defaultActionsInChild(const sigset_t& held) noexcept {
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    struct sigaction ign = dfl;
    ign.sa_handler = SIG_IGN;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&held, sig) != 1) continue;
        struct sigaction now{};
        if (::sigaction(sig, nullptr, &now) != 0 || now.sa_handler == SIG_IGN) continue;
        // Setting SIG_IGN discards the pending signal, blocked or not.
        if (sig == SIGTSTP) ::sigaction(sig, &ign, nullptr);
        ::sigaction(sig, &dfl, nullptr);
    }
}

// Gives up the controlling terminal, for this process and all it starts;
// the process stays in its session and group. Async-signal-safe.
void leaveTerminal() noexcept {
    // Not blocking: a serial line could wait for its carrier.
    const int tty = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (tty < 0) return;
    (void)::ioctl(tty, TIOCNOTTY);
    ::close(tty);
}

// How long the members of a group get to vanish after SIGKILL: they cannot
// refuse it, but one blocked in the kernel ends only when its call returns.
constexpr std::chrono::seconds kill_bound(2);

// While a group is being stopped, the tool adopts the members whose parents
// end before them, so that it can reap them itself and tell when the group
// has emptied, whatever the system's first process does with orphans.
class Adoption {
public:
    Adoption() {
        reapAdoptedFromNowOn();
        int was = 0;
        if (::prctl(PR_GET_CHILD_SUBREAPER, &was) == 0 && was == 0) set_ = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    }
    Adoption(const Adoption&) = delete;
    Adoption& operator=(const Adoption&) = delete;
    ~Adoption() {
        if (set_) ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        reapAdopted();
    }

private:
    bool set_ = false;
};

}  // namespace

void signalChildGroups(int sig) noexcept {
    // A group is entered once the tool has made it, and left when its
    // leader is collected, before the id could be another's.
    for (const auto& slot : child_groups) {
        if (const pid_t pgid = slot.load(); pgid != 0) ::kill(-pgid, sig);
    }
}

std::vector<std::string> searchPath(std::string_view program) {
    const char* env = std::getenv("PATH");
    const std::string_view path = env != nullptr ? std::string_view(env) : default_path;
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t end = path.find(':', pos);
        if (end == std::string_view::npos) end = path.size();
        // An empty entry is the current directory. Chosen before the string
        // is built: assigning "." to the built one makes GCC 12's optimiser
        // report a false overlap (-Wrestrict).
        const std::string_view entry = path.substr(pos, end - pos);
        std::string dir(entry.empty() ? std::string_view(".") : entry);
        if (!dir.ends_with('/')) dir += '/';
        out.push_back(dir + std::string(program));
        pos = end + 1;
    }
    return out;
}

std::string commandText(std::span<const std::string> argv) {
    std::string text;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (i > 0) text += ' ';
        text += argv[i];
    }
    return text;
}

void printSuccess() { printRaw(" \u2705\n"); }
void printFailure() { printRaw(" \u274C\n"); }

Result<Child> Child::spawn(std::span<const std::string> argv, const SpawnOptions& options) {
    if (argv.empty()) return fail(Error::InvalidArgument);
    // A child started after the tool was asked to stop would only have to
    // be stopped again.
    if (stopSignalCount() != 0) return fail(Error::Interrupted);
    const std::vector<std::string> paths = candidates(argv[0]);
    CStrings args(std::vector<std::string>(argv.begin(), argv.end()));
    CStrings env = childEnvironment();

    Fd inChild, inParent, outChild, outParent, errChild, errParent;
    if (auto r = prepareStream(options.in, O_RDONLY, inChild, inParent, true); !r) return fail(r.error());
    if (auto r = prepareStream(options.out, O_WRONLY, outChild, outParent, false); !r) return fail(r.error());
    if (auto r = prepareStream(options.err, O_WRONLY, errChild, errParent, false); !r) return fail(r.error());
    // The child reports a failed chdir or exec through this pipe; a
    // successful exec closes it unwritten.
    auto report = makePipe();
    if (!report) return fail(report.error());
    if (!holds(live_children, 0) || !holds(child_groups, 0)) return fail(Error::SystemResources);
    keepChildStatuses();

    const sigset_t held = heldOverFork();
    sigset_t mask;
    ::sigprocmask(SIG_BLOCK, &held, &mask);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int err = errno;
        ::sigprocmask(SIG_SETMASK, &mask, nullptr);
        return fail(errorFromForkErrno(err));
    }
    if (pid == 0) {
        if (options.own_group) {
            ::setpgid(0, 0);
            leaveTerminal();
        }
        // Killed with the tool; a tool that ended before this is no parent.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        defaultActionsInChild(held);
        ::sigprocmask(SIG_SETMASK, &mask, nullptr);
        if (inChild) ::dup2(inChild.get(), 0);
        if (outChild) ::dup2(outChild.get(), 1);
        if (errChild) ::dup2(errChild.get(), 2);
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) {
            writeErrno(report->write.get(), errno);
            ::_exit(127);
        }
        writeErrno(report->write.get(), execCandidates(paths, args.get(), env.get()));
        ::_exit(127);
    }

    // Here as well as in the child, so that the group stands before anything
    // is passed on to it, whichever of the two runs first. It fails only
    // once the child has made it and run its program, or has ended.
    if (options.own_group) (void)::setpgid(pid, pid);
    enter(live_children, pid);
    if (options.own_group) enter(child_groups, pid);
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);
    report->write.reset();
    Child child(pid, options.own_group ? pid : 0, outParent.release(), errParent.release());
    // The report comes once the child has run the program (or failed to).
    // A stop signal ends the wait: the child is handed over as it is, and
    // the caller's wait for it stops it.
    for (;;) {
        pollfd p{report->read.get(), POLLIN, 0};
        auto woke = pollUnlessStopped({&p, 1}, std::nullopt);
        if (!woke) return fail(woke.error());
        if (*woke == Wake::Stopped) return child;
        int err = 0;
        const ssize_t n = ::read(report->read.get(), &err, sizeof err);
        if (n < 0 && errno == EINTR) continue;
        if (n == static_cast<ssize_t>(sizeof err)) {
            (void)child.collect(true);
            return fail(errorFromErrno(err));
        }
        return child;
    }
}

Child::Child(Child&& other) noexcept : pid_(other.pid_), pgid_(other.pgid_), out_(other.out_), err_(other.err_) {
    other.pid_ = -1;
    other.pgid_ = 0;
    other.out_ = -1;
    other.err_ = -1;
}

Child::~Child() {
    closePipes();
    if (pid_ > 0) kill();
    // Not collected after all (the wait failed): forgotten all the same.
    if (pid_ > 0) collected();
}

void Child::collected() {
    if (pgid_ != 0) leave(child_groups, pgid_);
    leave(live_children, pid_);
    pid_ = -1;
    // Whatever was handed to the tool and ended behind this child.
    reapAdopted();
}

void Child::discardOutput() {
    // At most a pipe's worth each time, so that a writer that never stops
    // cannot hold the wait around this past its limit.
    char chunk[64 * 1024];
    for (int* fd : {&out_, &err_}) {
        if (*fd < 0) continue;
        ssize_t n;
        do {
            n = ::read(*fd, chunk, sizeof chunk);
        } while (n < 0 && errno == EINTR);
        if (n > 0 || (n < 0 && errno == EAGAIN)) continue;
        ::close(*fd);
        *fd = -1;
    }
}

void Child::closePipes() {
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
    out_ = -1;
    err_ = -1;
}

Result<void> Child::signal(int sig) const {
    if (pid_ <= 0) return fail(Error::InvalidArgument);
    if (::kill(target(), sig) != 0) return failErrno();
    return {};
}

Result<std::optional<Termination>> Child::collect(bool block) {
    if (pid_ <= 0) return fail(Error::InvalidArgument);
    int status = 0;
    for (;;) {
        const pid_t got = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
        if (got == 0) return std::optional<Termination>();
        if (got > 0) break;
        if (errno != EINTR) return failErrno();
    }
    collected();
    if (WIFSIGNALED(status)) return Termination{Termination::Kind::Signaled, WTERMSIG(status)};
    return Termination{Termination::Kind::Exited, WEXITSTATUS(status)};
}

Result<std::optional<Termination>> Child::awaitEnd(std::optional<std::chrono::milliseconds> limit, unsigned seen,
                                                   bool discard) {
    using Clock = std::chrono::steady_clock;
    // Where the kernel offers no process descriptor to poll, the wait looks
    // for the child's end in short slices instead.
    constexpr std::chrono::milliseconds slice(20);
    if (pid_ <= 0) return fail(Error::InvalidArgument);
    // Through syscall(2): the C library's wrapper is missing from older
    // releases.
    const Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    const auto deadline = Clock::now() + limit.value_or(std::chrono::milliseconds::zero());
    for (;;) {
        auto ended = collect(false);
        if (!ended || *ended) return ended;
        std::optional<std::chrono::nanoseconds> left;
        if (limit) {
            left = deadline - Clock::now();
            if (*left <= std::chrono::nanoseconds::zero()) return std::optional<Termination>();
        }
        if (!pidfd) left = left ? std::min<std::chrono::nanoseconds>(*left, slice) : slice;
        // A descriptor of -1 is left out by poll.
        pollfd p[3] = {{pidfd.get(), POLLIN, 0}, {discard ? out_ : -1, POLLIN, 0}, {discard ? err_ : -1, POLLIN, 0}};
        auto woke = pollUnlessStopped(p, left, seen);
        if (!woke) return fail(woke.error());
        if (*woke == Wake::Stopped) return fail(Error::Interrupted);
        if (discard) discardOutput();
    }
}

Result<Termination> Child::wait() {
    auto ended = awaitEnd(std::nullopt, 0);
    if (!ended) return fail(ended.error());
    return **ended;
}

Result<bool> Child::awaitGroupEnd(std::chrono::steady_clock::time_point limit, std::optional<unsigned> seen) {
    using Clock = std::chrono::steady_clock;
    // Nothing tells the tool when the last member of a group ends, so it
    // looks, first often, then every 50 ms.
    std::chrono::milliseconds pause(1);
    for (;;) {
        // The members handed to the tool once their parents ended. Only
        // called once the child itself has been collected, whose status
        // this must not take.
        while (::waitpid(-pgid_, nullptr, WNOHANG) > 0) {
        }
        if (::kill(-pgid_, 0) != 0 && errno == ESRCH) return true;
        const auto left = limit - Clock::now();
        if (left <= Clock::duration::zero()) return false;
        const auto slice = std::min<std::chrono::nanoseconds>(left, pause);
        pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        auto woke = pollUnlessStopped(p, slice, seen.value_or(stopSignalCount()));
        if (!woke) return fail(woke.error());
        if (*woke == Wake::Stopped) return false;
        discardOutput();
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

Result<Termination> Child::stop(std::chrono::milliseconds grace, Notice notice) {
    // Read as long as the group may write, never waited on.
    for (const int fd : {out_, err_}) {
        if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    auto stopped = stopGroup(grace, notice);
    closePipes();
    return stopped;
}

Result<Termination> Child::stopGroup(std::chrono::milliseconds grace, Notice notice) {
    using Clock = std::chrono::steady_clock;
    const unsigned seen = stopSignalCount();
    const auto limit = Clock::now() + grace;
    std::optional<Adoption> adoption;
    if (pgid_ != 0) adoption.emplace();
    if (notice == Notice::Send) {
        if (auto sent = signal(SIGTERM); !sent) return fail(sent.error());
        // A suspended group would hold SIGTERM until it is continued.
        if (pgid_ != 0) (void)signal(SIGCONT);
    }
    auto ended = awaitEnd(grace, seen, true);
    if (!ended && ended.error() != Error::Interrupted) return fail(ended.error());
    std::optional<Termination> status = ended ? *ended : std::nullopt;
    bool gone = status.has_value();
    if (gone && pgid_ != 0) {
        auto emptied = awaitGroupEnd(limit, seen);
        if (!emptied) return fail(emptied.error());
        gone = *emptied;
    }
    if (gone) return *status;
    ::kill(target(), SIGKILL);
    if (!status) {
        auto killed = collect(true);
        if (!killed) return fail(killed.error());
        status = *killed;
    }
    if (pgid_ != 0) (void)awaitGroupEnd(Clock::now() + kill_bound, std::nullopt);
    return *status;
}

void Child::kill() {
    if (pid_ <= 0) return;
    ::kill(target(), SIGKILL);
    (void)collect(true);
}

namespace {

// Drains both pipes from one poll until both have closed.
Result<void> drain(Child& child, std::string& out, std::string& err) {
    pollfd fds[2] = {{child.stdoutFd(), POLLIN, 0}, {child.stderrFd(), POLLIN, 0}};
    std::string* bufs[2] = {&out, &err};
    char chunk[4096];
    int open = 2;
    while (open > 0) {
        auto woke = pollUnlessStopped(fds, std::nullopt);
        if (!woke) return fail(woke.error());
        if (*woke == Wake::Stopped) return fail(Error::Interrupted);
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) {
                fds[i].fd = -1;
                --open;
                continue;
            }
            bufs[i]->append(chunk, static_cast<std::size_t>(n));
        }
        if (out.size() > max_output_bytes) return fail(Error::StdoutStreamTooLong);
        if (err.size() > max_output_bytes) return fail(Error::StderrStreamTooLong);
    }
    return {};
}

}  // namespace

Result<void> runCommand(std::string_view cwd, std::span<const std::string> argv) {
    auto child = Child::spawn(argv, {std::string(cwd), Stdio::Null, Stdio::Pipe, Stdio::Pipe});
    if (!child) return fail(child.error());
    std::string out, err;
    // Asked to stop, a stream past its limit, or a failed wait: the child is
    // stopped with all it started, so that a build never runs on without
    // the tool.
    if (auto drained = drain(*child, out, err); !drained) {
        (void)child->stop(stop_grace);
        return drained;
    }
    auto ended = child->wait();
    if (!ended) {
        (void)child->stop(stop_grace);
        return fail(ended.error());
    }
    const std::string text = commandText(argv);
    print("[exec] {}", text);
    if (ended->success()) {
        printSuccess();
        return {};
    }
    printFailure();
    print("\nError running command: {}\n\n[stdout]:\n\n{}\n\n[stderr]:\n\n{}\n", text, out, err);
    return fail(Error::PelmoxCommandError);
}

Result<void> runCommandStreaming(std::string_view cwd, std::span<const std::string> argv) {
    auto child = Child::spawn(argv, {std::string(cwd), Stdio::Null, Stdio::Inherit, Stdio::Inherit});
    if (!child) return fail(child.error());
    if (auto ended = child->wait(); !ended) {
        (void)child->stop(stop_grace);
        return fail(ended.error());
    }
    return {};
}

Result<void> execCommand(std::span<const std::string> argv) {
    printRaw("[exec]");
    for (const auto& word : argv) print(" {}", word);
    printRaw("\n");
    if (argv.empty()) return fail(Error::InvalidArgument);
    CStrings args(std::vector<std::string>(argv.begin(), argv.end()));
    CStrings env = currentEnvironment();
    keepChildStatuses();
    return fail(errorFromErrno(execCandidates(candidates(argv[0]), args.get(), env.get())));
}

}  // namespace util
