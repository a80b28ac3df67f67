// The two console channels on standard error.
//
// The message print (util::print) carries every message, progress line and
// marker: it formats the whole message, then writes it unbuffered under one
// process-wide re-entrant lock; a failed write silently drops the rest.
//
// Writer is the plain channel for help texts: unbuffered, unlocked, and a
// failed write is returned to the caller.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cli/util/error.hpp"
#include "cli/util/format.hpp"

namespace util {

// The console lock. Held by every message print and by the error report.
std::recursive_mutex& consoleLock();

// Writes one message to standard error under the console lock.
void printRaw(std::string_view text);

// The message print: util::print("Generated view: {}\n", path).
template <class... Args>
void print(std::string_view fmt, const Args&... args) {
    printRaw(format(fmt, args...));
}

// Reads one byte of standard input with one read request, so nothing past
// it is consumed; nullopt at end of input.
Result<std::optional<char>> readStdinByte();

class Writer {
public:
    explicit Writer(int fd = 2) : fd_(fd) {}
    Result<void> write(std::string_view bytes) const;
    template <class... Args>
    Result<void> print(std::string_view fmt, const Args&... args) const {
        return write(format(fmt, args...));
    }

private:
    int fd_;
};

}  // namespace util
