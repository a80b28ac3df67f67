#pragma once

#include "cli/records.hpp"
#include "cli/util/console.hpp"
#include "cli/util/error.hpp"

namespace commands::bundle {
Result<void> run(const Options& options, const util::Writer& writer, cli::OtherOptions other_options);
}
