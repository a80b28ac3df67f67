/*
 * Declares the entry point of the generate command, which dispatches on its first positional word.
 */
#pragma once

#include <span>
#include <string>

#include "cli/records.hpp"
#include "cli/util/console.hpp"
#include "cli/util/error.hpp"

namespace commands::generate {
Result<void> run(const util::Writer& writer, std::span<const std::string> positionals, cli::OtherOptions other_options);
}
