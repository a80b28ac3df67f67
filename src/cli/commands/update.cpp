#include "cli/commands/update.hpp"

#include <array>

#include "args/args.hpp"
#include "cli/util/fs.hpp"
#include "cli/util/process.hpp"
#include "cli/util/project.hpp"
#include "cli/util/stop_signals.hpp"

namespace commands::update {

namespace {

// Built on the first help request and kept, because the archive prefix comes from githubTarget()
// at run time and so cannot be part of a literal.
const std::string& aboutText() {
    static const std::string text =
        "Updates the current project to the latest version of Pelmox.\n"
        "\n"
        "Optionally pass a positional argument to save the dependency to `build.zig.zon` with an\n"
        "alternative name.\n"
        "\n"
        "Equivalent to running `zig fetch --save=pelmox " +
        util::githubTarget().archive_prefix +
        "<latest-commit>.tar.gz`\n"
        "\n"
        "Example:\n"
        "\n"
        "  pelmox update\n"
        "  pelmox update web";
    return text;
}

const args::RecordSpec& helpSpec() {
    static const args::RecordSpec spec{{}, std::nullopt, args::Meta{"[NAME=pelmox]", aboutText(), true}};
    return spec;
}

}  // namespace

Result<void> run(const util::Writer& writer, std::span<const std::string> positionals, cli::OtherOptions other_options) {
    return run(writer, positionals, other_options, util::githubTarget());
}

Result<void> run(const util::Writer& writer, std::span<const std::string> positionals, cli::OtherOptions other_options,
                 const util::LookupTarget& target) {
    if (other_options.help) return args::printHelp(helpSpec(), "pelmox update", writer);
    if (positionals.size() > 1) {
        util::print("Expected at most 1 positional argument, found {}\n", positionals.size());
        return util::fail(Error::PelmoxCommandError);
    }
    const std::string_view name = positionals.empty() ? std::string_view("pelmox") : positionals[0];

    auto archive_url = util::githubUrl(target);
    if (!archive_url) return util::fail(archive_url.error());
    const std::string save = "--save=" + std::string(name);

    return util::runStoppable([&]() -> Result<void> {
        // Only proof of standing inside a project: the fetch runs where the
        // tool was started.
        auto root = util::detectPelmoxProjectDir();
        if (!root) return util::fail(root.error());

        auto cwd_path = util::workingDirectoryPath();
        if (!cwd_path) return util::fail(cwd_path.error());

        const std::array<std::string, 4> fetch{"zig", "fetch", save, *archive_url};
        if (auto r = util::runCommand(*cwd_path, fetch); !r) return r;
        if (auto committed = util::commitUnlessStopped(); !committed) return committed;

        util::print("Update complete.\n");
        return {};
    });
}

}  // namespace commands::update
