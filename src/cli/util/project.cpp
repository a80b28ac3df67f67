/*
 * Climbs from the current directory through its parents until one passes both project checks, with
 * isPath keeping a plain absence (false) apart from other file-system errors, which end the climb
 * at once.
 */
#include "cli/util/project.hpp"

#include "cli/util/console.hpp"

namespace util {

Result<bool> isPath(const Dir& dir, std::string_view path, PathType type) {
    if (type == PathType::file) {
        auto st = dir.statAt(path, true);
        if (st) return true;
        if (st.error() == Error::FileNotFound) return false;
        return fail(st.error());
    }
    auto sub = dir.openDirPath(path);
    if (sub) return true;
    // NotDir is a plain no as well: a regular file at that path is not the directory asked for.
    if (sub.error() == Error::FileNotFound || sub.error() == Error::NotDir) return false;
    return fail(sub.error());
}

Result<Dir> detectPelmoxProjectDir() {
    auto current = Dir::cwd();
    if (!current) return current;
    for (int pass = 0; pass < max_parent_dirs; ++pass) {
        auto hasBuild = isPath(*current, "build.zig", PathType::file);
        if (!hasBuild) return fail(hasBuild.error());
        if (*hasBuild) {
            auto hasViews = isPath(*current, "src/app/views", PathType::dir);
            if (!hasViews) return fail(hasViews.error());
            if (*hasViews) return current;
        }
        // At the file-system root ".." leads back to the root itself, so the pass limit ends the
        // loop there: started in /a/b, passes 0 to 2 look at /a/b, /a and /, and later ones at /
        // again.
        auto parent = current->openDirPath("..");
        if (!parent) {
            if (parent.error() == Error::FileNotFound || parent.error() == Error::NotDir) {
                print("Encountered unexpected detecting Pelmox project directory: {}\n", errorName(parent.error()));
                return fail(Error::PelmoxCommandError);
            }
            return fail(parent.error());
        }
        current = std::move(parent);
    }
    printRaw("Exceeded maximum parent directory depth.\nUnable to detect Pelmox project directory.\n");
    return fail(Error::PelmoxCommandError);
}

}  // namespace util
