// A small text formatter for the tool's messages: "{}" placeholders filled
// in order, "{{" and "}}" for literal braces. The standard <format> header
// is not available with this toolchain, and the tool needs nothing more.
#pragma once

#include <charconv>
#include <concepts>
#include <string>
#include <string_view>

namespace util {

namespace detail {

inline void appendArg(std::string& out, std::string_view s) { out.append(s); }
inline void appendArg(std::string& out, const std::string& s) { out.append(s); }
inline void appendArg(std::string& out, const char* s) { out.append(s); }
inline void appendArg(std::string& out, char c) { out.push_back(c); }

template <std::integral T>
    requires(!std::same_as<T, char> && !std::same_as<T, bool>)
void appendArg(std::string& out, T value) {
    char buf[48];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, end);
}

// 128-bit integers (the source-time total) have no to_chars overload.
void appendArg(std::string& out, __int128 value);

// Copies literal text up to the next placeholder; false when none is left.
bool appendLiteral(std::string& out, std::string_view& fmt);

}  // namespace detail

template <class... Args>
std::string format(std::string_view fmt, const Args&... args) {
    std::string out;
    out.reserve(fmt.size() + 16 * sizeof...(Args));
    (
        [&] {
            if (detail::appendLiteral(out, fmt)) detail::appendArg(out, args);
        }(),
        ...);
    detail::appendLiteral(out, fmt);
    return out;
}

}  // namespace util
