// The spine of the tool: parse, dispatch one verb, turn the outcome into
// output and an exit status.
#pragma once

#include "args/args.hpp"
#include "cli/util/console.hpp"
#include "cli/util/error.hpp"

namespace cli {

// Makes a write to a closed pipe fail with BrokenPipe and one beyond the
// file-size limit with FileTooBig, instead of ending the process, so that the
// command can clean up and report it. A handler (unlike SIG_IGN) is reset to
// the default on exec, so the programs the tool starts get the usual
// behaviour. Every entry point that runs commands calls it first.
void installWriteFailureHandlers();

// Parses the command line, runs the verb and prints the top-level help when
// there is none. Errors other than PelmoxCommandError are for the caller to
// report.
Result<void> main(int argc, const char* const* argv);

// Calls the command of the parsed verb; success at once without a verb.
Result<void> run(const args::ParseArgsResult& parsed, const util::Writer& writer);

// "error: <name>\n" under the console lock; a failed write is ignored.
void reportError(Error e);

// The exit status for the outcome of cli::main, printing the error report
// where one is due.
int exitStatus(const Result<void>& outcome);

}  // namespace cli
