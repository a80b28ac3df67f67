// Decoding of the base64url texts (RFC 4648 section 5, no padding) that the
// built-in project template is stored as.
#pragma once

#include <string>
#include <string_view>

#include "cli/util/error.hpp"

namespace util {

// The bytes of a base64url text without "=" padding. A length that leaves a
// remainder of 1 when divided by 4, or leftover bits that are not zero, give
// InvalidPadding; any character outside A-Z a-z 0-9 - _ gives
// InvalidCharacter.
Result<std::string> base64Decode(std::string_view text);

}  // namespace util
