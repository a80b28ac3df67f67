#pragma once

#include <span>
#include <string>

#include "cli/records.hpp"
#include "cli/util/console.hpp"
#include "cli/util/error.hpp"
#include "cli/util/fs.hpp"

namespace commands::server {

// Nanoseconds since the epoch, summed over every source file.
using Mtime = __int128;

Result<void> run(const Options& options, const util::Writer& writer, std::span<const std::string> positionals,
                 cli::OtherOptions other_options);

// The sum of the modification times of the regular files below `src` whose
// names end in ".zig" or ".vesk". Symbolic links are neither entered nor
// counted.
Result<Mtime> totalMtime(const util::Dir& root);

// Polls the source total once a second and returns the first one that
// differs from `previous`.
Result<Mtime> awaitFileChange(const util::Dir& root, Mtime previous);

}  // namespace commands::server
