#include <csignal>
#include <new>

#include "cli/cli.hpp"

namespace {

// A write to a closed pipe must fail with BrokenPipe rather than end the
// tool. A handler (unlike SIG_IGN) is reset to the default on exec, so the
// programs the tool starts get the usual behaviour.
void ignorePipe(int) {}

}  // namespace

int main(int argc, char** argv) {
    struct sigaction action{};
    action.sa_handler = ignorePipe;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);

    Result<void> outcome;
    try {
        outcome = cli::main(argc, argv);
    } catch (const std::bad_alloc&) {
        // Allocation failure is the one condition the standard library
        // raises; it ends the run like any other error.
        outcome = util::fail(Error::OutOfMemory);
    }
    return cli::exitStatus(outcome);
}
