#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/records.hpp"
#include "cli/util/console.hpp"
#include "cli/util/error.hpp"
#include "cli/util/fs.hpp"

namespace commands::bundle {

Result<void> run(const Options& options, const util::Writer& writer, cli::OtherOptions other_options);

// The release build's command line for the chosen mode and target.
std::vector<std::string> installCommand(const Options& options);

// Builds the project at the absolute path `path` into its .bundle and
// returns the name of the first entry of .bundle/bin, or nothing when that
// directory is empty.
Result<std::optional<std::string>> zig_build_install(const std::string& path, const Options& options);

// Copies the directory `name` below the root, whole, into the directory
// `destination` below `parent`, which it makes (mode 0755) when missing.
Result<void> copyTree(const util::Dir& root, std::string_view name, const util::Dir& parent,
                      std::string_view destination);

// Appends "<views_path>/<path>" for every file below the views directory
// whose name ends in ".md".
Result<void> locateMarkdownFiles(const util::Dir& root, std::string_view views_path, std::vector<std::string>& paths);

}  // namespace commands::bundle
