/*
 * Runs the project root search from chosen working directories and checks where it settles, what
 * it prints and which error it gives. The search takes no argument and starts wherever the process
 * stands, so most cases build a temporary tree and go through searchFrom, which changes directory
 * first. Expected roots are canonical because the result is compared as a resolved path. The
 * permission case runs in a forked child, and the last case calls isPath directly on an open
 * directory.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "capture.hpp"
#include "cli/util/project.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::ChangeDir;
using testing_support::StderrCapture;
using testing_support::TempDir;

// The smallest tree the search accepts: an empty build.zig beside a src/app/views directory. The
// root itself need not exist beforehand.
void makeProject(const fs::path& root) {
    fs::create_directories(root / "src/app/views");
    std::ofstream(root / "build.zig") << "";
}

// root holds the resolved path or the search's error; console holds what was printed meanwhile, so
// a test can also require silence.
struct Search {
    Result<std::string> root;
    std::string console;
};

Search searchFrom(const fs::path& dir) {
    ChangeDir cd(dir);
    StderrCapture capture;
    auto found = util::detectPelmoxProjectDir();
    capture.restore();
    if (!found) return {util::fail(found.error()), capture.text()};
    return {found->realpath(), capture.text()};
}

const std::string no_root = "Exceeded maximum parent directory depth.\nUnable to detect Pelmox project directory.\n";

TEST(ProjectRoot, FoundInPlaceAndFromBelow) {
    TempDir tmp;
    const fs::path root = fs::canonical(tmp.path()) / "app";
    makeProject(root);
    fs::create_directories(root / "src/app/views/deep/er");
    for (const fs::path& from : {root, root / "src/app/views", root / "src/app/views/deep/er"}) {
        const Search s = searchFrom(from);
        ASSERT_TRUE(s.root) << from;
        EXPECT_EQ(*s.root, root.string());
        EXPECT_EQ(s.console, "");
    }
}

TEST(ProjectRoot, NearestCompleteAncestorWins) {
    TempDir tmp;
    const fs::path root = fs::canonical(tmp.path());
    makeProject(root);
    // A nested build without views, a views file and a dangling build.zig
    // link do not stop the search.
    fs::create_directories(root / "a/b/c/src/app");
    std::ofstream(root / "a/build.zig") << "";
    std::ofstream(root / "a/b/build.zig") << "";
    std::ofstream(root / "a/b/src/app/views") << "";
    fs::create_directories(root / "a/b/c/src/app/views");
    // c has a real views directory, so only its build.zig can rule it out: the link's target does
    // not exist.
    fs::create_symlink("missing.zig", root / "a/b/c/build.zig");
    const Search s = searchFrom(root / "a/b/c");
    ASSERT_TRUE(s.root);
    EXPECT_EQ(*s.root, root.string());
}

TEST(ProjectRoot, BuildZigDirectoryCounts) {
    TempDir tmp;
    const fs::path root = fs::canonical(tmp.path());
    // Accepting a directory here agrees with isPath, which answers true for a directory asked for
    // as a file.
    fs::create_directories(root / "build.zig");
    fs::create_directories(root / "src/app/views");
    const Search s = searchFrom(root);
    ASSERT_TRUE(s.root);
    EXPECT_EQ(*s.root, root.string());
}

TEST(ProjectRoot, OutsideAnyProject) {
    // Relies on the file system root not being a project itself.
    const Search s = searchFrom("/");
    ASSERT_FALSE(s.root);
    EXPECT_EQ(s.root.error(), Error::PelmoxCommandError);
    EXPECT_EQ(s.console, no_root);
}

TEST(ProjectRoot, HundredDirectoryBound) {
    TempDir tmp;
    const fs::path root = fs::canonical(tmp.path());
    makeProject(root);
    fs::path deep = root;
    for (int i = 0; i < 100; ++i) deep /= "d";
    fs::create_directories(deep);
    // 99 levels below the root: the 100th directory examined is the root.
    const Search found = searchFrom(deep.parent_path());
    ASSERT_TRUE(found.root);
    EXPECT_EQ(*found.root, root.string());
    // Counting the start as the first directory, the root would be the 101st from here, one past
    // the bound.
    const Search missed = searchFrom(deep);
    ASSERT_FALSE(missed.root);
    EXPECT_EQ(missed.console, no_root);
}

// Permission bits stop nothing for root, so the search runs in a child that
// has dropped to an unprivileged user.
TEST(ProjectRoot, UnreadableDirectoryIsAccessDenied) {
    TempDir tmp;
    const fs::path root = fs::canonical(tmp.path());
    // The child's unprivileged user has to pass through this directory to reach p.
    fs::permissions(root, fs::perms::all);
    int status = 0;
    fs::create_directories(root / "p/src/app");
    std::ofstream(root / "p/build.zig") << "";
    fs::create_directories(root / "p/src/app/views");
    // Shuts out users other than the owner: they cannot look up views beneath src/app, although it
    // exists.
    fs::permissions(root / "p/src/app", fs::perms::owner_all);
    fs::permissions(root / "p", fs::perms::all);
    const pid_t searcher = ::fork();
    ASSERT_GE(searcher, 0);
    if (searcher == 0) {
        // The group goes first, since after setuid the process may no longer change it. The child
        // leaves through _exit, so no test cleanup runs twice, and codes 90 and 92 tell a failed
        // preparation from a wrong result.
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(90);
        if (::chdir((root / "p").c_str()) != 0) ::_exit(92);
        auto r = util::detectPelmoxProjectDir();
        ::_exit(!r && r.error() == Error::AccessDenied ? 0 : 1);
    }
    ::waitpid(searcher, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ProjectRoot, IsPath) {
    TempDir tmp;
    const fs::path root = tmp.path();
    std::ofstream(root / "file") << "";
    fs::create_directories(root / "dir");
    auto dir = util::Dir::openAbsolute(root.string());
    ASSERT_TRUE(dir);
    EXPECT_EQ(util::isPath(*dir, "file", util::PathType::file), true);
    EXPECT_EQ(util::isPath(*dir, "dir", util::PathType::file), true);
    EXPECT_EQ(util::isPath(*dir, "none", util::PathType::file), false);
    EXPECT_EQ(util::isPath(*dir, "dir", util::PathType::dir), true);
    EXPECT_EQ(util::isPath(*dir, "file", util::PathType::dir), false);
    // A regular file in the middle of the path means "not there", not an error.
    EXPECT_EQ(util::isPath(*dir, "file/x", util::PathType::dir), false);
    // 5000 bytes exceed both Linux limits, 255 for one name and 4096 for a path; this is reported
    // as an error instead of false.
    const auto tooLong = util::isPath(*dir, std::string(5000, 'x'), util::PathType::file);
    ASSERT_FALSE(tooLong);
    EXPECT_EQ(tooLong.error(), Error::NameTooLong);
}

}  // namespace
