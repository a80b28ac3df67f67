// The description of every command-line record: its fields in declaration
// order with their kinds, short forms and help items. The option parser and
// the help printer both read these tables; the C++ records in records.hpp
// hold the defaults.
#include "cli/records.hpp"

#include <array>

#include "args/args.hpp"

namespace {

// Assigns one parsed value to one member of the record behind an untyped pointer. The member's
// type picks what is taken out of the value: a bool, a string moved into the optional, or
// otherwise a number cast to the member's type. std::get throws std::bad_variant_access when the
// value holds another alternative, so a field's kind and its member must be changed together.
template <class Record, class T>
void storeAs(void* record, args::Value value, T Record::* member) {
    // The cast is unchecked: the pointer must address a live object of exactly this Record type.
    // For verbs that holds because each table row below pairs a description with the payload type
    // its setters expect.
    auto& target = static_cast<Record*>(record)->*member;
    if constexpr (std::is_same_v<T, bool>) {
        target = std::get<bool>(value);
    } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
        target = std::move(std::get<std::string>(value));
    } else {
        // Enumerations arrive as a position in the field's member list. Position 2 stored into
        // Optimize becomes ReleaseSmall, which is right only while list and enum keep the same
        // order.
        target = static_cast<T>(std::get<std::size_t>(value));
    }
}

// --- cli.Options ---------------------------------------------------------

constexpr std::array global_fields{
    args::FieldSpec{"help", args::FieldKind::boolean, {}, "Print help and exit",
                    [](void* r, args::Value v) { storeAs(r, std::move(v), &cli::Options::help); }},
};
// A short form refers to its field by the long name as text. Nothing checks this at compile time,
// so renaming a field means changing its short form as well.
constexpr std::array global_shorthands{args::Shorthand{'h', "help"}};

const args::RecordSpec global_spec{
    global_fields,
    global_shorthands,
    args::Meta{"[COMMAND]", std::nullopt, true},
};

// --- commands.init.Options -----------------------------------------------

constexpr std::string_view init_about =
    "Initializes a new Pelmox project in the current directory or attempts to\n"
    "create a new directory specified by PATH\n"
    "\n"
    "Creates build.zig, build.zig.zon, src/main.zig, and an example view with a template.\n"
    "\n"
    "Run `zig build run` to launch a development server when complete.";

// The path has no default value in the record: it stays nullopt unless the option is given, which
// lets the command tell "not given" from a given path.
constexpr std::array init_fields{
    args::FieldSpec{"path", args::FieldKind::text, {},
                    "Set the output path relative to the current directory (default: current directory)",
                    [](void* r, args::Value v) { storeAs(r, std::move(v), &commands::init::Options::path); }},
};
constexpr std::array init_shorthands{args::Shorthand{'p', "path"}};

const args::RecordSpec init_spec{
    init_fields,
    init_shorthands,
    args::Meta{"[--path PATH]", init_about, true},
};

// --- commands.server.Options ---------------------------------------------

constexpr std::string_view server_about =
    "Launches a development server.\n"
    "\n"
    "The development server reloads when files in `src/` are updated.\n"
    "\n"
    "To disable this behaviour, pass `--reload=false`\n"
    "\n"
    "Example:\n"
    "\n"
    "  pelmox server\n"
    "  pelmox server --reload=false";

// The record starts with reload set to true, so the setter matters mainly for `--reload=false`.
// The default named in the help item is plain text and has to be kept in step with the record by
// hand.
constexpr std::array server_fields{
    args::FieldSpec{"reload", args::FieldKind::boolean, {},
                    "Enable or disable automatic reload on update (default: true)",
                    [](void* r, args::Value v) { storeAs(r, std::move(v), &commands::server::Options::reload); }},
};

// The first nullopt means no short forms; the one inside Meta leaves out the usage summary that
// init fills with `[--path PATH]`.
const args::RecordSpec server_spec{
    server_fields,
    std::nullopt,
    args::Meta{std::nullopt, server_about, true},
};

// --- commands.bundle.Options ---------------------------------------------

constexpr std::array<std::string_view, 3> optimize_members{"Debug", "ReleaseFast", "ReleaseSmall"};
// The order must follow enum Arch, because positions are cast to it and back. The last word is
// `default` while the enumerator is default_, since the plain word is a C++ keyword.
constexpr std::array<std::string_view, 4> arch_members{"x86", "x86_64", "aarch64", "default"};
// Same rule for enum Os: linux is 0, macos 1, windows 2 and default 3.
constexpr std::array<std::string_view, 4> os_members{"linux", "macos", "windows", "default"};

constexpr std::string_view bundle_about =
    "Creates a deployment bundle.\n"
    "\n"
    "On Windows, `tar.exe` is used to generate a `.zip` file.\n"
    "\n"
    "On other operating systems, `tar` is used to generate a `.tar.gz` file.\n"
    "\n"
    "The deployment bundle contains a compiled executable with the `public/` and `static/`\n"
    "directories included. This bundle can be copied to a deployment server, unpacked, and\n"
    "launched in place.";

