// The one place that starts, drains and reaps child processes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/util/error.hpp"

namespace util {

// Most a captured run keeps of each output stream.
inline constexpr std::size_t max_output_bytes = 50 * 1024;

// How long a stop lets a child end after SIGTERM before it sends SIGKILL.
inline constexpr std::chrono::milliseconds stop_grace = std::chrono::seconds(10);

// How a child ended.
struct Termination {
    enum class Kind { Exited, Signaled } kind;
    int code;  // exit status, or the signal number
    bool success() const { return kind == Kind::Exited && code == 0; }
};

enum class Stdio { Inherit, Null, Pipe };

struct SpawnOptions {
    // Empty: the child keeps the tool's working directory.
    std::string cwd;
    Stdio in = Stdio::Null;
    Stdio out = Stdio::Inherit;
    Stdio err = Stdio::Inherit;
    // A child in a process group of its own is stopped together with every
    // program it started (a build tool's runner and compilers), which share
    // that group. The group stays in the tool's session, so that it is
    // orphaned when the tool dies: then the system sends it SIGHUP and
    // SIGCONT if a member is stopped, and none is left stopped for good.
    // The child gives up
    // the controlling terminal: what the terminal sends reaches the tool
    // alone, which passes it on (a stop as SIGTERM, ^Z as a suspension),
    // and a program of it that opens /dev/tty fails at once instead of
    // waiting in the background for an answer. Its inherited output
    // streams still reach the terminal. A child in the tool's own group
    // (the application) gets what the terminal sends with the tool, and
    // its stop reaches its process alone.
    bool own_group = true;
};

// How a stop tells the child that it is to end.
enum class Notice {
    // SIGTERM, and SIGCONT to a group of its own, so that a suspended one
    // can end.
    Send,
    // The child has had a stop signal already (typed at the terminal, in
    // the tool's own group): it is given the grace to end by itself.
    AlreadyGiven,
};

// A started child. Owns the read ends of its pipes. Destroying a child that
// still runs kills (SIGKILL) it, with its group when it has one of its own,
// and reaps it, so no path leaves a zombie. Every child gets SIGKILL when the
// tool dies, so none outlives a tool that was killed (what a child started
// can). While the tool has stopped a group, it reaps whatever is handed to
// it, then and later.
class Child {
public:
    // Starts `argv[0]` (looked up on PATH when it holds no "/") with the
    // tool's environment minus ZIG_PROGRESS. A program that cannot be found
    // or executed, or a working directory that cannot be entered, is
    // reported here as an error; no child is left behind. Once a stop
    // signal has been caught (stop_signals.hpp) nothing is started:
    // Interrupted. One that comes while the new child is on its way to the
    // program ends the wait for it: the child is returned, and the next
    // wait for it reports the stop.
    static Result<Child> spawn(std::span<const std::string> argv, const SpawnOptions& options);

    Child(Child&& other) noexcept;
    Child& operator=(Child&&) = delete;
    Child(const Child&) = delete;
    ~Child();

    pid_t pid() const { return pid_; }
    int stdoutFd() const { return out_; }
    int stderrFd() const { return err_; }

    // Signals the child, or its whole group when it has one of its own.
    Result<void> signal(int sig) const;
    // Waits without a time limit. While stop signals are caught, one that
    // arrives ends the wait with Interrupted, the child still running.
    Result<Termination> wait();
    // Stops the child, or its whole group: the notice, then a wait of at
    // most `grace` for the child (and every other member of its group) to
    // end, then SIGKILL and reap. A stop signal that arrives during the
    // wait ends the grace at once. What the group still writes to the pipes
    // is read and dropped meanwhile, so that a step which writes as it
    // cleans up neither dies of SIGPIPE nor blocks; the pipes are closed
    // once the group has ended. Returns how the child itself ended.
    Result<Termination> stop(std::chrono::milliseconds grace, Notice notice = Notice::Send);
    // SIGKILL (to the group, when it has one of its own), then reap.
    void kill();

private:
    Child(pid_t pid, pid_t pgid, int out, int err) : pid_(pid), pgid_(pgid), out_(out), err_(err) {}
    void closePipes();
    // What a signal for the child is sent to: its group, or its process.
    pid_t target() const { return pgid_ != 0 ? -pgid_ : pid_; }
    // Marks the child collected, for the tool's tables of its children and
    // their groups: the group's id may be another's once it has emptied.
    void collected();
    // Reads and drops what is ready on the pipes; closes one at its end.
    void discardOutput();
    // Waits until no process of the child's own group is left, reaping the
    // ones that have been handed to the tool; true when that happened before
    // `limit` passed and no new stop signal (after `seen`) arrived.
    Result<bool> awaitGroupEnd(std::chrono::steady_clock::time_point limit, std::optional<unsigned> seen);
    // The child's ending once it has ended; none when `limit` passed first;
    // Interrupted when stopSignalCount() moves away from `seen`. With
    // `discard`, what comes on the pipes meanwhile is dropped.
    Result<std::optional<Termination>> awaitEnd(std::optional<std::chrono::milliseconds> limit, unsigned seen,
                                                bool discard = false);
    Result<Termination> stopGroup(std::chrono::milliseconds grace, Notice notice);
    // Collects the child; `block` waits for it to end.
    Result<std::optional<Termination>> collect(bool block);
    pid_t pid_ = -1;
    // The child's own process group, 0 when it shares the tool's group.
    pid_t pgid_ = 0;
    int out_ = -1;
    int err_ = -1;
};

// Sends `sig` to the group of every child that has one of its own and has
// not been collected yet; async-signal-safe. ^Z suspends them with SIGSTOP
// and continues them with SIGCONT.
void signalChildGroups(int sig) noexcept;

// The words joined with single blanks, unquoted.
std::string commandText(std::span<const std::string> argv);

// The two status markers, " ✅\n" and " ❌\n".
void printSuccess();
void printFailure();

// Runs a child to completion with both streams captured, then prints the
// "[exec] " line and a marker; on failure prints the captured output and
// returns PelmoxCommandError.
Result<void> runCommand(std::string_view cwd, std::span<const std::string> argv);

// Runs a child with inherited output and waits for it; how it ended is not
// looked at.
Result<void> runCommandStreaming(std::string_view cwd, std::span<const std::string> argv);

// Prints "[exec]" and the words, then replaces the process. Returns only on
// failure.
Result<void> execCommand(std::span<const std::string> argv);

// Where a bare program name is looked for: the entries of PATH, or the
// default list when PATH is unset.
std::vector<std::string> searchPath(std::string_view program);

}  // namespace util
