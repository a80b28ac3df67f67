// Finding the project root above the current directory.
#pragma once

#include <string_view>

#include "cli/util/error.hpp"
#include "cli/util/fs.hpp"

namespace util {

// Directories examined at most: the current one and 99 of its ancestors.
inline constexpr int max_parent_dirs = 100;

enum class PathType { file, dir };

// Whether an entry of the given kind exists at `path` below `dir`.
Result<bool> isPath(const Dir& dir, std::string_view path, PathType type);

// The nearest directory, the current one first, that holds build.zig and a
// directory src/app/views. When there is none, prints why and returns
// PelmoxCommandError; other file-system errors are returned unprinted.
Result<Dir> detectPelmoxProjectDir();

}  // namespace util
