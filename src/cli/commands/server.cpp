// The development server: build the application, run it, and while reloading
// is on, rebuild and restart it whenever a source file changes.
#include "cli/commands/server.hpp"

#include <array>
#include <chrono>
#include <optional>

#include "args/args.hpp"
#include "cli/util/executable.hpp"
#include "cli/util/process.hpp"
#include "cli/util/project.hpp"
#include "cli/util/stop_signals.hpp"
#include "cli/util/walk.hpp"

namespace commands::server {

namespace {

const std::array<std::string, 6> build_command{"zig", "build", "-Dpelmox_runner=true", "install", "--color", "on"};

// The part of a base name from its last "." on; a name whose only "." is
// its first character has none.
std::string_view extension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot);
}

bool isSource(std::string_view name) {
    const std::string_view ext = extension(name);
    return ext == ".zig" || ext == ".vesk";
}

// The build-and-run loop. It ends only with an error (or ends the process
// itself); `app` holds the application while one runs, so that the caller
// can stop it when a stop signal cut the loop short.
Result<void> serve(const Options& options, const util::Dir& root, const std::string& cwd_path, Mtime mtime,
                   std::optional<util::Child>& app) {
    for (;;) {
        auto built = util::runCommand(cwd_path, build_command);
        if (util::stopSignal() != 0) return util::fail(Error::Interrupted);
        if (!built) {
            util::printRaw("Build failed, waiting for file change...\n");
            auto changed = awaitFileChange(root, mtime);
            if (!changed) return util::fail(changed.error());
            mtime = *changed;
            util::printRaw("Changes detected, restarting server...\n");
            continue;
        }

        auto exe = util::locateExecutable(root);
        if (!exe) return util::fail(exe.error());
        if (!*exe) {
            util::printRaw("Unable to locate compiled executable. Exiting.\n");
            util::exitUnlessStopped(1);
        }

        const std::array<std::string, 1> app_argv{**exe};
        // In the tool's own process group: what is typed at the terminal
        // (^C, ^\, ^Z) reaches the application as it always did.
        auto started = util::Child::spawn(app_argv, {cwd_path, util::Stdio::Inherit, util::Stdio::Inherit,
                                                     util::Stdio::Inherit, false});
        if (!started) return util::fail(started.error());
        app.reset();
        app.emplace(std::move(*started));

        if (!options.reload) {
            auto ended = app->wait();
            // An interrupt typed at the terminal reaches the application
            // too; the tool still ends by it, not with the application's
            // status.
            if (util::stopSignal() != 0) return util::fail(Error::Interrupted);
            if (!ended) return util::fail(ended.error());
            util::exitUnlessStopped(ended->kind == util::Termination::Kind::Exited ? ended->code : 1);
        }

        auto changed = awaitFileChange(root, mtime);
        if (!changed) {
            // A stop signal: the caller stops the application as that
            // signal asks.
            if (util::stopSignal() != 0) return util::fail(changed.error());
            // The watch is gone (src removed or unreadable): stop the
            // application rather than leave it holding its port unwatched.
            (void)app->stop(util::stop_grace);
            return util::fail(changed.error());
        }
        util::printRaw("Changes detected, restarting server...\n");
        if (auto stopped = app->stop(util::stop_grace); !stopped) return util::fail(stopped.error());
        mtime = *changed;
    }
}

// Stops the application when a stop signal has cut the loop short. One typed
// at the terminal has reached the application too, which may be shutting
// down by now: it gets the grace to end by itself. One sent to the tool alone
// reaches it as SIGTERM.
void stopApplication(util::Child& app) {
    const auto notice = util::stopCameFromTerminal() ? util::Notice::AlreadyGiven : util::Notice::Send;
    (void)app.stop(util::stop_grace, notice);
}

}  // namespace

Result<Mtime> totalMtime(const util::Dir& root) {
    auto src = root.openDir("src");
    if (!src) return util::fail(src.error());
    Mtime total = 0;
    auto walked = util::walkTree(*src, [&](const util::WalkEntry& e) -> Result<util::WalkStep> {
        if (e.kind == util::EntryKind::Directory) return util::WalkStep::Enter;
        if (e.kind != util::EntryKind::File || !isSource(e.name)) return util::WalkStep::Next;
        auto st = e.dir.statAt(e.name);
        if (!st) return util::fail(st.error());
        total += static_cast<Mtime>(st->st_mtim.tv_sec) * 1'000'000'000 + st->st_mtim.tv_nsec;
        return util::WalkStep::Next;
    });
    if (!walked) return util::fail(walked.error());
    return total;
}

Result<Mtime> awaitFileChange(const util::Dir& root, Mtime previous) {
    for (;;) {
        if (auto slept = util::sleepUnlessStopped(std::chrono::seconds(1)); !slept) return util::fail(slept.error());
        auto total = totalMtime(root);
        // A stop signal that came during the walk is no change: it is left
        // to the caller, before anything is restarted.
        if (auto stopped = util::checkStop(); !stopped) return util::fail(stopped.error());
        if (!total) return total;
        // Any difference counts, a fall included: after a source file is
        // deleted the total drops, and waiting for it to grow past the old
        // value would miss every edit until then.
        if (*total != previous) return total;
    }
}

Result<void> run(const Options& options, const util::Writer& writer, std::span<const std::string> positionals,
                 cli::OtherOptions other_options) {
    if (other_options.help) return args::printHelp(optionsSpec(), "pelmox server", writer);
    if (!positionals.empty()) {
        util::printRaw("The `server` command does not accept positional arguments.");
        return util::fail(Error::PelmoxCommandError);
    }
    auto root = util::detectPelmoxProjectDir();
    if (!root) return util::fail(root.error());
    auto cwd_path = util::workingDirectoryPath();
    if (!cwd_path) return util::fail(cwd_path.error());
    auto mtime = totalMtime(*root);
    if (!mtime) return util::fail(mtime.error());

    util::print("Launching development server. [reload:{}]\n", options.reload ? "enabled" : "disabled");

    // From here on SIGTERM, SIGHUP, SIGINT and SIGQUIT stop the application
    // and any build first, so that the tool never leaves them running
    // without it.
    util::StopSignalScope stop_signals;
    if (auto caught = stop_signals.install(); !caught) return caught;
    std::optional<util::Child> app;
    auto served = serve(options, *root, *cwd_path, *mtime, app);
    if (util::stopSignal() != 0 && app && app->pid() > 0) stopApplication(*app);
    if (const int sig = stop_signals.close(); sig != 0) util::endBySignal(sig);
    return served;
}

}  // namespace commands::server
