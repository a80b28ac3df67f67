// Requests to end the tool (SIGTERM, SIGHUP, SIGINT, SIGQUIT) while a command
// keeps children running, and ^Z (SIGTSTP) while it does. By default a stop
// signal ends the tool at once and its children run on without it; while a
// StopSignalScope is installed the signal is only recorded, every wait below
// wakes for it, and the command stops its children and then ends the tool by
// that same signal. SIGTSTP suspends the groups of the children together
// with the tool, and continuing the tool continues them.
#pragma once

#include <poll.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <span>

#include "cli/util/error.hpp"

namespace util {

// Installs the handlers for as long as it lives. A handler (unlike SIG_IGN)
// is reset to the default on exec, so started programs get the signals as
// they would without it; a signal the tool was started with ignored stays
// ignored, for the tool and for its children.
class StopSignalScope {
public:
    StopSignalScope() = default;
    StopSignalScope(const StopSignalScope&) = delete;
    StopSignalScope& operator=(const StopSignalScope&) = delete;
    // close(), where the owner has not called it; what was caught is
    // forgotten.
    ~StopSignalScope();

    Result<void> install();

    // Puts the dispositions found at install() back and gives the first
    // stop signal caught (0 for none), with the stop signals held back:
    // the caller ends the tool by the one given. None having been caught,
    // the hold ends, and one that came while the dispositions were put back
    // takes effect there with its own disposition, so none is lost. After
    // commitUnlessStopped() they stay held back.
    int close();

private:
    static constexpr int count = 6;
    struct sigaction previous_[count]{};
    bool installed_[count]{};
    sigset_t mask_{};
    bool active_ = false;
};

// Holds the stop signals back (blocks them) for as long as it lives, then
// puts the previous mask back. One that comes meanwhile stays pending and
// takes effect when the mask is restored: the default action ends the tool
// there, a handler runs there. Dispositions are not touched, so a signal the
// tool was started with ignored stays ignored. For a short step that must
// not be cut in the middle, such as a new file that exists only until it is
// renamed over another.
class StopSignalsHeld {
public:
    StopSignalsHeld();
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;
    ~StopSignalsHeld();

private:
    sigset_t previous_{};
    bool held_ = false;
};

// The signals whose handlers a scope installs: the stop signals, ^Z and
// SIGCONT. A new child holds them back until it has put their default
// actions back, so that no handler of the tool ever runs in it.
sigset_t caughtSignals();

// The first stop signal caught, 0 for none.
int stopSignal();
// How many stop signals have been caught, so a wait can tell a new one from
// one it already knows of.
unsigned stopSignalCount();
// Whether the first stop signal caught was typed at the terminal (^C, ^\):
// the terminal sends it to its whole foreground process group, so a child
// in the tool's own group has had it too.
bool stopCameFromTerminal();

// Restores the default action of `sig` and raises it: the tool ends the way
// it would have had the signal not been caught.
[[noreturn]] void endBySignal(int sig);

// The point from which a command completes: Interrupted when a stop signal
// has been caught; otherwise the stop signals are held back until the tool
// ends, so that what follows (an archive renamed into place, a closing
// line) is done whole and the tool ends as the command says, not by a
// signal that came after it was too late to undo anything.
Result<void> commitUnlessStopped();

// Ends the process with `status`, or by the stop signal caught before it
// could.
[[noreturn]] void exitUnlessStopped(int status);

enum class Wake { Ready, TimedOut, Stopped };

// poll(2) over `fds` that also wakes for stop signals: Stopped as soon as
// stopSignalCount() differs from `seen` (at once when it does on entry),
// Ready when one of `fds` has an event (their revents are set), TimedOut
// after `limit` (none: no limit). Other signals do not cut the time short.
Result<Wake> pollUnlessStopped(std::span<pollfd> fds, std::optional<std::chrono::nanoseconds> limit,
                               unsigned seen = 0);

// Sleeps for `duration`; a stop signal ends the sleep with Interrupted.
Result<void> sleepUnlessStopped(std::chrono::nanoseconds duration);

// Interrupted once a stop signal has been caught: for the work between
// waits that a stop must cut short, such as a long copy.
Result<void> checkStop();

// Runs `body`, a command's work from the point where it starts children or
// leaves half-done work behind, with the stop signals caught. Every wait
// inside wakes for one, stops its child and returns Interrupted; once `body`
// has returned, and so has cleaned up after itself, the tool ends by the
// signal that was caught. Before that point a stop still ends the tool at
// once: above all a look-up over the network, which has no time-out of its
// own, must never be waited for.
template <class Body>
Result<void> runStoppable(Body&& body) {
    StopSignalScope scope;
    if (auto installed = scope.install(); !installed) return installed;
    Result<void> outcome = body();
    if (const int sig = scope.close(); sig != 0) endBySignal(sig);
    return outcome;
}

}  // namespace util
