#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "cli/util/error.hpp"

namespace commands::generate::secret {

extern const std::string_view help_text;

inline constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
inline constexpr std::size_t secret_length = 128;

// Multiply-and-reject: maps one random byte to an index below `bound`
// (1..255), or nullopt when the byte falls in the uneven remainder and must
// be discarded. Over all 256 byte values every index comes out equally
// often, so uniform bytes give uniform indices.
std::optional<std::uint8_t> indexFromByte(std::uint8_t byte, std::uint8_t bound);

using ByteSource = std::function<Result<void>(std::span<std::uint8_t>)>;

// Draws the 128 characters, each independently and uniformly from the
// alphabet, with bytes from `source`.
Result<std::array<char, secret_length>> makeSecret(const ByteSource& source);

// Prints a fresh secret from the operating system's secure source, or the
// help text when `help` is set.
Result<void> run(bool help);

}  // namespace commands::generate::secret
