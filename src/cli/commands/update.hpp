#pragma once

#include <span>
#include <string>

#include "cli/records.hpp"
#include "cli/util/console.hpp"
#include "cli/util/error.hpp"
#include "cli/util/github.hpp"

namespace commands::update {
Result<void> run(const util::Writer& writer, std::span<const std::string> positionals, cli::OtherOptions other_options);

// The same run with the newest-revision lookup sent to `target`.
Result<void> run(const util::Writer& writer, std::span<const std::string> positionals, cli::OtherOptions other_options,
                 const util::LookupTarget& target);
}  // namespace commands::update
