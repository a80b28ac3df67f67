/*
 * Checks the embedded template files and the helpers that turn them into a new project: lookup by
 * name, text replacement, writing, and copying with a progress line, as well as white space
 * trimming. Embedded bytes are compared with the files of the source tree, found through an
 * environment variable or the working directory. Tests that write do so in a fresh temporary
 * directory through a util::Dir, then read the results back with slurp.
 */
#include "cli/util/source_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Reads in binary mode so that images compare byte for byte. A file that cannot be opened gives an
// empty string, so a caller expecting content has to rule that out.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Goes two levels up from the fixtures directory: /w/tests/fixtures gives /w. A trailing slash
// would use up one of the two steps. With the variable unset the result is an empty path, so files
// are looked up relative to the working directory, which must then be the top of the source tree.
fs::path sourceTree() {
    const char* fixtures = std::getenv("PELMOX_TEST_FIXTURES");
    return fs::path(fixtures != nullptr ? fixtures : "tests/fixtures").parent_path().parent_path();
}

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the X characters in place, so it needs a writable buffer; path_ copies
        // the result before pattern is destroyed.
        std::string pattern = (fs::temp_directory_path() / "pelmox-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }
    util::Dir open() const { return *util::Dir::openAbsolute(path_.string()); }

private:
    fs::path path_;
};

TEST(SourceFiles, EmbedsTheElevenTemplateFilesByteForByte) {
    // Each pair is the embedded name and the path on disk. They differ only for .gitignore, which
    // is embedded without the demo/ prefix.
    const std::pair<std::string_view, std::string_view> files[] = {
        {"demo/build.zig", "demo/build.zig"},
        {"demo/src/main.zig", "demo/src/main.zig"},
        {"demo/src/app/middleware/DemoMiddleware.zig", "demo/src/app/middleware/DemoMiddleware.zig"},
        {"demo/src/app/views/init.zig", "demo/src/app/views/init.zig"},
        {"demo/src/app/views/init/index.vesk", "demo/src/app/views/init/index.vesk"},
        {"demo/src/app/views/init/_content.vesk", "demo/src/app/views/init/_content.vesk"},
        {"demo/public/pelmox.png", "demo/public/pelmox.png"},
        {"demo/public/vesk.png", "demo/public/vesk.png"},
        {"demo/public/favicon.ico", "demo/public/favicon.ico"},
        {"demo/public/styles.css", "demo/public/styles.css"},
        {".gitignore", "demo/.gitignore"},
    };
    // Stops the test on a mismatch, because the loop indexes both lists together; the order of the
    // embedded files is checked too.
    ASSERT_EQ(commands::init::sourceFiles().size(), std::size(files));
    for (std::size_t i = 0; i < std::size(files); ++i) {
        EXPECT_EQ(commands::init::sourceFiles()[i].name, files[i].first);
        const std::string on_disk = slurp(sourceTree() / files[i].second);
        // Without this, an unreadable file would pass as a match for an empty embedded one.
        ASSERT_FALSE(on_disk.empty()) << files[i].second;
        EXPECT_EQ(commands::init::readSourceFile(files[i].first), on_disk) << files[i].first;
    }
}

TEST(SourceFiles, FindsOnlyExactNames) {
    // Near misses: other case, a leading ./, a trailing space, a missing prefix, the disk path of
    // .gitignore, a cut-off name and no name at all.
    for (std::string_view name : {"demo/Build.zig", "./demo/build.zig", "demo/build.zig ", "build.zig",
                                  "demo/.gitignore", "demo/build", ""}) {
        EXPECT_EQ(commands::init::readSourceFile(name), util::fail(Error::PelmoxCommandError)) << name;
    }
}