// Each enumeration field points at its own member list, and its setter must name the member whose
// enum matches that list. Options left out keep the record's initial values: ReleaseFast for
// optimize and default_ for both arch and os.
constexpr std::array bundle_fields{
    args::FieldSpec{
        "optimize", args::FieldKind::enumeration, optimize_members,
        "Set optimization level, must be one of { Debug, ReleaseFast, ReleaseSmall } (default: ReleaseFast)",
        [](void* r, args::Value v) { storeAs(r, std::move(v), &commands::bundle::Options::optimize); }},
    args::FieldSpec{
        "arch", args::FieldKind::enumeration, arch_members,
        "Set build target CPU architecture, must be one of { x86_64, aarch64 } (default: Current CPU arch)",
        [](void* r, args::Value v) { storeAs(r, std::move(v), &commands::bundle::Options::arch); }},
    args::FieldSpec{
        "os", args::FieldKind::enumeration, os_members,
        "Set build target operating system, must be one of { linux, macos, windows } (default: Current OS)",
        [](void* r, args::Value v) { storeAs(r, std::move(v), &commands::bundle::Options::os); }},
};

const args::RecordSpec bundle_spec{
    bundle_fields,
    std::nullopt,
    args::Meta{std::nullopt, bundle_about, true},
};

// --- commands.tests.Options ----------------------------------------------

constexpr std::array tests_fields{
    args::FieldSpec{"fail-fast", args::FieldKind::boolean, {}, "",
                    [](void* r, args::Value v) { storeAs(r, std::move(v), &commands::tests::Options::fail_fast); }},
};
constexpr std::array tests_shorthands{args::Shorthand{'f', "fail-fast"}};

// The test command prints no help, so its record declares no help items.
const args::RecordSpec tests_spec{tests_fields, tests_shorthands, std::nullopt};

// --- cli.Verb ------------------------------------------------------------

template <class Payload>
cli::VerbPayload makePayload() {
    // Payload{} applies the record's member initializers, so a fresh server payload has reload
    // true before any option is stored. The conversion to the variant selects the alternative of
    // exactly this type.
    return Payload{};
}

// Each row must pair a description with the payload type its setters write to; server_spec beside
// a bundle payload would compile and then write through the wrong type. One-letter words have
// their own tags but share description and payload type with the long word: `s` and `server` both
// use server_spec. Rows without a description carry std::monostate. The array size is fixed, so a
// new verb needs the count raised along with its row and tag.
const std::array<cli::VerbSpec, 12> verb_specs{{
    {"init", cli::VerbTag::init, &init_spec, makePayload<commands::init::Options>},
    {"update", cli::VerbTag::update, nullptr, makePayload<std::monostate>},
    {"generate", cli::VerbTag::generate, nullptr, makePayload<std::monostate>},
    {"server", cli::VerbTag::server, &server_spec, makePayload<commands::server::Options>},
    {"routes", cli::VerbTag::routes, nullptr, makePayload<std::monostate>},
    {"bundle", cli::VerbTag::bundle, &bundle_spec, makePayload<commands::bundle::Options>},
    {"test", cli::VerbTag::test, &tests_spec, makePayload<commands::tests::Options>},
    {"g", cli::VerbTag::g, nullptr, makePayload<std::monostate>},
    {"s", cli::VerbTag::s, &server_spec, makePayload<commands::server::Options>},
    {"r", cli::VerbTag::r, nullptr, makePayload<std::monostate>},
    {"b", cli::VerbTag::b, &bundle_spec, makePayload<commands::bundle::Options>},
    {"t", cli::VerbTag::t, &tests_spec, makePayload<commands::tests::Options>},
}};

}  // namespace

namespace cli {

// The span views a table with static storage, so it stays valid for the whole run.
std::span<const VerbSpec> verbSpecs() { return verb_specs; }

// The pointer leads into the verb's own payload. It goes stale when the payload is assigned
// another alternative or the verb is destroyed, and a copy of the verb has its record at a
// different address.
void* verbRecord(Verb& verb) {
    return std::visit(
        [](auto& payload) -> void* {
            // The choice is made at compile time for each alternative, so a new options record
            // added to the variant is handled here without a change.
            if constexpr (std::is_same_v<std::decay_t<decltype(payload)>, std::monostate>) {
                return nullptr;
            } else {
                return &payload;
            }
        },
        verb.payload);
}

const args::RecordSpec& optionsSpec() { return global_spec; }

}  // namespace cli

namespace commands::init {
const args::RecordSpec& optionsSpec() { return init_spec; }
}  // namespace commands::init
namespace commands::server {
const args::RecordSpec& optionsSpec() { return server_spec; }
}  // namespace commands::server
namespace commands::bundle {
const args::RecordSpec& optionsSpec() { return bundle_spec; }
// Turns the enumerator back into the word accepted on the command line: ReleaseFast is 1 and gives
// "ReleaseFast". The index is not checked, so the value must be a declared enumerator.
std::string_view name(Optimize v) { return optimize_members[static_cast<std::size_t>(v)]; }
// Arch::default_ is 3 and gives "default", not the name of a concrete architecture.
std::string_view name(Arch v) { return arch_members[static_cast<std::size_t>(v)]; }
std::string_view name(Os v) { return os_members[static_cast<std::size_t>(v)]; }
}  // namespace commands::bundle
namespace commands::tests {
const args::RecordSpec& optionsSpec() { return tests_spec; }
}  // namespace commands::tests
