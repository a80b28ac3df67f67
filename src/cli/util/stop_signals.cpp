#include "cli/util/stop_signals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <span>
#include <vector>

#include "cli/util/process.hpp"

namespace util {

namespace {

constexpr int stop_signals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
// The signals a scope installs handlers for: the stop signals, then ^Z and
// the continue that ends it.
constexpr int scope_signals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGTSTP, SIGCONT};

volatile std::sig_atomic_t caught_signal = 0;
volatile std::sig_atomic_t caught_count = 0;
volatile std::sig_atomic_t caught_from_terminal = 0;
// Set once a command has passed the point from which it completes.
bool committed = false;
// The self-pipe: the handler writes a byte, so a poll that includes the
// read end wakes even when the signal lands just before the poll starts.
int wake_read = -1;
int wake_write = -1;

sigset_t setOf(std::span<const int> signals) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : signals) sigaddset(&set, sig);
    return set;
}

sigset_t stopSet() { return setOf(stop_signals); }

// Blocks the stop signals; gives the mask from before.
sigset_t holdStops() {
    const sigset_t stops = stopSet();
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &stops, &before);
    return before;
}

void onStopSignal(int sig, siginfo_t* info, void*) {
    const int saved = errno;
    if (caught_signal == 0) {
        // The kernel sends what a key at the terminal asks for; kill(2)
        // leaves SI_USER (or the sender's own code).
        caught_from_terminal = info != nullptr && info->si_code == SI_KERNEL && (sig == SIGINT || sig == SIGQUIT);
        caught_signal = sig;
    }
    caught_count = caught_count + 1;
    const char byte = 0;
    (void)!::write(wake_write, &byte, 1);
    errno = saved;
}

// ^Z: the children's groups have no terminal, which sends it to the tool's
// group alone, so they get SIGSTOP, which nothing of them can refuse; then
// the tool stops itself the way the terminal asked it to, so that its shell
// sees the job stopped. Continued, it continues them.
//
// A SIGCONT may come at any moment after the ^Z, and then the job is to run
// on, the tool included. The stop the tool raises for itself would discard
// a SIGCONT that came before it, so it is raised only when none is pending;
// one that comes after it discards it in turn. SIGCONT is blocked in this
// handler and, having a handler of its own, never discarded as ignored, so
// one that came since the ^Z was taken shows as pending. The raised stop is
// held back (SIGTSTP is blocked in its own handler) until the children have
// had theirs.
void onSuspend(int) {
    const int saved = errno;
    sigset_t pending;
    sigemptyset(&pending);
    if (::sigpending(&pending) == 0 && sigismember(&pending, SIGCONT) == 1) {
        errno = saved;
        return;
    }
    // kill(2), not raise(3), which would block every signal around it.
    ::kill(::getpid(), SIGTSTP);
    signalChildGroups(SIGSTOP);
    struct sigaction mine{};
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(SIGTSTP, &dfl, &mine);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    sigset_t before;
    // Returns once the tool is continued; at once when a SIGCONT has
    // discarded the stop, or where the tool's own group has no parent in
    // its session, which discards it too.
    ::sigprocmask(SIG_UNBLOCK, &tstp, &before);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    ::sigaction(SIGTSTP, &mine, nullptr);
    signalChildGroups(SIGCONT);
    errno = saved;
}

// Nothing to do: the handler only keeps a SIGCONT from being discarded
// while onSuspend blocks it.
void onContinue(int) {}

void drainWakePipe() {
    if (wake_read < 0) return;
    char buf[64];
    while (::read(wake_read, buf, sizeof buf) > 0) {
    }
}

}  // namespace

Result<void> StopSignalScope::install() {
    static_assert(std::size(scope_signals) == count);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return failErrno();
    wake_read = fds[0];
    wake_write = fds[1];
    caught_signal = 0;
    caught_count = 0;
    caught_from_terminal = 0;
    committed = false;
    active_ = true;

    struct sigaction stop{};
    stop.sa_sigaction = onStopSignal;
    stop.sa_mask = stopSet();
    // No SA_RESTART: a blocking call returns, so the wait around it can
    // look at what was caught.
    stop.sa_flags = SA_SIGINFO;
    struct sigaction suspend{};
    suspend.sa_handler = onSuspend;
    suspend.sa_mask = stopSet();
    sigaddset(&suspend.sa_mask, SIGCONT);
    // A suspension changes nothing a call was waiting for.
    suspend.sa_flags = SA_RESTART;
    struct sigaction resume{};
    resume.sa_handler = onContinue;
    sigemptyset(&resume.sa_mask);
    resume.sa_flags = SA_RESTART;
    for (int i = 0; i < count; ++i) {
        const int sig = scope_signals[i];
        if (::sigaction(sig, nullptr, &previous_[i]) != 0) continue;
        if (previous_[i].sa_handler == SIG_IGN) continue;
        const struct sigaction* action = sig == SIGTSTP ? &suspend : sig == SIGCONT ? &resume : &stop;
        installed_[i] = ::sigaction(sig, action, nullptr) == 0;
    }
    return {};
}

