#include "cli/util/console.hpp"

#include "cli/util/fs.hpp"

namespace util {

std::recursive_mutex& consoleLock() {
    static std::recursive_mutex lock;
    return lock;
}

void printRaw(std::string_view text) {
    std::lock_guard guard(consoleLock());
    (void)writeAll(2, text);
}

Result<void> Writer::write(std::string_view bytes) const { return writeAll(fd_, bytes); }

}  // namespace util
