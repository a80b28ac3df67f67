/*
 * Runs the project's test build step by handing a fixed zig command line to util::execCommand,
 * which replaces the current process.
 */
#include "cli/commands/tests.hpp"

#include <array>
#include <string>

#include "cli/util/process.hpp"

namespace commands::tests {

namespace {
const std::array<std::string, 3> test_command{"zig", "build", "pelmox:test"};
}

Result<void> run(const Options&) { return util::execCommand(test_command); }

}  // namespace commands::tests
