// `pelmox generate job <name>`: src/app/jobs/<name>.zig.
#include "cli/commands/generate/job.hpp"

#include "cli/commands/generate/files.hpp"
#include "cli/util/console.hpp"

namespace commands::generate::job {

const std::string_view help_text =
    "Generate a new Job. Jobs can be scheduled to run in the background.\n"
    "Use a Job when you need to return a request immediately and perform\n"
    "another task asynchronously.\n"
    "\n"
    "Example:\n"
    "\n"
    "  pelmox generate job iguana\n";

// Goes to disk byte for byte through generateFile and is never used as a format string, so the
// braces in `.{}` need no doubling. The `_ = ` lines in it are there because Zig rejects unused
// parameters; a user deletes them once the parameters are used.
const std::string_view content = R"zig(const std = @import("std");
const pelmox = @import("pelmox");

// The `run` function for a job is invoked every time the job is processed by a queue worker
// (or by the Pelmox server if the job is processed in-line).
//
// Arguments:
// * allocator: Arena allocator for use during the job execution process.
// * params:    Params assigned to a job (from a request, any values added to `data`).
// * env:       Provides the following fields:
//              - logger:      Logger attached to the same stream as the Pelmox server.
//              - environment: Enum of `{ production, development }`.
pub fn run(allocator: std.mem.Allocator, params: *pelmox.data.Value, env: pelmox.jobs.JobEnv) !void {
    _ = allocator;
    _ = params;
    // Job execution code goes here. Add any code that you would like to run in the background.
    try env.logger.INFO("Running a job.", .{});
}
)zig";

Result<void> run(const util::Dir& cwd, std::span<const std::string> args, bool help) {
    // Help is tested first, so asking for it succeeds whatever the words are. Without it, no name
    // or two names print the same text but end in PelmoxCommandError. Past this line args[0]
    // exists.
    if (help || args.size() != 1) return answerWithHelp(help_text, help);
    const std::string dir_path = joinPath({"src", "app", "jobs"});
    const std::string name = args[0] + ".zig";
    // The "{}" receives the file name, not the path: for "iguana" the message reads "Job already
    // exists: iguana.zig". Other failures print nothing here and reach the caller as an error.
    auto path = generateFile(cwd, dir_path, name, content, "Job already exists: {}\n");
    if (!path) return util::fail(path.error());
    // Reached only after the file has been written and closed, so the absolute path printed
    // belongs to a complete file.
    util::print("Generated job: {}\n", *path);
    return {};
}

}  // namespace commands::generate::job
