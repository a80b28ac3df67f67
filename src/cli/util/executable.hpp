// Finding the application's executable after a build.
#pragma once

#include <optional>
#include <string>

#include "cli/util/error.hpp"
#include "cli/util/fs.hpp"

namespace util {

// Most bytes .pelmox may hold.
inline constexpr std::size_t max_pelmox_file_bytes = 1024;

// The suffix of executable files on the platform the tool runs on.
inline constexpr std::string_view executable_suffix = "";

// The absolute path, symbolic links resolved, of the regular file below
// zig-out/bin whose path there equals the trimmed text of .pelmox at the
// project root. Nothing when .pelmox is missing or names no regular file.
Result<std::optional<std::string>> locateExecutable(const Dir& root);

}  // namespace util
