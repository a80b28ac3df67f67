#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/records.hpp"
#include "cli/util/console.hpp"
#include "cli/util/error.hpp"
#include "cli/util/github.hpp"

namespace commands::init {
Result<void> run(const Options& options, const util::Writer& writer, std::span<const std::string> positionals,
                 cli::OtherOptions other_options);

// The same run with the newest-revision lookup sent to `target`.
Result<void> run(const Options& options, const util::Writer& writer, std::span<const std::string> positionals,
                 cli::OtherOptions other_options, const util::LookupTarget& target);

struct PromptOptions {
    std::optional<std::string_view> default_value;
};

// Longest answer line read, its line feed included.
inline constexpr std::size_t max_answer_bytes = 1024;

// Asks one question on standard error and reads the answer line from
// standard input, one byte per read. Returns the trimmed answer, or the
// trimmed default for an empty answer or for input that ended before any
// byte; without a default an empty answer asks again.
Result<std::string> promptInput(std::string_view prompt, PromptOptions options);
}  // namespace commands::init
