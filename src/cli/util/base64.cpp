/*
 * Turns base64url text into bytes by collecting 6 bits per character and emitting a byte whenever
 * 8 are available.
 */
#include "cli/util/base64.hpp"

#include <cstdint>

namespace util {

namespace {

// The 6-bit value of a base64url character, or -1.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

}  // namespace

Result<std::string> base64Decode(std::string_view text) {
    const std::size_t n = text.size();
    // One leftover character carries only 6 bits: never a whole byte.
    if (n % 4 == 1) return fail(Error::InvalidPadding);
    std::string out;
    // The exact size: 6 characters give 3 + (2 * 3) / 4 = 4 bytes.
    out.reserve((n / 4) * 3 + ((n % 4) * 3) / 4);

    std::uint32_t acc = 0;
    int bits = 0;
    for (const char c : text) {
        const int v = sextet(c);
        if (v < 0) return fail(Error::InvalidCharacter);
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
            // Keeps only unused bits. For "TQ", 19 and 16 make 1232; shifting by 4 yields 77, 'M',
            // and leaves 0.
            acc &= (1u << bits) - 1;
        }
    }
    if (acc != 0) return fail(Error::InvalidPadding);
    return out;
}

}  // namespace util
