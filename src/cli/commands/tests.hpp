#pragma once

#include "cli/records.hpp"
#include "cli/util/error.hpp"

namespace commands::tests {
// Returns only when the process could not be replaced.
Result<void> run(const Options& options);
}
