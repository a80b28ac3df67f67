/*
 * Carries a command line from its words to an exit status. The words are parsed first; the tag of
 * the verb found then selects one command, which gets its own options from the verb's payload. The
 * top-level help is printed only when there was no verb. Failures travel upwards as Result values,
 * and only the last step turns them into an error line and a status, so commands can clean up on
 * their way out.
 */
#include "cli/cli.hpp"

#include <csignal>
#include <new>

#include "cli/commands/bundle.hpp"
#include "cli/commands/generate.hpp"
#include "cli/commands/init.hpp"
#include "cli/commands/routes.hpp"
#include "cli/commands/server.hpp"
#include "cli/commands/tests.hpp"
#include "cli/commands/update.hpp"

namespace cli {

namespace {

// Empty on purpose: with any handler in place the signal no longer ends the process, and the write
// returns an error instead.
void ignoreSignal(int) {}

// The leading newline sets the list off from the options block. bench/help461.c holds the same
// lines in its own copy of the help, so a change here belongs there too.
constexpr std::string_view commands_text =
    "\nCommands:\n\n"
    "  init         Initialize a new project.\n"
    "  update       Update current project to latest version of Pelmox.\n"
    "  generate     Generate scaffolding.\n"
    "  server       Run a development server.\n"
    "  routes       List all routes in your app.\n"
    "  bundle       Create a deployment bundle.\n"
    "  test         Run app tests.\n"
    "\n"
    " Pass --help to any command for more information, e.g. `pelmox init --help`\n";

Result<void> printTopLevelHelp(const util::Writer& writer) {
    if (auto r = args::printHelp(optionsSpec(), "pelmox", writer); !r) return r;
    return writer.write(commands_text);
}

}  // namespace

void installWriteFailureHandlers() {
    struct sigaction action{};
    action.sa_handler = ignoreSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
    sigaction(SIGXFSZ, &action, nullptr);
}

Result<void> run(const args::ParseArgsResult& parsed, const util::Writer& writer) {
    if (!parsed.verb) return {};
    const Verb& verb = *parsed.verb;
    const OtherOptions other{parsed.options.help};
    const std::span<const std::string> positionals = parsed.positionals;
    // Short and long verb names have tags of their own but share a command. std::get throws if the
    // payload is not the type the tag calls for, so a new verb needs a matching pair in its table
    // entry.
    switch (verb.tag) {
        case VerbTag::init:
            return commands::init::run(std::get<commands::init::Options>(verb.payload), writer, positionals, other);
        case VerbTag::update:
            return commands::update::run(writer, positionals, other);
        case VerbTag::generate:
        case VerbTag::g:
            return commands::generate::run(writer, positionals, other);
        case VerbTag::server:
        case VerbTag::s:
            return commands::server::run(std::get<commands::server::Options>(verb.payload), writer, positionals,
                                         other);
        case VerbTag::routes:
        case VerbTag::r:
            return commands::routes::run(writer, other);
        case VerbTag::bundle:
        case VerbTag::b:
            return commands::bundle::run(std::get<commands::bundle::Options>(verb.payload), writer, other);
        case VerbTag::test:
        case VerbTag::t:
            return commands::tests::run(std::get<commands::tests::Options>(verb.payload));
    }
    return {};
}

Result<void> main(int argc, const char* const* argv) {
    auto parsed = args::parseWithVerbForCurrentProcess(argc, argv);
    if (!parsed) return util::fail(parsed.error());
    const util::Writer writer(2);
    if (auto r = run(*parsed, writer); !r) return r;
    // Reached without a verb, as for `pelmox` or `pelmox --help`; with a verb, the command gets
    // the help flag instead. After an unknown word, the help follows the parser's message.
    if (!parsed->verb) return printTopLevelHelp(writer);
    return {};
}

void reportError(Error e) { util::print("error: {}\n", util::errorName(e)); }

int exitStatus(const Result<void>& outcome) {
    if (outcome) return 0;
    // PelmoxCommandError means that the command has already told the user what went wrong, as the
    // bundle does when it finds no executable. The status is still 1.
    if (outcome.error() != Error::PelmoxCommandError) reportError(outcome.error());
    return 1;
}

}  // namespace cli
