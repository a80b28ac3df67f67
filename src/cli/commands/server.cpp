// The development server: build the application, run it, and while reloading
// is on, rebuild and restart it whenever a source file changes.
#include "cli/commands/server.hpp"

#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "args/args.hpp"
#include "cli/util/executable.hpp"
#include "cli/util/process.hpp"
#include "cli/util/project.hpp"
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

// SIGTERM to the application's process alone, then a wait without a time
// limit: an application that ignores the signal keeps the tool waiting.
Result<void> stop(util::Child& app) {
    if (auto sent = app.signal(SIGTERM); !sent) return sent;
    if (auto ended = app.wait(); !ended) return util::fail(ended.error());
    return {};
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
        // sleep_for resumes after a signal for the time that remains.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        auto total = totalMtime(root);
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

    for (;;) {
        if (auto built = util::runCommand(*cwd_path, build_command); !built) {
            util::printRaw("Build failed, waiting for file change...\n");
            mtime = awaitFileChange(*root, *mtime);
            if (!mtime) return util::fail(mtime.error());
            util::printRaw("Changes detected, restarting server...\n");
            continue;
        }

        auto exe = util::locateExecutable(*root);
        if (!exe) return util::fail(exe.error());
        if (!*exe) {
            util::printRaw("Unable to locate compiled executable. Exiting.\n");
            std::exit(1);
        }

        const std::array<std::string, 1> app_argv{**exe};
        auto app = util::Child::spawn(app_argv, {*cwd_path, util::Stdio::Inherit, util::Stdio::Inherit,
                                                 util::Stdio::Inherit});
        if (!app) return util::fail(app.error());

        if (!options.reload) {
            auto ended = app->wait();
            if (!ended) return util::fail(ended.error());
            std::exit(ended->kind == util::Termination::Kind::Exited ? ended->code : 1);
        }

        auto changed = awaitFileChange(*root, *mtime);
        if (!changed) {
            // The watch is gone (src removed or unreadable): stop the
            // application rather than leave it holding its port unwatched.
            (void)stop(*app);
            return util::fail(changed.error());
        }
        util::printRaw("Changes detected, restarting server...\n");
        if (auto stopped = stop(*app); !stopped) return stopped;
        mtime = *changed;
    }
}

}  // namespace commands::server
