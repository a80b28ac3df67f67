// The project template that init writes: eleven files built into the tool
// as base64url texts (generated from demo/ at build time), and the writers
// that put them into a new project.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/util/error.hpp"
#include "cli/util/fs.hpp"

namespace commands::init {

struct SourceFile {
    std::string_view name;    // its path in the source tree, e.g. "demo/build.zig"
    std::string_view base64;  // its bytes, base64url without padding
};

// The template table, in search order.
std::span<const SourceFile> sourceFiles();

// One text replaced by another while copying; the search text is not empty.
struct Replacement {
    std::string_view search;
    std::string_view replace;
};

// Every occurrence of r.search, leftmost first and without overlap, replaced
// by r.replace; replaced text is not searched again.
std::string replaceAll(std::string_view text, Replacement r);

// The decoded bytes of the entry named exactly `name`. No such entry gives
// PelmoxCommandError, printed by nobody.
Result<std::string> readSourceFile(std::string_view name);

// Creates the missing directories of `written_path` below `install_dir` and
// writes `content` there, replacing a file of that name through a new file
// renamed over it (Dir::replaceFile).
Result<void> writeSourceFile(const util::Dir& install_dir, std::string_view written_path, std::string_view content);

// Writes entry `name` to `written_path`, announced by a "[create] " line that
// ends with the success or failure marker.
Result<void> copySourceFile(const util::Dir& install_dir, std::string_view name, std::string_view written_path,
                            std::optional<Replacement> replacement);

}  // namespace commands::init
