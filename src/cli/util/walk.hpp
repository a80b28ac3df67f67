// A depth-first walk of a directory tree, relative to open directory
// descriptors: each directory is opened below its parent and read entry by
// entry, so the walk resolves no long paths and holds one open directory
// per level of depth, whatever the size of the tree. The open levels live in
// a list, not on the call stack, so the stack stays flat however deep the
// tree; each costs its descriptor, its name in the path and what is left of
// its listing when the walk went down from it (usually nothing, at most one
// read buffer). A tree deeper than the process may hold descriptors ends the
// walk with ProcessFdQuotaExceeded.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/util/error.hpp"
#include "cli/util/fs.hpp"

namespace util {

struct WalkEntry {
    const Dir& dir;           // the open directory that holds the entry
    std::string_view parent;  // its directory's path below the top: "" or ending in "/"
    std::string_view name;
    EntryKind kind;     // as the listing reports it
    std::size_t depth;  // directories between the top and the entry: 0 for the top's own entries

    std::string path() const {
        std::string p(parent);
        p += name;
        return p;
    }
};

// What the visitor asks of the walk after an entry.
enum class WalkStep {
    Next,   // go on with the next entry
    Enter,  // open the entry as a directory (a symbolic link is followed) and walk it now
    Stop,   // end the walk with success
};

// Calls `visit(const WalkEntry&) -> Result<WalkStep>` for every entry below
// `top`, in the order each directory yields its entries; a directory's
// contents come right after its own entry when the visitor enters it. The
// first error of the walk or of the visitor ends it and is returned. The
// entry, its directory included, is valid only during the call.
template <class Visitor>
Result<void> walkTree(const Dir& top, Visitor&& visit) {
    struct Level {
        std::optional<Dir> dir;  // empty for the top, which the caller holds
        DirReader reader;
        std::size_t mark;  // the length of the path before this level's name
    };
    std::vector<Level> levels;
    std::string prefix;
    {
        auto reader = DirReader::open(top);
        if (!reader) return fail(reader.error());
        levels.push_back({std::nullopt, std::move(*reader), 0});
    }
    while (!levels.empty()) {
        Level& level = levels.back();
        auto entry = level.reader.next();
        if (!entry) return fail(entry.error());
        if (!*entry) {
            prefix.resize(level.mark);
            levels.pop_back();
            continue;
        }
        const Dir& dir = level.dir ? *level.dir : top;
        const std::string_view name = (*entry)->name;
        const WalkEntry walked{dir, prefix, name, (*entry)->kind, levels.size() - 1};
        Result<WalkStep> step = visit(walked);
        if (!step) return fail(step.error());
        if (*step == WalkStep::Stop) return {};
        if (*step != WalkStep::Enter) continue;
        auto sub = dir.openDir(name);
        if (!sub) return fail(sub.error());
        // The reader holds the descriptor's number only, which stays open as
        // the Dir moves into the list.
        auto reader = DirReader::open(*sub);
        if (!reader) return fail(reader.error());
        const std::size_t mark = prefix.size();
        prefix += name;
        prefix += '/';
        // `name` lies in the reader's buffer, which parking gives up.
        level.reader.park();
        levels.push_back({std::move(*sub), std::move(*reader), mark});
    }
    return {};
}

}  // namespace util
