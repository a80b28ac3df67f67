// `pelmox generate <generator> ...`: finds the project root, then hands the
// remaining words to the generator named by the first one.
#include "cli/commands/generate.hpp"

#include <array>
#include <optional>
#include <utility>

#include "args/args.hpp"
#include "cli/commands/generate/job.hpp"
#include "cli/commands/generate/layout.hpp"
#include "cli/commands/generate/mailer.hpp"
#include "cli/commands/generate/middleware.hpp"
#include "cli/commands/generate/partial.hpp"
#include "cli/commands/generate/secret.hpp"
#include "cli/commands/generate/view.hpp"
#include "cli/util/project.hpp"

namespace commands::generate {

namespace {

// A generator is wired up in three places: a value here, a row in name_map that makes it reachable
// by word, and a case in the switch of run.
enum class Generator { view, partial, layout, mailer, middleware, job, secret };

// Shortest name first; the missing-generator message lists them in this
// order.
constexpr std::array<std::pair<std::string_view, Generator>, 7> name_map = {{
    {"job", Generator::job},
    {"view", Generator::view},
    {"layout", Generator::layout},
    {"mailer", Generator::mailer},
    {"secret", Generator::secret},
    {"partial", Generator::partial},
    {"middleware", Generator::middleware},
}};

// Compares the whole word, case included: "view" gives Generator::view, while "View" or "views"
// runs through the table and gives nullopt.
std::optional<Generator> lookup(std::string_view word) {
    for (const auto& [name, generator] : name_map) {
        if (name == word) return generator;
    }
    return std::nullopt;
}

// Builds "job|view|layout|mailer|secret|partial|middleware" straight from name_map, so a new row
// shows up in the message by itself. The bar goes in before each name except the first, when `out`
// is still empty.
std::string joinedNames() {
    std::string out;
    for (const auto& entry : name_map) {
        if (!out.empty()) out.push_back('|');
        out.append(entry.first);
    }
    return out;
}

// The spec is a function-local static, built on the first call, so the returned reference stays
// valid for the rest of the program. Its usage hint is written by hand in an order of its own;
// unlike joinedNames, it doesn't follow name_map.
const args::RecordSpec& helpSpec() {
    static const args::RecordSpec spec{
        .fields = {},
        .shorthands = std::nullopt,
        .meta =
            args::Meta{
                .usage_hint = "[view|partial|layout|mailer|middleware|job|secret] [options]",
                .about_text = "Generate scaffolding for views, middleware, and other objects.\n"
                              "\n"
                              "Pass `--help` to any generator for more information, e.g.:\n"
                              "\n"
                              "  pelmox generate view --help\n",
                .option_help = false,
            },
    };
    return spec;
}

}  // namespace

Result<void> run(const util::Writer& writer, std::span<const std::string> positionals, cli::OtherOptions other_options) {
    // Even the help needs a project: the root is found before anything else.
    auto root = util::detectPelmoxProjectDir();
    // A failed search ends the command here with its own error, before any word is looked at.
    if (!root) return util::fail(root.error());

    const std::string available = joinedNames();
    // The empty case has to be tested first, since front() on an empty span is undefined. No word
    // and an unknown word both come out as nullopt and share the branch below.
    const std::optional<Generator> generator =
        positionals.empty() ? std::nullopt : lookup(positionals.front());
    // The generator's own name is dropped, so {"job", "iguana"} becomes {"iguana"} and args[0] is
    // the name to generate. subspan(1) needs at least one element, hence the same emptiness test.
    const std::span<const std::string> sub_args = positionals.empty() ? positionals : positionals.subspan(1);
    const bool help = other_options.help;

    if (!generator) {
        // The general help appears only when no generator was recognised. With a known one, the
        // flag travels on as `help` and the generator prints its own text.
        if (help) return args::printHelp(helpSpec(), "pelmox generate", writer);
        util::print("Missing sub-command. Expected: [{}]\n", available);
        return util::fail(Error::PelmoxCommandError);
    }
    // `root` lives in this frame until the chosen generator returns, which they rely on: they take
    // the directory by reference and may keep pointers to it while files are unfinished.
    switch (*generator) {
        case Generator::view: return view::run(*root, sub_args, help);
        case Generator::partial: return partial::run(*root, sub_args, help);
        case Generator::layout: return layout::run(*root, sub_args, help);
        case Generator::mailer: return mailer::run(*root, sub_args, help);
        case Generator::middleware: return middleware::run(*root, sub_args, help);
        case Generator::job: return job::run(*root, sub_args, help);
        // Takes neither the root nor the remaining words, so anything typed after `secret` is
        // dropped here.
        case Generator::secret: return secret::run(help);
    }
    // Each enumerator returns from the switch, so this line only gives the function a value on the
    // path the compiler still considers possible.
    return {};
}

}  // namespace commands::generate
