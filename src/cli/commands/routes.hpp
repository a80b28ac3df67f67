/*
 * Declares the command that prints the routes of an application.
 */
#pragma once

#include "cli/records.hpp"
#include "cli/util/console.hpp"
#include "cli/util/error.hpp"

namespace commands::routes {
Result<void> run(const util::Writer& writer, cli::OtherOptions other_options);
}
