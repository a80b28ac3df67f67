// Absolute paths of open directories and their entries, and replacing a
// file in one step.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/util/fs.hpp"
#include "temp_tree.hpp"

namespace {

namespace fs = std::filesystem;
using testing_tree::TempTree;

// A file that cannot be opened reads as an empty string, so a comparison with real text fails, but
// an empty result does not prove that the file exists.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Sorted because directory order is unspecified. Hidden names are included, so a temporary file
// left behind shows up in the comparisons.
std::vector<std::string> names(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Looks at a link itself, not its target, and drops the file type bits. If the path is missing,
// the zeroed struct makes the result 0.
mode_t modeOf(const fs::path& path) {
    struct stat st{};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(Realpath, DirectoriesAndEntriesWithLinksResolvedAndTheWorkingDirectoryKept) {
    TempTree tmp;
    // The temporary directory may itself lie behind a link, so the expected paths are built from
    // its resolved form.
    const fs::path real = fs::canonical(tmp.path());
    tmp.file("real/sub/file.txt", "x");
    tmp.link("real", "via");
    const fs::path before = fs::current_path();
    const util::Dir root = *util::Dir::openAbsolute(tmp.path().string());
    const util::Dir sub = *root.openDir("via/sub");

    EXPECT_EQ(root.realpath(), Result<std::string>(real.string()));
    EXPECT_EQ(sub.realpath(), Result<std::string>((real / "real/sub").string()));
    EXPECT_EQ(sub.realpath("file.txt"), Result<std::string>((real / "real/sub/file.txt").string()));
    // The ".." is applied after the link is followed: via/sub is real/sub, its parent is real, and
    // sub/file.txt is found from there.
    EXPECT_EQ(root.realpath("via/sub/../sub/file.txt"),
              Result<std::string>((real / "real/sub/file.txt").string()));
    EXPECT_EQ(root.realpath("via"), Result<std::string>((real / "real").string()));
    EXPECT_EQ(root.realpath("missing"), util::fail(Error::FileNotFound));
    // The working directory is shared by the whole process, so finding a path must not leave it
    // changed.
    EXPECT_EQ(fs::current_path(), before);
}

TEST(Realpath, RemovedDirectoryIsNotFound) {
    TempTree tmp;
    tmp.dir("gone");
    // Linux shows the path of a removed open directory with " (deleted)" appended. This decoy
    // makes that text name an existing directory, so checking that the path exists would not
    // reveal the removal.
    tmp.dir("gone (deleted)");
    const fs::path before = fs::current_path();
    // Opened before the removal, so the descriptor outlives the name.
    const util::Dir gone = *util::Dir::openAbsolute((tmp.path() / "gone").string());
    fs::remove(tmp.path() / "gone");
    EXPECT_EQ(gone.realpath(), util::fail(Error::FileNotFound));
    EXPECT_EQ(fs::current_path(), before);
}

TEST(ReplaceFile, KeepsTheReplacedModeAndReplacesLinksNotTheirTargets) {
    TempTree tmp;
    // Fixes the mode expected for a new file: 0666 without 022 is 0644. The mask is process-wide
    // and is restored after the calls.
    const mode_t saved_umask = ::umask(022);
    tmp.file("mine.zig", "the user's own text, longer than the new one", 0640);
    tmp.file("outside", "elsewhere");
    tmp.link((tmp.path() / "outside").string(), "linked");
    // Left by a run that was killed: passed over, not opened.
    tmp.file(".mine.zig.pelmox-new", "leftover", 0600);
    const util::Dir dir = *util::Dir::openAbsolute(tmp.path().string());

    EXPECT_TRUE(dir.replaceFile("mine.zig", "new"));
    EXPECT_TRUE(dir.replaceFile("linked", "replaced"));
    EXPECT_TRUE(dir.replaceFile("fresh", "fresh"));
    ::umask(saved_umask);

    // The new text is shorter than the old, so a tail left by overwriting in place would be seen.
    EXPECT_EQ(slurp(tmp.path() / "mine.zig"), "new");
    EXPECT_EQ(modeOf(tmp.path() / "mine.zig"), 0640u);
    EXPECT_FALSE(fs::is_symlink(tmp.path() / "linked"));
    EXPECT_EQ(slurp(tmp.path() / "linked"), "replaced");
    EXPECT_EQ(slurp(tmp.path() / "outside"), "elsewhere");
    EXPECT_EQ(modeOf(tmp.path() / "fresh"), 0644u);
    EXPECT_EQ(slurp(tmp.path() / ".mine.zig.pelmox-new"), "leftover");
    // The full listing shows that no temporary file remains besides the planted leftover.
    EXPECT_EQ(names(tmp.path()),
              (std::vector<std::string>{".mine.zig.pelmox-new", "fresh", "linked", "mine.zig", "outside"}));
}

TEST(ReplaceFile, FailureLeavesNoNewFile) {
    TempTree tmp;
    tmp.file("public/styles.css", "kept");
    const util::Dir dir = *util::Dir::openAbsolute(tmp.path().string());
    EXPECT_EQ(dir.replaceFile("public", "x"), util::fail(Error::IsDir));
    EXPECT_EQ(names(tmp.path()), std::vector<std::string>{"public"});
    EXPECT_EQ(slurp(tmp.path() / "public/styles.css"), "kept");
}

// As root permission bits stop nothing, so the refusal is seen from a child
// that has become an ordinary user.
TEST(ReplaceFile, AFileTheUserMayNotWriteIsRefusedAndKept) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    TempTree tmp;
    tmp.file("locked.zig", "read-only text", 0444);
    // Anyone may create and rename entries here, so the refusal has to come from the file's own
    // mode 0444; a plain rename over it would succeed.
    fs::permissions(tmp.path(), fs::perms::all);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit on every path, so it neither removes the parent's directory
    // nor runs the test framework's exit code. Status 1 means a wrong result, 2 a failed change of
    // user, 3 a failed open.
    if (pid == 0) {
        // The group goes first: once the user is changed, the right to change the group is gone.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        auto dir = util::Dir::openAbsolute(tmp.path().string());
        if (!dir) ::_exit(3);
        ::_exit(dir->replaceFile("locked.zig", "new") == util::fail(Error::AccessDenied) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(slurp(tmp.path() / "locked.zig"), "read-only text");
    EXPECT_EQ(names(tmp.path()), std::vector<std::string>{"locked.zig"});
}

TEST(ReplaceFile, KeepsTheOwnerWhenRunAsRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    TempTree tmp;
    const auto theirs = tmp.file("theirs.zig", "old", 0640);
    // A file newly created by root would belong to root, so a different owner and group show
    // whether they are carried over.
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    const util::Dir dir = *util::Dir::openAbsolute(tmp.path().string());
    EXPECT_TRUE(dir.replaceFile("theirs.zig", "new"));
    struct stat st{};
    ASSERT_EQ(::stat(theirs.c_str(), &st), 0);
    EXPECT_EQ(slurp(theirs), "new");
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

}  // namespace