TEST(ReplaceAll, ReplacesLeftmostWithoutOverlapOrRescanning) {
    using commands::init::Replacement;
    struct Case {
        std::string_view text;
        Replacement r;
        std::string_view expected;
    };
    // In "aaa" the match at 0 is replaced and the search resumes at 2, where a single "a" is left,
    // giving "ba". In "ab" the inserted "aa" is not searched again, or the text would grow without
    // end.
    const Case cases[] = {
        {"", {"a", "b"}, ""},
        {"abc", {"x", "y"}, "abc"},
        {"aaa", {"aa", "b"}, "ba"},
        {"abab", {"ab", ""}, ""},
        {"ab", {"a", "aa"}, "aab"},
        {"init/x init/ initial-scale", {"init/", "root/"}, "root/x root/ initial-scale"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(commands::init::replaceAll(c.text, c.r), c.expected) << c.text;
    }
}

TEST(ReplaceAll, TemplateReplacementsChangeOnlyTheirLines) {
    const auto build = *commands::init::readSourceFile("demo/build.zig");
    const auto replaced = commands::init::replaceAll(build, {"pelmox-demo", "shop"});
    // The expected text is the template with this one line exchanged by hand, so a replacement
    // anywhere else shows up as a difference.
    std::string expected = build;
    const std::string_view line9 = "        .name = \"pelmox-demo\",\n";
    const auto at = expected.find(line9);
    ASSERT_NE(at, std::string::npos);
    expected.replace(at, line9.size(), "        .name = \"shop\",\n");
    EXPECT_EQ(replaced, expected);

    const auto index = *commands::init::readSourceFile("demo/src/app/views/init/index.vesk");
    const auto root = commands::init::replaceAll(index, {"init/", "root/"});
    EXPECT_EQ(root.find("init/"), std::string::npos);
    EXPECT_NE(root.find("initial-scale"), std::string::npos);
    EXPECT_NE(root.find("src/app/views/root/_content.vesk"), std::string::npos);
    EXPECT_NE(root.find("@partial root/content(message: .welcome_message)"), std::string::npos);
    // "init/" and "root/" are both five bytes long, so the size must stay the same however many
    // matches there are.
    EXPECT_EQ(root.size(), index.size());
}

TEST(WriteSourceFile, CreatesParentsReplacesFilesAndKeepsOthers) {
    TempDir tmp;
    const util::Dir dir = tmp.open();
    fs::create_directories(tmp.path() / "src/app");
    std::ofstream(tmp.path() / "src/app/keep.txt") << "kept";
    // Longer than its replacement, so that a write without truncation would leave a tail behind.
    std::ofstream(tmp.path() / "src/app/old.zig") << "a much longer old text than the new one";

    ASSERT_TRUE(commands::init::writeSourceFile(dir, "src/app/old.zig", "new"));
    ASSERT_TRUE(commands::init::writeSourceFile(dir, "a/b/c/deep.txt", "deep"));
    // Empty content must still create the file.
    ASSERT_TRUE(commands::init::writeSourceFile(dir, "top.txt", ""));

    EXPECT_EQ(slurp(tmp.path() / "src/app/old.zig"), "new");
    EXPECT_EQ(slurp(tmp.path() / "src/app/keep.txt"), "kept");
    EXPECT_EQ(slurp(tmp.path() / "a/b/c/deep.txt"), "deep");
    EXPECT_TRUE(fs::is_regular_file(tmp.path() / "top.txt"));
    EXPECT_EQ(fs::file_size(tmp.path() / "top.txt"), 0u);
}

TEST(WriteSourceFile, FailsWhenAParentIsAFile) {
    TempDir tmp;
    // A regular file stands where the parent directory is needed, so the write has to fail and not
    // replace it.
    std::ofstream(tmp.path() / "public") << "a file";
    EXPECT_EQ(commands::init::writeSourceFile(tmp.open(), "public/styles.css", "x"), util::fail(Error::NotDir));
}

TEST(CopySourceFile, AnnouncesEachFileWithItsMarker) {
    TempDir tmp;
    const util::Dir dir = tmp.open();
    std::ofstream(tmp.path() / "public") << "a file";

    testing::internal::CaptureStderr();
    const auto ok = commands::init::copySourceFile(dir, "demo/src/app/views/init.zig", "src/app/views/root.zig",
                                                   std::nullopt);
    // An unknown template is still announced, under its destination name and with the failure
    // marker, but no file is created.
    const auto missing = commands::init::copySourceFile(dir, "demo/nothing", "nothing.txt", std::nullopt);
    const auto blocked = commands::init::copySourceFile(dir, "demo/public/styles.css", "public/styles.css",
                                                        std::nullopt);
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_TRUE(ok);
    EXPECT_EQ(missing, util::fail(Error::PelmoxCommandError));
    EXPECT_EQ(blocked, util::fail(Error::NotDir));
    EXPECT_EQ(err,
              "[create] src/app/views/root.zig \xE2\x9C\x85\n"
              "[create] nothing.txt \xE2\x9D\x8C\n"
              "[create] public/styles.css \xE2\x9D\x8C\n");
    // Without a replacement the copy equals the template, even under a different file name.
    EXPECT_EQ(slurp(tmp.path() / "src/app/views/root.zig"), *commands::init::readSourceFile("demo/src/app/views/init.zig"));
    EXPECT_FALSE(fs::exists(tmp.path() / "nothing.txt"));
}

TEST(Strip, TrimsTheSixWhiteSpaceBytesAtBothEnds) {
    // White space inside the text stays, and so does the byte 0xA0, which some locales class as a
    // space.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {" \t\r\n\v\f", ""},
        {"  shop  ", "shop"},
        {"\tmy shop\r", "my shop"},
        {"\xa0shop\xa0", "\xa0shop\xa0"},
        {"a\nb", "a\nb"},
    };
    for (const auto& [text, stripped] : cases) EXPECT_EQ(util::strip(text), stripped) << text;
}

}  // namespace
