#include "cli/util/stop_signals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace util {

namespace {

constexpr int stop_signals[] = {SIGTERM, SIGHUP, SIGINT};

volatile std::sig_atomic_t caught_signal = 0;
volatile std::sig_atomic_t caught_count = 0;
// The self-pipe: the handler writes a byte, so a poll that includes the
// read end wakes even when the signal lands just before the poll starts.
int wake_read = -1;
int wake_write = -1;
pid_t owner = 0;

void onStopSignal(int sig) {
    if (::getpid() != owner) {
        // A child between fork and exec still runs this handler: there the
        // signal acts as the default would, and the tool hears nothing.
        ::signal(sig, SIG_DFL);
        ::raise(sig);
        return;
    }
    const int saved = errno;
    if (caught_signal == 0) caught_signal = sig;
    caught_count = caught_count + 1;
    const char byte = 0;
    (void)!::write(wake_write, &byte, 1);
    errno = saved;
}

void drainWakePipe() {
    if (wake_read < 0) return;
    char buf[64];
    while (::read(wake_read, buf, sizeof buf) > 0) {
    }
}

}  // namespace

Result<void> StopSignalScope::install() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return failErrno();
    wake_read = fds[0];
    wake_write = fds[1];
    owner = ::getpid();
    caught_signal = 0;
    caught_count = 0;
    active_ = true;

    struct sigaction action{};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : stop_signals) sigaddset(&action.sa_mask, sig);
    // No SA_RESTART: a blocking call returns, so the wait around it can
    // look at what was caught.
    action.sa_flags = 0;
    for (int i = 0; i < count; ++i) {
        if (::sigaction(stop_signals[i], nullptr, &previous_[i]) != 0) continue;
        if (previous_[i].sa_handler == SIG_IGN) continue;
        installed_[i] = ::sigaction(stop_signals[i], &action, nullptr) == 0;
    }
    return {};
}

StopSignalScope::~StopSignalScope() {
    if (!active_) return;
    for (int i = 0; i < count; ++i) {
        if (installed_[i]) ::sigaction(stop_signals[i], &previous_[i], nullptr);
    }
    ::close(wake_read);
    ::close(wake_write);
    wake_read = -1;
    wake_write = -1;
    caught_signal = 0;
    caught_count = 0;
}

StopSignalsHeld::StopSignalsHeld() {
    sigset_t stops;
    sigemptyset(&stops);
    for (int sig : stop_signals) sigaddset(&stops, sig);
    held_ = ::sigprocmask(SIG_BLOCK, &stops, &previous_) == 0;
}

StopSignalsHeld::~StopSignalsHeld() {
    if (held_) (void)::sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

int stopSignal() { return caught_signal; }

unsigned stopSignalCount() { return static_cast<unsigned>(caught_count); }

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
