/*
 * Holds the parts of the formatter that need no template: printing 128-bit integers, and copying
 * literal text up to the next placeholder.
 */
#include "cli/util/format.hpp"

#include <algorithm>

namespace util::detail {

void appendArg(std::string& out, __int128 value) {
    // The digit loop below would produce nothing for zero.
    if (value == 0) {
        out.push_back('0');
        return;
    }
    const bool negative = value < 0;
    // Adding 1 before negating avoids overflow at the minimum; in 8 bits, -128 becomes 127 + 1 =
    // 128.
    unsigned __int128 magnitude =
        negative ? static_cast<unsigned __int128>(-(value + 1)) + 1 : static_cast<unsigned __int128>(value);
    std::string digits;
    while (magnitude > 0) {
        digits.push_back(static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    }
    if (negative) digits.push_back('-');
    std::reverse(digits.begin(), digits.end());
    out.append(digits);
}

// Consumes what it copies from fmt, placeholder included, so the next call continues behind it.
// "a{{b{}c" appends "a{b", returns true and leaves "c".
bool appendLiteral(std::string& out, std::string_view& fmt) {
    while (!fmt.empty()) {
        const std::size_t brace = fmt.find_first_of("{}");
        if (brace == std::string_view::npos) {
            out.append(fmt);
            fmt = {};
            return false;
        }
        out.append(fmt.substr(0, brace));
        const bool doubled = brace + 1 < fmt.size() && fmt[brace + 1] == fmt[brace];
        if (doubled) {
            out.push_back(fmt[brace]);
            fmt.remove_prefix(brace + 2);
            continue;
        }
        if (fmt[brace] == '{' && brace + 1 < fmt.size() && fmt[brace + 1] == '}') {
            fmt.remove_prefix(brace + 2);
            return true;
        }
        // A lone brace is kept as it stands.
        out.push_back(fmt[brace]);
        fmt.remove_prefix(brace + 1);
    }
    return false;
}

}  // namespace util::detail
