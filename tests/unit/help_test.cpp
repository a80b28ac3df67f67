/*
 * Renders help text into an in-memory file and compares it with literal expectations, so a changed
 * space or line break fails a test. Hand-built records pin the layout rules, while the records of
 * the real commands pin what users see. Two tests go further: one runs the whole program entry
 * with descriptor 2 redirected, the other prints into a pipe without a reader to see the write
 * error come back.
 */
#include <gtest/gtest.h>

#include <array>
#include <csignal>

#include "args/args.hpp"
#include "capture.hpp"
#include "cli/cli.hpp"

namespace {

using testing_support::MemFile;

std::string help(const args::RecordSpec& record, std::string_view name) {
    MemFile sink;
    EXPECT_TRUE(args::printHelp(record, name, util::Writer(sink.fd())));
    return sink.contents();
}

// Fills the setter slot that a FieldSpec needs; printing help assigns no values, so it does
// nothing.
void store(void*, args::Value) {}

TEST(Help, ShortFormColumnKeepsNamesAlignedWhereAFieldHasNone) {
    constexpr std::array fields{
        args::FieldSpec{"alpha", args::FieldKind::boolean, {}, "first", store},
        args::FieldSpec{"be", args::FieldKind::text, {}, "second", store},
    };
    constexpr std::array shorts{args::Shorthand{'a', "alpha"}};
    const args::RecordSpec record{fields, shorts, args::Meta{"[X]", "About.", true}};
    // One short form is enough to open the column: "-a, " takes four characters, so "--be" is
    // indented by six spaces instead of two. Names are padded to "--alpha" (7) plus three spaces,
    // which gives "--be" six.
    EXPECT_EQ(help(record, "pelmox thing"),
              "Usage: pelmox thing [X]\n\nAbout.\n\nOptions:\n"
              "  -a, --alpha   first\n"
              "      --be      second\n");
}

TEST(Help, LayoutOfTheVerbRecords) {
    // Without a short-form column, names are padded to the longest one.
    const std::string bundle = help(commands::bundle::optionsSpec(), "pelmox bundle");
    EXPECT_TRUE(bundle.starts_with("Usage: pelmox bundle\n\nCreates a deployment bundle.\n")) << bundle;
    EXPECT_NE(bundle.find("\n\nOptions:\n--optimize   Set optimization"), std::string::npos);
    EXPECT_NE(bundle.find("\n--arch       Set build target CPU"), std::string::npos);
    EXPECT_NE(bundle.find("\n--os         Set build target operating"), std::string::npos);
    EXPECT_TRUE(bundle.ends_with("(default: Current OS)\n"));

    const std::string server = help(commands::server::optionsSpec(), "pelmox server");
    // The exact size guards the middle of the text, which the suffix check below does not look at.
    EXPECT_EQ(server.size(), 309u);
    EXPECT_TRUE(server.ends_with(
        "  pelmox server --reload=false\n\nOptions:\n--reload   Enable or disable automatic reload on update "
        "(default: true)\n"));

    const std::string init = help(commands::init::optionsSpec(), "pelmox init");
    EXPECT_TRUE(init.starts_with("Usage: pelmox init [--path PATH]\n\nInitializes a new Pelmox project"));
    EXPECT_TRUE(init.ends_with(
        "\n\nOptions:\n  -p, --path   Set the output path relative to the current directory (default: current "
        "directory)\n"));
}

TEST(Help, HintsAndOptionBlockArePrintedOnlyWhenPresent) {
    // The space after "routes" belongs to the usage hint and is printed even when the hint is
    // empty; with no Meta at all, as in the last case, it is gone.
    EXPECT_EQ(help(args::RecordSpec{{}, std::nullopt, args::Meta{"", "Text.", false}}, "pelmox routes"),
              "Usage: pelmox routes \n\nText.\n\n");
    // The flag alone brings the "Options:" heading, even with no fields to list.
    EXPECT_EQ(help(args::RecordSpec{{}, std::nullopt, args::Meta{"[NAME]", std::nullopt, true}}, "pelmox update"),
              "Usage: pelmox update [NAME]\n\nOptions:\n");
    EXPECT_EQ(help(args::RecordSpec{{}, std::nullopt, std::nullopt}, "pelmox"), "Usage: pelmox\n\n");
}

TEST(Help, TopLevelHelp) {
    testing_support::StderrCapture capture;
    const char* argv[] = {"anything", nullptr};
    auto r = cli::main(1, argv);
    // Descriptor 2 is put back before the assertions; the captured text stays readable because the
    // MemFile lives as long as the capture.
    capture.restore();
    ASSERT_TRUE(r);
    const std::string text = capture.text();
    EXPECT_EQ(text.size(), 461u);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 16);
    EXPECT_TRUE(text.starts_with("Usage: pelmox [COMMAND]\n\nOptions:\n  -h, --help   Print help and exit\n\n"));
    EXPECT_NE(text.find("\n  generate     Generate scaffolding.\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("\n\n Pass --help to any command for more information, e.g. `pelmox init --help`\n"));
}

TEST(Help, FailedWriteIsReturned) {
    // Without this the write to the closed pipe would kill the test process instead of failing
    // with EPIPE. The setting stays in force for the rest of the process.
    std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    auto r = args::printHelp(cli::optionsSpec(), "pelmox", util::Writer(fds[1]));
    ::close(fds[1]);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::BrokenPipe);
}

}  // namespace
