// The operating system's secure random source.
#pragma once

#include <cstdint>
#include <span>

#include "cli/util/error.hpp"

namespace util {

// Fills `out` from getrandom(2) (the kernel's CSPRNG, blocking only until it
// is seeded at boot). Short reads and EINTR are retried.
Result<void> secureRandomBytes(std::span<std::uint8_t> out);

}  // namespace util
