/*
 * Exposes the layout generator's entry point together with its help text and template, both
 * defined once in layout.cpp.
 */
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "cli/util/error.hpp"
#include "cli/util/fs.hpp"

namespace commands::generate::layout {

extern const std::string_view help_text;
extern const std::string_view content;

Result<void> run(const util::Dir& cwd, std::span<const std::string> args, bool help);

}  // namespace commands::generate::layout
