// The records the command line fills: global options, the verb with its
// options record, and what commands get of the global options.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace args {
struct RecordSpec;
}

namespace commands::init {
struct Options {
    std::optional<std::string> path;
};
}  // namespace commands::init

namespace commands::server {
struct Options {
    bool reload = true;
};
}  // namespace commands::server

namespace commands::bundle {
enum class Optimize : std::uint8_t { Debug, ReleaseFast, ReleaseSmall };
enum class Arch : std::uint8_t { x86, x86_64, aarch64, default_ };
enum class Os : std::uint8_t { linux, macos, windows, default_ };
struct Options {
    Optimize optimize = Optimize::ReleaseFast;
    Arch arch = Arch::default_;
    Os os = Os::default_;
};
std::string_view name(Optimize v);
std::string_view name(Arch v);
std::string_view name(Os v);
}  // namespace commands::bundle

namespace commands::tests {
struct Options {
    bool fail_fast = false;
};
}  // namespace commands::tests

namespace cli {

struct Options {
    bool help = false;
};

// What a command gets of the global options.
struct OtherOptions {
    bool help = false;
};

enum class VerbTag : std::uint8_t { init, update, generate, server, routes, bundle, test, g, s, r, b, t };

using VerbPayload = std::variant<std::monostate, commands::init::Options, commands::server::Options,
                                 commands::bundle::Options, commands::tests::Options>;

struct Verb {
    VerbTag tag;
    VerbPayload payload;
};

// One row of the verb table: the word that selects the tag, and the options
// record it carries (none for update, generate, routes and their aliases).
struct VerbSpec {
    std::string_view name;
    VerbTag tag;
    const args::RecordSpec* record;
    VerbPayload (*make)();
};

std::span<const VerbSpec> verbSpecs();

// Where the parser stores the options of a chosen verb; null without a
// record.
void* verbRecord(Verb& verb);

const args::RecordSpec& optionsSpec();

}  // namespace cli

namespace commands::init {
const args::RecordSpec& optionsSpec();
}
namespace commands::server {
const args::RecordSpec& optionsSpec();
}
namespace commands::bundle {
const args::RecordSpec& optionsSpec();
}
namespace commands::tests {
const args::RecordSpec& optionsSpec();
}
