#include "cli/util/walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "temp_tree.hpp"

using testing_tree::TempTree;
namespace fs = std::filesystem;

namespace {

util::Dir open(const fs::path& p) { return *util::Dir::openAbsolute(p.string()); }

struct Seen {
    std::string path;
    util::EntryKind kind;
    std::size_t depth;
    bool operator==(const Seen&) const = default;
};

// The order the walk must keep, read with readdir: each directory's entries
// as the system lists them, a directory's contents right after it.
void expectedOrder(const fs::path& dir, const std::string& prefix, std::size_t depth, std::vector<Seen>& out) {
    DIR* d = ::opendir(dir.c_str());
    ASSERT_NE(d, nullptr);
    std::vector<std::pair<std::string, unsigned char>> entries;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") entries.emplace_back(name, e->d_type);
    }
    ::closedir(d);
    for (const auto& [name, type] : entries) {
        const util::EntryKind kind = type == DT_DIR   ? util::EntryKind::Directory
                                     : type == DT_REG ? util::EntryKind::File
                                                      : util::EntryKind::Unknown;
        out.push_back({prefix + name, kind, depth});
        if (kind == util::EntryKind::Directory) expectedOrder(dir / name, prefix + name + "/", depth + 1, out);
    }
}

// Runs `work` on a thread with a small stack: a walk whose use of the stack
// grew with depth would overflow it.
void onSmallStack(const std::function<void()>& work) {
    pthread_attr_t attr;
    ASSERT_EQ(::pthread_attr_init(&attr), 0);
    ASSERT_EQ(::pthread_attr_setstacksize(&attr, 256 * 1024), 0);
    pthread_t thread;
    auto run = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(::pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&work)), 0);
    ::pthread_attr_destroy(&attr);
    ::pthread_join(thread, nullptr);
}

// A chain of directories named "d" below `top`, too deep for a path: made
// and removed one level at a time through descriptors.
class DeepChain {
public:
    DeepChain(const fs::path& top, int depth) : top_(top) {
        int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int i = 0; i < depth && fd >= 0; ++i) {
            ::mkdirat(fd, "d", 0755);
            const int below = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = below;
        }
        if (fd >= 0) {
            ::close(::openat(fd, "bottom.zig", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
            ::close(fd);
        }
    }
    // Whatever a failed test left: down to the deepest "d", then up again.
    ~DeepChain() {
        int fd = ::open(top_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int depth = 0;
        for (int below; fd >= 0 && (below = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) >= 0;
             ++depth) {
            ::close(fd);
            fd = below;
        }
        for (; fd >= 0; --depth) {
            ::unlinkat(fd, "bottom.zig", 0);
            if (depth == 0) break;
            const int above = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = above;
            ::unlinkat(fd, "d", AT_REMOVEDIR);
        }
        if (fd >= 0) ::close(fd);
    }

private:
    fs::path top_;
};

// Lets the process hold `need` descriptors, or says why it cannot.
bool allowDescriptors(rlim_t need) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur >= need) return true;
    if (limit.rlim_max < need) return false;
    limit.rlim_cur = need;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

TEST(WalkTree, KeepsListingOrderPathsAndDepthsAcrossLargeDirectories) {
    TempTree t;
    // Names long enough that each directory takes several reads of the
    // listing, with subdirectories among the files, so the walk leaves and
    // resumes levels in the middle of what it has read.
    const std::string pad(40, 'x');
    const auto fill = [&](const std::string& dir) {
        for (int i = 0; i < 200; ++i) t.file(dir + "/" + std::to_string(i) + pad);
    };
    for (const char* dir : {"top", "top/sub1", "top/sub2", "top/sub1/nested1", "top/sub1/nested2"}) fill(dir);
    t.dir("top/sub2/empty");
    std::vector<Seen> expected;
    expectedOrder(t.path() / "top", "", 0, expected);
    ASSERT_EQ(expected.size(), 5u * 200 + 5);

    std::vector<Seen> seen;
    auto walked = util::walkTree(open(t.path() / "top"), [&](const util::WalkEntry& e) -> Result<util::WalkStep> {
        seen.push_back({e.path(), e.kind, e.depth});
        return e.kind == util::EntryKind::Directory ? util::WalkStep::Enter : util::WalkStep::Next;
    });
    ASSERT_TRUE(walked.has_value());
    EXPECT_EQ(seen, expected);
}

TEST(WalkTree, AnyDepthOnASmallStackAndDeleteTreeLikewise) {
    constexpr int depth = 3000;
    if (!allowDescriptors(depth + 256)) GTEST_SKIP() << "cannot hold " << depth + 256 << " descriptors";
    TempTree t;
    t.dir("deep");
    const DeepChain chain(t.path() / "deep", depth);
    const util::Dir root = open(t.path());

    std::size_t deepest = 0;
    std::string bottom;
    Result<void> walked;
    onSmallStack([&] {
        walked = util::walkTree(*root.openDir("deep"), [&](const util::WalkEntry& e) -> Result<util::WalkStep> {
            deepest = std::max(deepest, e.depth);
            if (e.kind == util::EntryKind::File) bottom = e.path();
            return e.kind == util::EntryKind::Directory ? util::WalkStep::Enter : util::WalkStep::Next;
        });
    });
    ASSERT_TRUE(walked.has_value()) << util::errorName(walked.error());
    EXPECT_EQ(deepest, static_cast<std::size_t>(depth));
    std::string want;
    for (int i = 0; i < depth; ++i) want += "d/";
    EXPECT_EQ(bottom, want + "bottom.zig");

    Result<void> deleted;
    onSmallStack([&] { deleted = root.deleteTree("deep"); });
    ASSERT_TRUE(deleted.has_value()) << util::errorName(deleted.error());
    EXPECT_FALSE(fs::exists(t.path() / "deep"));
}

TEST(DeleteTree, RemovesLargeDirectoriesAndLeavesLinkTargets) {
    TempTree t;
    const std::string pad(40, 'x');
    for (int i = 0; i < 300; ++i) {
        t.file("gone/" + std::to_string(i) + pad);
        if (i % 50 == 0) t.file("gone/sub" + std::to_string(i) + "/" + std::to_string(i) + pad);
    }
    t.file("kept/file", "k");
    t.link("../kept", "gone/dir-link");
    t.link("../kept/file", "gone/sub0/file-link");
    t.link("kept", "link");
    const util::Dir root = open(t.path());
    ASSERT_TRUE(root.deleteTree("gone").has_value());
    EXPECT_FALSE(fs::exists(t.path() / "gone"));
    // A link itself is removed, never what it leads to; a missing entry is
    // no error.
    ASSERT_TRUE(root.deleteTree("link").has_value());
    EXPECT_FALSE(fs::is_symlink(t.path() / "link"));
    EXPECT_TRUE(fs::is_regular_file(t.path() / "kept/file"));
    EXPECT_TRUE(root.deleteTree("link").has_value());
}

}  // namespace
