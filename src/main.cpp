#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "cli/cli.hpp"

namespace {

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
    cli::installWriteFailureHandlers();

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
