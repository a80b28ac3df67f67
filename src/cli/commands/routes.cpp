/*
 * Lists the application's routes by running the project's own build step, pelmox:routes, and
 * streaming its output. The command starts only after the help request and the project check are
 * dealt with.
 */
#include "cli/commands/routes.hpp"

#include <array>

#include "args/args.hpp"
#include "cli/util/process.hpp"
#include "cli/util/project.hpp"
#include "cli/util/stop_signals.hpp"

namespace commands::routes {

namespace {

constexpr std::string_view about =
    "Output all available routes for this app.\n"
    "\n"
    "Example:\n"
    "\n"
    "  pelmox routes";

const args::RecordSpec help_spec{{}, std::nullopt, args::Meta{"", about, false}};

const std::array<std::string, 3> routes_command{"zig", "build", "pelmox:routes"};

}  // namespace

Result<void> run(const util::Writer& writer, cli::OtherOptions other_options) {
    if (other_options.help) return args::printHelp(help_spec, "pelmox routes", writer);
    auto root = util::detectPelmoxProjectDir();
    // Only the outcome of the check matters here; the command runs in the working directory, not
    // through this result.
    if (!root) return util::fail(root.error());
    auto path = util::workingDirectoryPath();
    if (!path) return util::fail(path.error());
    return util::runStoppable([&] { return util::runCommandStreaming(*path, routes_command); });
}

}  // namespace commands::routes
