// Requests to end the tool (SIGTERM, SIGHUP, SIGINT) while a command keeps
// children running. By default such a signal ends the tool at once and its
// children run on without it; while a StopSignalScope is installed the
// signal is only recorded, every wait below wakes for it, and the command
// stops its children and then ends the tool by that same signal.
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
    // Puts the dispositions found at install() back and forgets what was
    // caught.
    ~StopSignalScope();

    Result<void> install();

private:
    static constexpr int count = 3;
    struct sigaction previous_[count]{};
    bool installed_[count]{};
    bool active_ = false;
};

// The first stop signal caught, 0 for none.
int stopSignal();
// How many stop signals have been caught, so a wait can tell a new one from
// one it already knows of.
unsigned stopSignalCount();

// Restores the default action of `sig` and raises it: the tool ends the way
// it would have had the signal not been caught.
[[noreturn]] void endBySignal(int sig);

enum class Wake { Ready, TimedOut, Stopped };

// poll(2) over `fds` that also wakes for stop signals: Stopped as soon as
// stopSignalCount() differs from `seen` (at once when it does on entry),
// Ready when one of `fds` has an event (their revents are set), TimedOut
// after `limit` (none: no limit). Other signals do not cut the time short.
Result<Wake> pollUnlessStopped(std::span<pollfd> fds, std::optional<std::chrono::nanoseconds> limit,
                               unsigned seen = 0);

// Sleeps for `duration`; a stop signal ends the sleep with Interrupted.
Result<void> sleepUnlessStopped(std::chrono::nanoseconds duration);

}  // namespace util
