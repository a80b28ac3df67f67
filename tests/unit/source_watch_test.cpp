/*
 * Checks the sum of modification times over the source files, the wait that ends when this sum
 * changes, and the lookup of the built executable named in .pelmox. The tests lay out temporary
 * trees and set file times explicitly where an exact sum is expected. In the wait tests a second
 * thread makes the change, while a Rescue stands by to end a wait that misses it. The lookup tests
 * share a fixture and rewrite its tree between calls.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stop_token>
#include <thread>

#include "cli/commands/server.hpp"
#include "cli/util/executable.hpp"
#include "temp_tree.hpp"

using commands::server::Mtime;
using testing_tree::TempTree;

namespace {

util::Dir open(const std::filesystem::path& p) { return *util::Dir::openAbsolute(p.string()); }

// The cast comes before the multiplication so that the product is computed as Mtime, not as long.
// For example, ns(5, 7) is 5'000'000'007.
constexpr Mtime ns(long sec, long nsec) { return static_cast<Mtime>(sec) * 1'000'000'000 + nsec; }

TEST(TotalMtime, CountsOnlyRegularSourceFilesByExactExtension) {
    TempTree t;
    struct Case {
        const char* path;
        bool counted;
    };
    // Only the last extension decides, so a.b.zig counts and main.zig.bak does not. A name that is
    // nothing but ".zig" has no extension, while .x.zig does. The last case lies outside src.
    const Case cases[] = {
        {"src/main.zig", true},        {"src/a.b.zig", true},          {"src/.hidden.vesk", true},
        {"src/.x.zig", true},          {"src/app/views/v.vesk", true}, {"src/deep/er/still.zig", true},
        {"src/.zig", false},           {"src/main.ZIG", false},        {"src/main.zig.bak", false},
        {"src/notes.md", false},       {"src/zig", false},             {"src/index.html", false},
        {"outside.zig", false},
    };
    Mtime expected = 0;
    long sec = 1'700'000'000;
    for (const Case& c : cases) {
        t.file(c.path);
        // Distinct times, so a wrongly counted file changes the sum.
        t.setMtime(c.path, ++sec, 123'456'789);
        if (c.counted) expected += ns(sec, 123'456'789);
    }
    // None of these adds to the expected sum: a directory with a source name, a link to a source
    // file, and a link to a directory holding one. Links below src are thus not followed.
    t.dir("src/a-dir.zig");
    t.link("main.zig", "src/link.zig");
    t.dir("elsewhere");
    t.file("elsewhere/linked.zig");
    t.link("../elsewhere", "src/linked-dir");
    auto total = commands::server::totalMtime(open(t.path()));
    ASSERT_TRUE(total.has_value());
    EXPECT_TRUE(*total == expected);
}

TEST(TotalMtime, EmptySourceTreeIsZeroAndSrcLinkIsFollowed) {
    TempTree t;
    t.dir("real/sub");
    t.file("real/index.html");
    // Unlike links further down, src itself may be a link. The tree behind it holds only an HTML
    // file at first, which gives zero and not an error.
    t.link("real", "src");
    auto total = commands::server::totalMtime(open(t.path()));
    ASSERT_TRUE(total.has_value());
    EXPECT_TRUE(*total == 0);
    t.file("real/sub/a.zig");
    t.setMtime("real/sub/a.zig", 5, 7);
    total = commands::server::totalMtime(open(t.path()));
    ASSERT_TRUE(total.has_value());
    EXPECT_TRUE(*total == ns(5, 7));
}

TEST(TotalMtime, SumDoesNotOverflowSixtyFourBits) {
    TempTree t;
    // 4 files of ~2^62 ns each would overflow a signed 64-bit sum.
    const long sec = 4'611'686'018L;  // 2^62 ns
    // One such time is about 4.61e18 ns, and a signed 64-bit integer ends near 9.22e18, so two
    // files still fit and the third goes past the limit.
    for (int i = 0; i < 4; ++i) {
        const std::string p = "src/f" + std::to_string(i) + ".zig";
        t.file(p);
        t.setMtime(p, sec, 0);
    }
    auto total = commands::server::totalMtime(open(t.path()));
    ASSERT_TRUE(total.has_value());
    EXPECT_TRUE(*total == 4 * ns(sec, 0));
}

TEST(TotalMtime, Errors) {
    TempTree t;
    // A missing src is an error, in contrast to a src without source files, whose total is zero.
    EXPECT_EQ(commands::server::totalMtime(open(t.path())).error(), Error::FileNotFound);
    t.file("src");
    EXPECT_EQ(commands::server::totalMtime(open(t.path())).error(), Error::NotDir);
}

// Raises the source total far above anything else after a few seconds,
// unless cancelled first: a watch that waits for growth only then ends with
// a wrong total instead of hanging the test.
class Rescue {
public:
    explicit Rescue(const TempTree& t)
        : thread_([&t, this](std::stop_token stop) {
              std::unique_lock lock(mutex_);
              // The predicate is constantly false, so wait_for returns false on a timeout and on a
              // stop alike; only stop_requested tells them apart.
              if (cv_.wait_for(lock, stop, std::chrono::seconds(4), [] { return false; }) || stop.stop_requested()) {
                  return;
              }
              t.file("src/rescue.zig");
              t.setMtime("src/rescue.zig", 4'000'000'000L, 0);
          }) {}

private:
    // The thread uses the mutex and the condition variable, so both are declared before it. They
    // are then constructed first and destroyed last, after the jthread has requested the stop and
    // joined.
    std::mutex mutex_;
    std::condition_variable_any cv_;
    std::jthread thread_;
};

TEST(AwaitFileChange, ReturnsOnGrowthAndOnFall) {
    TempTree t;
    t.file("src/a.zig");
    t.file("src/b.zig");
    t.setMtime("src/a.zig", 100, 0);
    t.setMtime("src/b.zig", 200, 0);
    const util::Dir root = open(t.path());
    // 300 s in total; removing b.zig leaves 100 s.
    const Mtime before = *commands::server::totalMtime(root);

    // Deleting a source lowers the total; that is a change too.
    std::thread remover([&] {
        // Gives awaitFileChange time to begin, so that the removal falls inside the wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::filesystem::remove(t.path() / "src/b.zig");
    });
    Result<Mtime> after;
    {
        // The block ends the rescue as soon as the wait returns, before it can add its file to the
        // tree.
        const Rescue rescue(t);
        after = commands::server::awaitFileChange(root, before);
    }
    // Joined before the assertions, because a failing ASSERT returns from the test and destroying
    // a thread that is still joinable terminates the program.
    remover.join();
    ASSERT_TRUE(after.has_value());
    ASSERT_TRUE(*after == ns(100, 0));

    // An edit after the deletion is seen at once, although the total stays
    // below the one before the deletion.
    std::thread editor([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        t.setMtime("src/a.zig", 150, 0);
    });
    Result<Mtime> edited;
    {
        const Rescue rescue(t);
        // Waits from the total returned last, 100 s, and not from the first one, 300 s; the edit
        // to 150 s is growth only against the former.
        edited = commands::server::awaitFileChange(root, *after);
    }
    editor.join();
    ASSERT_TRUE(edited.has_value());
    EXPECT_TRUE(*edited == ns(150, 0));
    EXPECT_TRUE(*edited < before);
}

TEST(AwaitFileChange, ReturnsTheErrorOfATotal) {
    TempTree t;
    t.file("src/a.zig");
    const util::Dir root = open(t.path());
    // With src gone no total can be taken, and the wait has to return that error instead of trying
    // on.
    std::filesystem::remove_all(t.path() / "src");
    EXPECT_EQ(commands::server::awaitFileChange(root, 0).error(), Error::FileNotFound);
}

class LocateExecutable : public ::testing::Test {
protected:
    // Opens the tree anew for each call. There are three outcomes: an error, success with an empty
    // optional when nothing matches, and success with a path.
    Result<std::optional<std::string>> locate() { return util::locateExecutable(open(t.path())); }
    TempTree t;
};

TEST_F(LocateExecutable, FindsTheNamedRegularFile) {
    // The name is surrounded by white space that must be trimmed before the comparison.
    t.file(".pelmox", " \tapp\r\n\v\f");
    const auto app = t.file("zig-out/bin/app", "", 0755);
    t.file("zig-out/bin/other", "", 0755);
    auto found = locate();
    ASSERT_TRUE(found.has_value());
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ(**found, std::filesystem::canonical(app).string());
}

TEST_F(LocateExecutable, NestedNameMatchesItsPlaceOnly) {
    // The name is a path relative to zig-out/bin, so the app directly in that directory must not
    // be picked.
    t.file(".pelmox", "tools/app");
    t.file("zig-out/bin/app");
    const auto nested = t.file("zig-out/bin/tools/app");
    auto found = locate();
    ASSERT_TRUE(found.has_value() && found->has_value());
    EXPECT_EQ(**found, std::filesystem::canonical(nested).string());
    // A bare name never matches a file further down.
    std::filesystem::remove(t.path() / "zig-out/bin/app");
    t.file(".pelmox", "app");
    found = locate();
    ASSERT_TRUE(found.has_value());
    EXPECT_FALSE(found->has_value());
}

TEST_F(LocateExecutable, NothingFound) {
    struct Case {
        const char* pelmox;
        const char* why;
    };
    t.file("zig-out/bin/app");
    t.dir("zig-out/bin/dir");
    // The link leads to an existing regular file, so it is turned down for being a link and not
    // for a missing target.
    t.link("app", "zig-out/bin/link");
    // Every case is a success without a path. "./app" would lead to an existing file if it were
    // opened as a path, yet it does not match, since names have to agree as written.
    const Case cases[] = {
        {"", "empty"},
        {" \n\n\t", "only blanks"},
        {"./app", "leading ./"},
        {"link", "a symbolic link"},
        {"dir", "a directory"},
        {"APP", "other case"},
        {"missing", "no such file"},
    };
    for (const Case& c : cases) {
        t.file(".pelmox", c.pelmox);
        auto found = locate();
        ASSERT_TRUE(found.has_value()) << c.why;
        EXPECT_FALSE(found->has_value()) << c.why;
    }
}

TEST_F(LocateExecutable, MissingPelmoxIsLookedAtFirst) {
    // Neither .pelmox nor zig-out exists here. The result is empty and not an error, which shows
    // that .pelmox is looked at first; once it names a program, a missing zig-out/bin is an error.
    auto found = locate();
    ASSERT_TRUE(found.has_value());
    EXPECT_FALSE(found->has_value());
    t.file(".pelmox", "app");
    EXPECT_EQ(locate().error(), Error::FileNotFound);
    t.file("zig-out/bin");
    EXPECT_EQ(locate().error(), Error::NotDir);
}

TEST_F(LocateExecutable, SizeLimitAndUnreadableFile) {
    t.file("zig-out/bin/app");
    // 3 + 1021 = 1024 bytes are accepted and one more is too many. The limit applies to the file
    // as stored, since both trim to the same "app".
    t.file(".pelmox", "app" + std::string(1021, ' '));
    auto found = locate();
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(found->has_value());
    t.file(".pelmox", "app" + std::string(1022, ' '));
    EXPECT_EQ(locate().error(), Error::FileTooBig);
    std::filesystem::remove(t.path() / ".pelmox");
    t.dir(".pelmox");
    EXPECT_EQ(locate().error(), Error::IsDir);
}

}  // namespace
