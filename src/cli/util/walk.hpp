// A depth-first walk of a directory tree, relative to open directory
// descriptors: each directory is opened below its parent and read entry by
// entry, so the walk resolves no long paths and holds one open directory
// per level of depth, whatever the size of the tree.
#pragma once

#include <string>
#include <string_view>

#include "cli/util/error.hpp"
#include "cli/util/fs.hpp"

namespace util {

struct WalkEntry {
    const Dir& dir;           // the open directory that holds the entry
    std::string_view parent;  // its directory's path below the top: "" or ending in "/"
    std::string_view name;
    EntryKind kind;  // as the listing reports it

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

namespace detail {

template <class Visitor>
Result<bool> walkLevel(const Dir& dir, std::string& prefix, Visitor& visit) {
    auto reader = DirReader::open(dir);
    if (!reader) return fail(reader.error());
    for (;;) {
        auto entry = reader->next();
        if (!entry) return fail(entry.error());
        if (!*entry) return true;
        const WalkEntry walked{dir, prefix, (*entry)->name, (*entry)->kind};
        Result<WalkStep> step = visit(walked);
        if (!step) return fail(step.error());
        if (*step == WalkStep::Stop) return false;
        if (*step != WalkStep::Enter) continue;
        auto sub = dir.openDir((*entry)->name);
        if (!sub) return fail(sub.error());
        const std::size_t mark = prefix.size();
        prefix += (*entry)->name;
        prefix += '/';
        auto more = walkLevel(*sub, prefix, visit);
        prefix.resize(mark);
        if (!more) return more;
        if (!*more) return false;
    }
}

}  // namespace detail

// Calls `visit(const WalkEntry&) -> Result<WalkStep>` for every entry below
// `top`, in the order each directory yields its entries; a directory's
// contents come right after its own entry when the visitor enters it. The
// first error of the walk or of the visitor ends it and is returned.
template <class Visitor>
Result<void> walkTree(const Dir& top, Visitor&& visit) {
    std::string prefix;
    auto done = detail::walkLevel(top, prefix, visit);
    if (!done) return fail(done.error());
    return {};
}

}  // namespace util
