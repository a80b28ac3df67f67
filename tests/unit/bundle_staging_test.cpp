/*
 * Tests steps of the bundle command: the zig install command line, the copying of a tree or a
 * single file, and the search for Markdown files. The copy and search tests build a throwaway
 * TempTree, hand its directories over as util::Dir with names relative to them, and then inspect
 * the disk by path through the helpers at the top. Modes and inodes are read without following a
 * final link, so a link left where a copy belongs is noticed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "cli/commands/bundle.hpp"
#include "temp_tree.hpp"

using commands::bundle::Arch;
using commands::bundle::Optimize;
using commands::bundle::Options;
using commands::bundle::Os;
using testing_tree::TempTree;
namespace fs = std::filesystem;

namespace {

util::Dir open(const fs::path& p) { return *util::Dir::openAbsolute(p.string()); }

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty string,
// so a missing copy shows up as a content mismatch wherever content is expected.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// lstat judges a link itself, not its target. The type bits are included, for S_ISREG; comparisons
// of permissions mask with 07777. A path that is not there gives 0, from the zeroed `st`.
mode_t modeOf(const fs::path& p) {
    struct stat st{};
    ::lstat(p.c_str(), &st);
    return st.st_mode;
}

// Every path below `dir`, relative to it, with "/" after directories.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        std::string rel = fs::relative(e.path(), dir).string();
        // The iterator does not descend into linked directories, and a link to one gets no slash,
        // so a link copied as a link differs from a directory copied with its contents.
        if (e.is_directory() && !e.is_symlink()) rel += "/";
        out.push_back(rel);
    }
    std::ranges::sort(out);
    return out;
}

TEST(InstallCommand, OptimizeAndTargetArguments) {
    struct Case {
        Options options;
        const char* optimize;
        const char* target;
    };
    // The first case leaves the options at their defaults: ReleaseFast for x86_64-linux. A
    // default_ given for one part resolves on its own, so aarch64 with default_ becomes
    // aarch64-linux, and default_ with macos becomes x86_64-macos.
    const Case cases[] = {
        {{}, "-Doptimize=ReleaseFast", "-Dtarget=x86_64-linux"},
        {{Optimize::Debug, Arch::x86, Os::windows}, "-Doptimize=Debug", "-Dtarget=x86-windows"},
        {{Optimize::ReleaseFast, Arch::aarch64, Os::default_}, "-Doptimize=ReleaseFast", "-Dtarget=aarch64-linux"},
        {{Optimize::ReleaseSmall, Arch::default_, Os::macos}, "-Doptimize=ReleaseSmall", "-Dtarget=x86_64-macos"},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> expected{"zig", "build", c.optimize, c.target, "--prefix", ".bundle", "install"};
        EXPECT_EQ(commands::bundle::installCommand(c.options), expected);
    }
}

TEST(CopyTree, ReproducesTheTreeWithEmptyDirectoriesAndModes) {
    TempTree t;
    t.dir("public/fonts");
    t.file("public/css/site.css", "body{}");
    t.file("public/a/b/c/run.sh", "#!/bin/sh\n", 0751);
    t.file("public/a/b/c/secret", "s", 0600);
    t.file("public/ro.txt", "r", 0444);
    t.dir("out");
    ::umask(022);
    const std::string dest = (t.path() / "out/public").string();
    ASSERT_TRUE(commands::bundle::copyTree(open(t.path()), "public", open(t.path() / "out"), "public").has_value());
    EXPECT_EQ(listing(dest), (std::vector<std::string>{"a/", "a/b/", "a/b/c/", "a/b/c/run.sh", "a/b/c/secret",
                                                       "css/", "css/site.css", "fonts/", "ro.txt"}));
    EXPECT_EQ(slurp(dest + "/css/site.css"), "body{}");
    EXPECT_EQ(modeOf(dest + "/a/b/c/run.sh") & 07777, 0751u);
    EXPECT_EQ(modeOf(dest + "/a/b/c/secret") & 07777, 0600u);
    EXPECT_EQ(modeOf(dest + "/ro.txt") & 07777, 0444u);
    EXPECT_EQ(modeOf(dest) & 07777, 0755u);
}

TEST(CopyTree, DestinationIsMadeWithMode0755UnderTheUmask) {
    TempTree t;
    t.file("public/a.txt", "a");
    // 002 tells 0755 from 0777; 027 shows that the umask applies.
    for (const auto& [mask, expected] : {std::pair<mode_t, mode_t>{002, 0755}, {027, 0750}}) {
        // to_string writes the mask in decimal, so the passes use `out2` and `out23` (027 is 23)
        // and neither finds the other's directory.
        const std::string name = "out" + std::to_string(mask);
        const std::string dest = (t.path() / name).string();
        const mode_t old = ::umask(mask);
        // The outcome is kept rather than asserted here, because a failing ASSERT returns from the
        // test and would leave the changed umask behind.
        const bool copied = commands::bundle::copyTree(open(t.path()), "public", open(t.path()), name).has_value();
        ::umask(old);
        ASSERT_TRUE(copied);
        // 0755 & ~002 is still 0755, whereas 0777 would give 0775; 0755 & ~027 is 0750.
        EXPECT_EQ(modeOf(dest) & 07777, expected) << "umask " << mask;
        EXPECT_EQ(slurp(dest + "/a.txt"), "a");
        // A file keeps its own mode whatever the umask took from it.
        EXPECT_EQ(modeOf(dest + "/a.txt") & 07777, 0644u) << "umask " << mask;
    }
}

TEST(CopyTree, SymbolicLinks) {
    TempTree t;
    t.file("public/index.html", "i");
    t.file("assets/logo.svg", "logo");
    t.file("secret-outside/key", "k");
    t.file("public/real.txt", "real");
    // A link to a file is followed to its content.
    t.link("real.txt", "public/alias.txt");
    // A link to a directory inside the project brings that tree in.
    t.link("../assets", "public/assets");
    // The project root itself, the staging directory and what lies below
    // it, a directory the walk is already inside, and anything outside the
    // project are left out.
    t.link("..", "public/up");
    t.link("../..", "public/above");
    t.link("../.bundle", "public/staging");
    // Below the staging directory lies the copy being written.
    t.link("../.bundle/app", "public/staging-inside");
    t.dir("public/nested");
    // Leads from public/nested back to public, which the walk is inside at that point; following
    // it would go round in a loop.
    t.link("../../public", "public/nested/again");
    // `assets` comes in a second time here: having been copied elsewhere in the tree does not bar
    // a directory, only being inside it does.
    t.link("../../assets", "public/nested/assets-again");
    // A sibling of the temporary tree, named after it, since a directory below it would count as
    // inside the project. It has to be removed separately.
    const fs::path outside = t.path().parent_path() / (t.path().filename().string() + "-outside");
    fs::create_directories(outside);
    std::ofstream(outside / "private") << "p";
    t.link(outside.string(), "public/outside");
    const fs::path project = t.path();
    const std::string dest = (project / ".bundle/app/public").string();
    fs::create_directories(project / ".bundle/app");
    ASSERT_TRUE(
        commands::bundle::copyTree(open(project), "public", open(project / ".bundle/app"), "public").has_value());
    fs::remove_all(outside);
    // `up`, `above`, `staging`, `staging-inside`, `nested/again` and `outside` are absent although
    // the copy succeeded: a link that is left out is not an error.
    EXPECT_EQ(listing(dest), (std::vector<std::string>{"alias.txt", "assets/", "assets/logo.svg", "index.html",
                                                       "nested/", "nested/assets-again/",
                                                       "nested/assets-again/logo.svg", "real.txt"}));
    EXPECT_EQ(slurp(dest + "/alias.txt"), "real");
    EXPECT_FALSE(fs::is_symlink(dest + "/alias.txt"));
}

ino_t inodeOf(const fs::path& p) {
    struct stat st{};
    ::lstat(p.c_str(), &st);
    return st.st_ino;
}

TEST(CopyFile, ReplacesWhateverStandsAtTheDestinationAndWritesThroughNothing) {
    // What a build could leave where a copy goes: each is replaced by a new
    // file, and the file it led to keeps its bytes and bits.
    struct Case {
        const char* name;
        void (*leave)(const TempTree&);
    };
    // Writing in place would go wrong in a different way for each: without truncation the longer
    // file would keep 13 of its 24 bytes behind the 11 new ones, the links would carry the bytes
    // into `other` or create `missing`, and opening a FIFO for writing would wait for a reader.
    const Case cases[] = {
        {"a longer file", [](const TempTree& t) { t.file("to/a", "older and longer content", 0604); }},
        {"a hard link",
         [](const TempTree& t) { ASSERT_EQ(::link((t.path() / "other").c_str(), (t.path() / "to/a").c_str()), 0); }},
        {"a symbolic link", [](const TempTree& t) { t.link("../other", "to/a"); }},
        {"a dangling link", [](const TempTree& t) { t.link("../missing", "to/a"); }},
        {"a FIFO", [](const TempTree& t) { ASSERT_EQ(::mkfifo((t.path() / "to/a").c_str(), 0644), 0); }},
    };
    for (const Case& c : cases) {
        TempTree t;
        t.file("from/a", "new content", 0750);
        t.file("other", "precious", 0640);
        t.dir("to");
        // Comes after the rest of the set-up: the hard link needs `other` to exist, and the
        // leftover goes into `to`.
        c.leave(t);
        ASSERT_TRUE(util::copyFile(open(t.path() / "from"), "a", open(t.path() / "to"), "a").has_value()) << c.name;
        EXPECT_TRUE(S_ISREG(modeOf(t.path() / "to/a"))) << c.name;
        EXPECT_EQ(slurp(t.path() / "to/a"), "new content") << c.name;
        EXPECT_EQ(modeOf(t.path() / "to/a") & 07777, 0750u) << c.name;
        EXPECT_EQ(slurp(t.path() / "other"), "precious") << c.name;
        EXPECT_EQ(modeOf(t.path() / "other") & 07777, 0640u) << c.name;
        EXPECT_FALSE(fs::exists(t.path() / "missing")) << c.name;
    }
    // A directory on either side is refused, and one at the destination
    // stays with what it holds.
    TempTree t;
    t.file("from/a", "new content");
    t.file("to/a/inside", "kept");
    EXPECT_EQ(util::copyFile(open(t.path() / "from"), "a", open(t.path() / "to"), "a").error(), Error::IsDir);
    EXPECT_EQ(slurp(t.path() / "to/a/inside"), "kept");
    EXPECT_EQ(util::copyFile(open(t.path()), "from", open(t.path() / "to"), "b").error(), Error::IsDir);
    EXPECT_FALSE(fs::exists(t.path() / "to/b"));
}

TEST(CopyFile, ADestinationThatIsItsOwnSourceLosesNothing) {
    TempTree t;
    t.file("public/site.css", "body{}", 0640);
    t.link("public", "linked");
    ASSERT_EQ(::link((t.path() / "public/site.css").c_str(), (t.path() / "hard.css").c_str()), 0);
    const util::Dir root = open(t.path());
    // The same name, the same entry through a linked directory, and a hard
    // link: the source is read through its descriptor after its entry is
    // gone, so each copy holds the whole content.
    for (const char* to : {"public/site.css", "linked/site.css", "hard.css"}) {
        ASSERT_TRUE(util::copyFile(root, "public/site.css", root, to).has_value()) << to;
        for (const char* p : {"public/site.css", to}) {
            EXPECT_EQ(slurp(t.path() / p), "body{}") << to << " " << p;
            EXPECT_EQ(modeOf(t.path() / p) & 07777, 0640u) << to << " " << p;
        }
    }
    // The hard link became a file of its own.
    EXPECT_NE(inodeOf(t.path() / "hard.css"), inodeOf(t.path() / "public/site.css"));
}

TEST(CopyTree, DestinationMustBeARealDirectory) {
    TempTree t;
    t.file("public/site.css", "body{}");
    t.dir(".bundle/app");
    // Made by a build: the bundle's public leads back to the project's own.
    t.link("../../public", ".bundle/app/public");
    t.file(".bundle/app/static", "a file");
    const util::Dir root = open(t.path());
    const util::Dir app = open(t.path() / ".bundle/app");
    // Following `public` would copy the project's directory onto itself, so a link is refused even
    // though it leads to a directory; `static` is no directory at all. Both give the same error.
    for (const char* dest : {"public", "static"}) {
        EXPECT_EQ(commands::bundle::copyTree(root, "public", app, dest).error(), Error::NotDir) << dest;
    }
    EXPECT_EQ(slurp(t.path() / "public/site.css"), "body{}");
}

TEST(CopyTree, TopInsideTheStagingDirectoryIsLeftOut) {
    // A public that leads into the staging directory would make the copy
    // walk what it writes.
    for (const char* target : {".bundle", ".bundle/app", ".bundle/app/deeper"}) {
        TempTree t;
        t.dir(".bundle/app/deeper");
        t.file(".bundle/bin/other", "x");
        t.link(target, "public");
        const fs::path dest = t.path() / ".bundle/app/public";
        EXPECT_TRUE(commands::bundle::copyTree(open(t.path()), "public", open(t.path() / ".bundle/app"), "public")
                        .has_value())
            << target;
        // Leaving the top out counts as success, and not even an empty destination is made.
        EXPECT_FALSE(fs::exists(dest)) << target;
        std::vector<std::string> paths;
        // Gives the search something to find through each of the links; without it the empty
        // result would prove nothing.
        t.file(".bundle/app/deeper/page.md");
        EXPECT_TRUE(commands::bundle::locateMarkdownFiles(open(t.path()), "public", paths).has_value()) << target;
        EXPECT_EQ(paths, std::vector<std::string>{}) << target;
    }
}

TEST(CopyTree, Errors) {
    TempTree t;
    EXPECT_EQ(commands::bundle::copyTree(open(t.path()), "public", open(t.path()), "out").error(),
              Error::FileNotFound);
    t.file("public/x");
    t.link("gone", "public/dangling");
    EXPECT_EQ(commands::bundle::copyTree(open(t.path()), "public", open(t.path()), "out").error(),
              Error::FileNotFound);
    fs::remove(t.path() / "public/dangling");
    ASSERT_EQ(::mkfifo((t.path() / "public/fifo").c_str(), 0644), 0);
    // Unlike a link that leads outside the project, a FIFO fails the copy rather than being left
    // out.
    EXPECT_EQ(commands::bundle::copyTree(open(t.path()), "public", open(t.path()), "out").error(),
              Error::NotSupported);
}

TEST(CopyTree, DirectoryThatCannotBeMadeFailsOnlyTheCopiesIntoIt) {
    TempTree t;
    t.dir("public/empty");
    t.file("public/sub/deeper/f", "f");
    // Files stand where the copy would make those directories.
    t.file("a/public/empty");
    // `empty` cannot be made where a file stands, but nothing was to go into it, so the failure is
    // passed over and the rest is still copied.
    EXPECT_TRUE(commands::bundle::copyTree(open(t.path()), "public", open(t.path() / "a"), "public").has_value());
    EXPECT_EQ(slurp(t.path() / "a/public/sub/deeper/f"), "f");
    t.file("b/public/sub");
    // Here `sub/deeper/f` needs the very directory that a file blocks, so the failure surfaces as
    // NotDir.
    EXPECT_EQ(commands::bundle::copyTree(open(t.path()), "public", open(t.path() / "b"), "public").error(),
              Error::NotDir);
}

TEST(LocateMarkdownFiles, ExactExtensionRuleAndLinkedDirectories) {
    TempTree t;
    t.file("src/app/views/index.md");
    t.file("src/app/views/.md");
    t.file("src/app/views/notes.MD");
    t.file("src/app/views/notes.md.bak");
    t.file("src/app/views/page.zig");
    // A directory with a matching name is walked but not listed itself.
    t.file("src/app/views/guide.md/inside.md");
    t.file("src/app/views/docs/deep/intro.md");
    t.file("docs/linked.md");
    t.link("../../../docs", "src/app/views/linked");
    // An entry put in beforehand shows that results are appended and the vector is not cleared.
    std::vector<std::string> paths{"kept"};
    ASSERT_TRUE(commands::bundle::locateMarkdownFiles(open(t.path()), "src/app/views", paths).has_value());
    std::vector<std::string> sorted(paths.begin() + 1, paths.end());
    std::ranges::sort(sorted);
    EXPECT_EQ(paths.front(), "kept");
    // Paths start with the top that was passed in, and a file reached through a link is named by
    // the link: src/app/views/linked/linked.md, not docs/linked.md. The bare `.md`, the upper-case
    // `.MD` and `.md.bak` do not match.
    EXPECT_EQ(sorted, (std::vector<std::string>{"src/app/views/docs/deep/intro.md", "src/app/views/guide.md/inside.md",
                                                "src/app/views/index.md", "src/app/views/linked/linked.md"}));
}

}  // namespace