int StopSignalScope::close() {
    if (!active_) return 0;
    active_ = false;
    // Held back while the dispositions go back one by one: one that comes
    // meanwhile is either caught before this or left pending for its own
    // disposition, never caught and then forgotten.
    mask_ = holdStops();
    for (int i = 0; i < count; ++i) {
        if (installed_[i]) ::sigaction(scope_signals[i], &previous_[i], nullptr);
        installed_[i] = false;
    }
    const int caught = caught_signal;
    ::close(wake_read);
    ::close(wake_write);
    wake_read = -1;
    wake_write = -1;
    caught_signal = 0;
    caught_count = 0;
    caught_from_terminal = 0;
    if (caught == 0 && !committed) ::sigprocmask(SIG_SETMASK, &mask_, nullptr);
    return caught;
}

StopSignalScope::~StopSignalScope() {
    if (!active_) return;
    if (close() != 0 && !committed) ::sigprocmask(SIG_SETMASK, &mask_, nullptr);
}

StopSignalsHeld::StopSignalsHeld() {
    const sigset_t stops = stopSet();
    held_ = ::sigprocmask(SIG_BLOCK, &stops, &previous_) == 0;
}

StopSignalsHeld::~StopSignalsHeld() {
    if (held_) (void)::sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

sigset_t caughtSignals() { return setOf(scope_signals); }

int stopSignal() { return caught_signal; }

unsigned stopSignalCount() { return static_cast<unsigned>(caught_count); }

bool stopCameFromTerminal() { return caught_signal != 0 && caught_from_terminal != 0; }

void endBySignal(int sig) {
    struct sigaction action{};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    // Only reached for a signal whose default action is not to end.
    ::_exit(128 + sig);
}

Result<void> commitUnlessStopped() {
    const sigset_t before = holdStops();
    if (caught_signal != 0) {
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        return fail(Error::Interrupted);
    }
    committed = true;
    return {};
}

void exitUnlessStopped(int status) {
    (void)holdStops();
    if (const int sig = caught_signal; sig != 0) endBySignal(sig);
    std::exit(status);
}

Result<Wake> pollUnlessStopped(std::span<pollfd> fds, std::optional<std::chrono::nanoseconds> limit,
                               unsigned seen) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit.value_or(std::chrono::nanoseconds::zero());
    std::vector<pollfd> all(fds.begin(), fds.end());
    all.push_back({wake_read, POLLIN, 0});
    for (;;) {
        // Emptied before the count is read: a signal after the read leaves
        // a byte behind, and the poll returns at once.
        drainWakePipe();
        if (stopSignalCount() != seen) return Wake::Stopped;
        timespec ts{};
        timespec* timeout = nullptr;
        if (limit) {
            const auto left = std::max(Clock::duration::zero(), deadline - Clock::now());
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
            ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
            timeout = &ts;
        }
        for (auto& p : all) p.revents = 0;
        const int n = ::ppoll(all.data(), all.size(), timeout, nullptr);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failErrno();
        }
        if (n == 0) return Wake::TimedOut;
        bool ready = false;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            fds[i].revents = all[i].revents;
            ready = ready || all[i].revents != 0;
        }
        if (ready) return Wake::Ready;
    }
}

Result<void> checkStop() {
    if (stopSignalCount() != 0) return fail(Error::Interrupted);
    return {};
}

Result<void> sleepUnlessStopped(std::chrono::nanoseconds duration) {
    auto woke = pollUnlessStopped({}, duration);
    if (!woke) return fail(woke.error());
    if (*woke == Wake::Stopped) return fail(Error::Interrupted);
    return {};
}

}  // namespace util
