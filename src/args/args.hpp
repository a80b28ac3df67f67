// The option parser and the help printer. Both work from one description of
// each command-line record (RecordSpec), so the names, kinds, short forms and
// help items of an option are written down once, in cli/records.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/records.hpp"
#include "cli/util/console.hpp"
#include "cli/util/error.hpp"

namespace args {

enum class FieldKind { boolean, text, enumeration };

// A converted option value: a flag, a text, or the index of an enumeration
// member.
using Value = std::variant<bool, std::string, std::size_t>;

struct FieldSpec {
    std::string_view name;  // the long option name, typed after "--"
    FieldKind kind;
    std::span<const std::string_view> members;  // enumeration members in order
    std::string_view help;                      // its option_help line
    void (*store)(void* record, Value value);
};

struct Shorthand {
    char key;
    std::string_view field;
};

// The help items of a record; each is printed only when present.
struct Meta {
    std::optional<std::string_view> usage_hint;
    std::optional<std::string_view> about_text;
    bool option_help = false;
};

struct RecordSpec {
    std::span<const FieldSpec> fields;
    std::optional<std::span<const Shorthand>> shorthands;
    std::optional<Meta> meta;

    const FieldSpec* field(std::string_view name) const;
    const FieldSpec* shorthand(char key) const;
};

// "shorthands" and "meta" are declaration names, never options.
bool reserved_argument(std::string_view name);

// One parse error in printable form.
struct Error {
    enum class Kind : std::uint8_t {
        unknown,
        invalid_value,
        out_of_memory,
        unsupported,
        invalid_placement,
        missing_argument,
        missing_executable_name,
        unknown_verb,
    };
    std::string option;
    Kind kind;
    std::string value;  // invalid_value only

    std::string format() const;
};

struct ParseArgsResult {
    std::optional<cli::Verb> verb;
    std::vector<std::string> positionals;
    std::optional<std::size_t> raw_start_index;
    std::string executable_name;
    cli::Options options;
};

// Boolean words: "", t, y, yes, true / f, n, no, false, ASCII case-folded.
std::optional<bool> parseBoolean(std::string_view text);

// Converts a candidate text by a field's kind.
Result<Value> convertArgumentValue(const FieldSpec& field, std::string_view text);

// The argument loop over the words after the program name. Parse errors are
// written to `err` as they are met.
Result<ParseArgsResult> parseInternal(std::span<const std::string_view> words, const util::Writer& err);

// Parses the process's argument vector, errors printed on standard error.
Result<ParseArgsResult> parseWithVerbForCurrentProcess(int argc, const char* const* argv);

// Prints a record's help in the tool's one layout.
Result<void> printHelp(const RecordSpec& record, std::string_view name, const util::Writer& writer);

}  // namespace args
