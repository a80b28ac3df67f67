/*
 * Exposes the mailer generator's entry point with its help text and the three file contents it
 * writes, all defined once in mailer.cpp.
 */
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "cli/util/error.hpp"
#include "cli/util/fs.hpp"

namespace commands::generate::mailer {

extern const std::string_view help_text;
extern const std::string_view mailer_content;
extern const std::string_view html_template;
extern const std::string_view text_template;

Result<void> run(const util::Dir& cwd, std::span<const std::string> args, bool help);

}  // namespace commands::generate::mailer
