/*
 * Performs the unbuffered console reads and writes, with message prints serialized by one shared
 * lock.
 */
#include "cli/util/console.hpp"

#include <unistd.h>

#include <cerrno>

#include "cli/util/fs.hpp"

namespace util {

std::recursive_mutex& consoleLock() {
    // Recursive, so a thread already holding the lock can still print without deadlocking.
    static std::recursive_mutex lock;
    return lock;
}

void printRaw(std::string_view text) {
    std::lock_guard guard(consoleLock());
    (void)writeAll(2, text);
}

Result<std::optional<char>> readStdinByte() {
    char c;
    for (;;) {
        const ssize_t n = ::read(0, &c, 1);
        if (n == 1) return c;
        // Zero bytes means end of input; an interrupted read is retried.
        if (n == 0) return std::optional<char>();
        if (errno != EINTR) return fail(errorFromReadErrno(errno));
    }
}

Result<void> Writer::write(std::string_view bytes) const { return writeAll(fd_, bytes); }

}  // namespace util
