/*
 * Reads the executable's name from .pelmox, then walks zig-out/bin until a regular file has that
 * relative path. A missing .pelmox yields an empty result, while a missing zig-out/bin is an
 * error.
 */
#include "cli/util/executable.hpp"

#include <fcntl.h>

#include "cli/util/walk.hpp"

namespace util {

Result<std::optional<std::string>> locateExecutable(const Dir& root) {
    auto file = root.openFile(".pelmox", O_RDONLY);
    if (!file) {
        if (file.error() == Error::FileNotFound) return std::optional<std::string>();
        return fail(file.error());
    }
    auto text = readAll(file->get(), max_pelmox_file_bytes);
    // Closed before the result is checked, so the error path releases it too.
    file->reset();
    if (!text) return fail(text.error());
    std::string exe_name(strip(*text));
    exe_name += executable_suffix;

    auto bin = root.openDir("zig-out/bin");
    if (!bin) return fail(bin.error());
    std::optional<std::string> found;
    Result<void> walked = walkTree(*bin, [&](const WalkEntry& e) -> Result<WalkStep> {
        if (e.kind == EntryKind::Directory) return WalkStep::Enter;
        if (e.kind != EntryKind::File) return WalkStep::Next;
        // Compare without building the path: parent + name == exe_name.
        const std::string_view want = exe_name;
        // The length test is essential: parent "ab" and name "ba" both match the ends of "aba",
        // yet joined they have 4 characters, not 3.
        if (want.size() != e.parent.size() + e.name.size() || !want.starts_with(e.parent) ||
            !want.ends_with(e.name)) {
            return WalkStep::Next;
        }
        auto path = e.dir.realpath(e.name);
        if (!path) return fail(path.error());
        found = std::move(*path);
        return WalkStep::Stop;
    });
    if (!walked) return fail(walked.error());
    return found;
}

}  // namespace util
