#include "cli/util/process.hpp"

#include <fcntl.h>
#include <poll.h>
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
// the sessions they lead until the tool lets go of them: the signal handlers
// read them, so the slots are lock-free atomics. One thread writes them.
constexpr std::size_t table_slots = 16;
std::atomic<pid_t> live_children[table_slots];
std::atomic<pid_t> child_sessions[table_slots];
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
// a stopped session handed to it when their parents ended, above all those
// that left the session's group first, which no wait for the group sees.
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

void signalChildSessions(int sig) noexcept {
    for (const auto& slot : child_sessions) {
        const pid_t pgid = slot.load();
        if (pgid == 0) continue;
        // A child that has not made its session yet is still in the tool's
        // group, where the signal reaches its process alone; its id cannot
        // have been reused while it is uncollected.
        if (::kill(-pgid, sig) != 0 && errno == ESRCH && holds(live_children, pgid)) ::kill(pgid, sig);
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
    if (!holds(live_children, 0) || !holds(child_sessions, 0)) return fail(Error::SystemResources);

    // SIGCHLD waits until the child is in the table, so that the reaping of
    // adopted processes cannot take it. The child puts the mask back.
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    sigset_t mask;
    ::sigprocmask(SIG_BLOCK, &chld, &mask);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int err = errno;
        ::sigprocmask(SIG_SETMASK, &mask, nullptr);
        return fail(errorFromForkErrno(err));
    }
    if (pid == 0) {
        if (options.own_session) ::setsid();
        // Killed with the tool; a tool that ended before this is no parent.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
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

    enter(live_children, pid);
    if (options.own_session) enter(child_sessions, pid);
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);
    report->write.reset();
    Child child(pid, options.own_session ? pid : 0, outParent.release(), errParent.release());
    // The report comes once the child has made its session and run the
    // program (or failed to): from then on a stop reaches the whole of it.
    int err = 0;
    ssize_t n;
    do {
        n = ::read(report->read.get(), &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof err)) {
        (void)child.collect(true);
        return fail(errorFromErrno(err));
    }
    return child;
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
    if (pgid_ != 0) leave(child_sessions, pgid_);
}

void Child::collected() {
    leave(live_children, pid_);
    pid_ = -1;
    // Whatever was handed to the tool and ended behind this child.
    reapAdopted();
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

Result<std::optional<Termination>> Child::awaitEnd(std::optional<std::chrono::milliseconds> limit, unsigned seen) {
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
        pollfd p{pidfd.get(), POLLIN, 0};
        auto woke = pollUnlessStopped({&p, 1}, left, seen);
        if (!woke) return fail(woke.error());
        if (*woke == Wake::Stopped) return fail(Error::Interrupted);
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
        auto woke = pollUnlessStopped({}, slice, seen.value_or(stopSignalCount()));
        if (!woke) return fail(woke.error());
        if (*woke == Wake::Stopped) return false;
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

Result<Termination> Child::stop(std::chrono::milliseconds grace, Notice notice) {
    using Clock = std::chrono::steady_clock;
    const unsigned seen = stopSignalCount();
    const auto limit = Clock::now() + grace;
    closePipes();
    std::optional<Adoption> adoption;
    if (pgid_ != 0) adoption.emplace();
    if (notice == Notice::Send) {
        if (auto sent = signal(SIGTERM); !sent) return fail(sent.error());
        // A suspended session would hold SIGTERM until it is continued.
        if (pgid_ != 0) (void)signal(SIGCONT);
    }
    auto ended = awaitEnd(grace, seen);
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
    return fail(errorFromErrno(execCandidates(candidates(argv[0]), args.get(), env.get())));
}

}  // namespace util
