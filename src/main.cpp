#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <new>

#include "cli/cli.hpp"

namespace {

// A write to a closed pipe must fail with BrokenPipe rather than end the
// tool, and a write beyond the file-size limit with FileTooBig, so that the
// command can clean up and report it. A handler (unlike SIG_IGN) is reset to
// the default on exec, so the programs the tool starts get the usual
// behaviour.
void ignoreSignal(int) {}

// A standard stream the tool was started without stays unusable, but its
// number is taken by a read-only /dev/null so that no file or directory the
// tool opens later lands there: a message meant for standard error must never
// be written into a user's file. Writes to it still fail as they would have.
void reserveStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int null = ::open("/dev/null", O_RDONLY);
            if (null >= 0 && null != fd) {
                ::dup2(null, fd);
                ::close(null);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    reserveStandardStreams();
    struct sigaction action{};
    action.sa_handler = ignoreSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
    sigaction(SIGXFSZ, &action, nullptr);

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
