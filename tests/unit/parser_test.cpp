/*
 * Feeds lists of words to the argument parser and checks both the result and the exact messages
 * written on the way. Most behaviour sits in one table, where a row holds the words, the expected
 * messages, whether the parse succeeds and optional checks on the parsed values; a single test
 * walks it. The tests after the table cover aliases, verb order, boolean words, message
 * formatting, the entry point that takes argc and argv, and a writer that fails.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "args/args.hpp"
#include "capture.hpp"

namespace {

using testing_support::MemFile;

// Messages are kept beside the result rather than read only on failure, because a successful parse
// can write some too: an unknown verb is reported and still passes.
struct Parsed {
    Result<args::ParseArgsResult> result;
    std::string messages;
};

// Takes the words without the program name. The sink is read after the parse has returned, so the
// text holds every message of that run in the order written.
Parsed parse(const std::vector<std::string_view>& words) {
    MemFile sink;
    const util::Writer writer(sink.fd());
    auto result = args::parseInternal(words, writer);
    return {std::move(result), sink.contents()};
}

// One row of the table. The messages are compared in full, so an empty string means that nothing
// may be written.
struct Case {
    const char* title;
    std::vector<std::string_view> words;
    std::string messages;
    bool ok;
    // Checks on a successful result; may be empty.
    std::function<void(const args::ParseArgsResult&)> check = nullptr;
};

// This and the three accessors below need a result with a verb whose payload is of the requested
// type: an absent verb must not be dereferenced, and std::get throws on another alternative.
const commands::init::Options& initOptions(const args::ParseArgsResult& r) {
    return std::get<commands::init::Options>(r.verb->payload);
}
// Serves both "server" and "s", since the two verbs carry the same options type.
const commands::server::Options& serverOptions(const args::ParseArgsResult& r) {
    return std::get<commands::server::Options>(r.verb->payload);
}
const commands::bundle::Options& bundleOptions(const args::ParseArgsResult& r) {
    return std::get<commands::bundle::Options>(r.verb->payload);
}
const commands::tests::Options& testsOptions(const args::ParseArgsResult& r) {
    return std::get<commands::tests::Options>(r.verb->payload);
}

using Positionals = std::vector<std::string>;

const std::vector<Case> cases = {
    {"program name alone", {}, "", true,
     [](const auto& r) {
         EXPECT_FALSE(r.verb);
         EXPECT_TRUE(r.positionals.empty());
         EXPECT_FALSE(r.options.help);
         EXPECT_FALSE(r.raw_start_index);
     }},
    {"separate word after a flag is a positional", {"server", "--reload", "false"}, "", true,
     [](const auto& r) {
         // A boolean option takes a value only after "=". The next word is left alone, so "false"
         // becomes a positional and reload keeps its default of true.
         EXPECT_TRUE(serverOptions(r).reload);
         EXPECT_EQ(r.positionals, Positionals{"false"});
     }},
    {"boolean false words in any case", {"server", "--reload=true", "--reload=FaLsE"}, "", true,
     [](const auto& r) { EXPECT_FALSE(serverOptions(r).reload); }},
    {"boolean N", {"s", "--reload=N"}, "", true, [](const auto& r) { EXPECT_FALSE(serverOptions(r).reload); }},
    {"boolean f then empty value is true", {"server", "--reload=f", "--reload="}, "", true,
     [](const auto& r) { EXPECT_TRUE(serverOptions(r).reload); }},
    {"boolean yes", {"server", "--reload=no", "--reload=YES"}, "", true,
     [](const auto& r) { EXPECT_TRUE(serverOptions(r).reload); }},
    {"boolean digit is invalid", {"server", "--reload=0"}, "Invalid value '0' for option --reload\n", false},
    {"on is no boolean word", {"server", "--reload=on"}, "Invalid value 'on' for option --reload\n", false},
    {"enumeration is case-sensitive", {"bundle", "--optimize=debug"},
     "Invalid value 'debug' for option --optimize\n", false},
    {"enumeration from next word", {"bundle", "--optimize", "Debug"}, "", true,
     [](const auto& r) {
         // Unlike a boolean, an enumeration option uses up the next word, so no positional is
         // left. The two options not named keep their defaults.
         EXPECT_EQ(bundleOptions(r).optimize, commands::bundle::Optimize::Debug);
         EXPECT_EQ(bundleOptions(r).arch, commands::bundle::Arch::default_);
         EXPECT_EQ(bundleOptions(r).os, commands::bundle::Os::default_);
         EXPECT_TRUE(r.positionals.empty());
     }},
    {"every member accepted", {"b", "--arch=x86", "--os=default", "--arch", "aarch64", "--os=windows"}, "", true,
     [](const auto& r) {
         // The later "--arch aarch64" replaces the earlier "x86", and the "=" form and the
         // next-word form can be mixed on one line.
         EXPECT_EQ(bundleOptions(r).arch, commands::bundle::Arch::aarch64);
         EXPECT_EQ(bundleOptions(r).os, commands::bundle::Os::windows);
         EXPECT_EQ(bundleOptions(r).optimize, commands::bundle::Optimize::ReleaseFast);
     }},
    {"last converting occurrence wins", {"bundle", "--optimize=Debug", "--optimize=Fast"},
     "Invalid value 'Fast' for option --optimize\n", false},
    {"repeated option", {"bundle", "--optimize=Debug", "--optimize=ReleaseSmall"}, "", true,
     [](const auto& r) { EXPECT_EQ(bundleOptions(r).optimize, commands::bundle::Optimize::ReleaseSmall); }},
    {"value-taking short option inside a cluster", {"init", "-pdir"},
     "An option with argument must be the last option for short command line options.\n"
     "The option -d does not exist\nThe option -i does not exist\nThe option -r does not exist\n",
     false},
    {"unknown short then value-taking short", {"init", "-fp", "dir"}, "The option -f does not exist\n", false},
    {"short path takes an option-looking word", {"init", "-p", "--path=x"}, "", true,
     [](const auto& r) {
         // The word after a value-taking option is its value whatever it looks like, so "--path=x"
         // is stored as text and not parsed as an option.
         EXPECT_EQ(initOptions(r).path, "--path=x");
         EXPECT_TRUE(r.positionals.empty());
     }},
    {"help and path in one cluster", {"init", "-hp", "dir"}, "", true,
     [](const auto& r) {
         // In a cluster only the last letter may take a value: h is a plain flag and p then uses
         // "dir". In "-pdir" above, p is not last, so it is refused and d, i and r are each
         // reported as unknown.
         EXPECT_TRUE(r.options.help);
         EXPECT_EQ(initOptions(r).path, "dir");
     }},
    {"missing value at the end", {"init", "--path"}, "Missing argument for option --path\n", false},
    {"short form reports the long name", {"init", "-p"}, "Missing argument for option --path\n", false},
    {"separator as the value is used up", {"init", "--path", "--", "word"}, "Missing argument for option --path\n",
     false},
    {"empty value is present", {"init", "--path="}, "", true,
     [](const auto& r) { EXPECT_EQ(initOptions(r).path, ""); }},
    {"value holding =", {"init", "--path=a=b"}, "", true,
     [](const auto& r) { EXPECT_EQ(initOptions(r).path, "a=b"); }},
    {"no value keeps path absent", {"init", "x"}, "", true,
     [](const auto& r) {
         // An absent path differs from the empty one that "--path=" gives, so callers can tell
         // "not given" from "given as nothing".
         EXPECT_FALSE(initOptions(r).path);
         EXPECT_EQ(r.positionals, Positionals{"x"});
     }},
    {"empty long name", {"--="}, "The option  does not exist\n", false},
    {"verb option before its verb", {"--fail-fast", "test"}, "The option fail-fast does not exist\n", false},
    {"unknown option with value names the bare name", {"init", "--colour=red"},
     "The option colour does not exist\n", false},
    {"separator", {"init", "a", "--", "--help", "b"}, "", true,
     [](const auto& r) {
         // The separator itself is dropped. raw_start_index is the number of positionals before
         // it: "a" is one, so the raw words start at positionals[1], and "--help" there is plain
         // text.
         EXPECT_EQ(r.positionals, (Positionals{"a", "--help", "b"}));
         EXPECT_EQ(r.raw_start_index, 1u);
         EXPECT_FALSE(r.options.help);
     }},
    {"everything after the separator is a positional", {"--", "init", "-h", "--"}, "", true,
     [](const auto& r) {
         // With the separator first, "init" no longer selects a verb and the index is 0. Only the
         // first "--" separates; the second is kept as a word.
         EXPECT_FALSE(r.verb);
         EXPECT_EQ(r.positionals, (Positionals{"init", "-h", "--"}));
         EXPECT_EQ(r.raw_start_index, 0u);
     }},
    {"error before the separator fails the parse", {"--bogus", "init", "--", "x"},
     "The option bogus does not exist\n", false},
    {"unknown word then verb", {"Init", "init"}, "Unknown verb 'Init'.\n", true,
     [](const auto& r) { EXPECT_EQ(r.verb->tag, cli::VerbTag::init); }},
    {"unknown word alone", {"deploy"}, "Unknown verb 'deploy'.\n", true,
     [](const auto& r) { EXPECT_FALSE(r.verb); }},
    {"second verb word is a positional", {"init", "init"}, "", true,
     [](const auto& r) { EXPECT_EQ(r.positionals, Positionals{"init"}); }},
    {"empty word before the verb", {"", "routes"}, "Unknown verb ''.\n", true,
     [](const auto& r) { EXPECT_EQ(r.verb->tag, cli::VerbTag::routes); }},
    {"empty word after the verb", {"routes", ""}, "", true,
     [](const auto& r) { EXPECT_EQ(r.positionals, Positionals{""}); }},
    {"dash is a positional before the verb", {"-", "g", "view"}, "", true,
     [](const auto& r) {
         // A lone dash is neither an option nor a failed verb: it is stored without a message, and
         // the search for the verb goes on to "g".
         EXPECT_EQ(r.verb->tag, cli::VerbTag::g);
         EXPECT_EQ(r.positionals, (Positionals{"-", "view"}));
     }},
    {"help before the verb", {"-h", "update"}, "", true,
     [](const auto& r) {
         // Help belongs to the general options and is known before a verb is chosen. An option of
         // a verb is not, as the "--fail-fast test" row shows.
         EXPECT_TRUE(r.options.help);
         EXPECT_EQ(r.verb->tag, cli::VerbTag::update);
     }},
    {"help and fail-fast cluster after test", {"t", "-hf"}, "", true,
     [](const auto& r) {
         // One cluster can fill two records: h goes to the general options, f to those of the
         // verb.
         EXPECT_TRUE(r.options.help);
         EXPECT_TRUE(testsOptions(r).fail_fast);
     }},
    {"long fail-fast", {"test", "--fail-fast"}, "", true,
     [](const auto& r) { EXPECT_TRUE(testsOptions(r).fail_fast); }},
    {"server has no short options but -h", {"server", "-hr"}, "The option -r does not exist\n", false},
    {"verb without options rejects verb options", {"update", "-p", "x", "--reload"},
     "The option -p does not exist\nThe option reload does not exist\n", false},
    {"every error of a line is reported in order", {"--x", "bundle", "--os=beos", "-q", "--arch"},
     "The option x does not exist\nInvalid value 'beos' for option --os\nThe option -q does not exist\n"
     "Missing argument for option --arch\n",
     false},
};

TEST(Parser, Cases) {
    for (const Case& c : cases) {
        // Names the row in any failure, as all rows share the same assertion lines.
        SCOPED_TRACE(c.title);
        const Parsed p = parse(c.words);
        // Compared before the assertion below, which leaves the test on a mismatch; this way the
        // messages of the failing row are still shown.
        EXPECT_EQ(p.messages, c.messages);
        ASSERT_EQ(p.result.has_value(), c.ok);
        if (!c.ok) {
            // However many options were wrong, the error is this single value; the details are in
            // the messages alone.
            EXPECT_EQ(p.result.error(), Error::InvalidArguments);
        } else if (c.check) {
            // Reached only for a successful parse, so the dereference is valid. Rows without a
            // check are skipped above because calling an empty std::function throws.
            c.check(*p.result);
        }
    }
}

TEST(Parser, AliasesCarryTheirVerbsRecordAtDefaults) {
    for (const auto& [word, tag] : std::vector<std::pair<std::string_view, cli::VerbTag>>{
             {"s", cli::VerbTag::s}, {"server", cli::VerbTag::server}}) {
        const Parsed p = parse({word});
        ASSERT_TRUE(p.result);
        // An alias keeps its own tag, so "s" is not turned into "server"; code that switches on
        // the tag has to handle both.
        EXPECT_EQ(p.result->verb->tag, tag);
        EXPECT_TRUE(serverOptions(*p.result).reload);
    }
    for (std::string_view word : {"b", "bundle"}) {
        const Parsed p = parse({word});
        ASSERT_TRUE(p.result);
        EXPECT_EQ(bundleOptions(*p.result).optimize, commands::bundle::Optimize::ReleaseFast);
    }
}

TEST(Parser, EveryVerbWordSelectsItsTagInOrder) {
    // The position in this list must equal the numeric value of the tag: "generate" is 2 and its
    // alias "g" is 7. A verb added to the enumeration needs its word at the same place here.
    const std::vector<std::string_view> words = {"init", "update", "generate", "server", "routes", "bundle",
                                                 "test", "g",      "s",        "r",      "b",      "t"};
    for (std::size_t i = 0; i < words.size(); ++i) {
        const Parsed p = parse({words[i]});
        ASSERT_TRUE(p.result) << words[i];
        EXPECT_EQ(static_cast<std::size_t>(p.result->verb->tag), i) << words[i];
    }
}

TEST(Parser, BooleanWords) {
    // The empty word counts as true, which is why "--reload=" switches the option on.
    for (std::string_view t : {"", "t", "Y", "yes", "TRUE", "True"}) EXPECT_EQ(args::parseBoolean(t), true) << t;
    for (std::string_view f : {"f", "N", "no", "FALSE"}) EXPECT_EQ(args::parseBoolean(f), false) << f;
    // These must give no value rather than false, so that "--reload=0" is reported as invalid
    // instead of quietly switching the option off.
    for (std::string_view bad : {"1", "0", "on", "off", "yess", " true"}) EXPECT_FALSE(args::parseBoolean(bad)) << bad;
}

TEST(Parser, ReservedNames) {
    EXPECT_TRUE(args::reserved_argument("shorthands"));
    EXPECT_TRUE(args::reserved_argument("meta"));
    // The comparison is case-sensitive.
    EXPECT_FALSE(args::reserved_argument("Meta"));
    EXPECT_FALSE(args::reserved_argument("help"));
}

TEST(Parser, ErrorMessagesOfEveryKind) {
    using K = args::Error::Kind;
    // No row of the table produces these kinds, so they are formatted from hand-built values. The
    // option text is inserted as given, dashes included.
    EXPECT_EQ((args::Error{"--x", K::out_of_memory, {}}.format()), "Out of memory while parsing option --x");
    EXPECT_EQ((args::Error{"", K::unsupported, {}}.format()), "Short command line options are not supported.");
    EXPECT_EQ((args::Error{"", K::missing_executable_name, {}}.format()),
              "Failed to get executable name from the argument list!");
}

TEST(Parser, EmptyArgumentVector) {
    testing_support::StderrCapture capture;
    // The null argv is deliberate: with a count of 0 the parser has to fail before it reads the
    // array.
    auto r = args::parseWithVerbForCurrentProcess(0, nullptr);
    capture.restore();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::NoExecutableName);
    // The text of format() plus a line break, written to standard error.
    EXPECT_EQ(capture.text(), "Failed to get executable name from the argument list!\n");
}

TEST(Parser, ExecutableNameIsCopied) {
    const char* argv[] = {"/opt/bin/pelmox", "routes", "x", nullptr};
    auto r = args::parseWithVerbForCurrentProcess(3, argv);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->executable_name, "/opt/bin/pelmox");
    // The first word is taken as the program name and the second as the verb, so neither shows up
    // among the positionals.
    EXPECT_EQ(r->positionals, Positionals{"x"});
}

TEST(Parser, FailedReportWriteStopsTheParse) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    // The reading end is closed, so a write raises SIGPIPE, which would end the process unless
    // ignored; ignored, it becomes an error the writer can return.
    std::signal(SIGPIPE, SIG_IGN);
    const util::Writer writer(fds[1]);
    std::vector<std::string_view> words = {"--a", "--b"};
    auto r = args::parseInternal(words, writer);
    ::close(fds[1]);
    ASSERT_FALSE(r);
    // Two unknown options would normally end in InvalidArguments; the failed write of the report
    // takes precedence.
    EXPECT_EQ(r.error(), Error::BrokenPipe);
}

}  // namespace
