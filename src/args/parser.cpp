// The option parser: one pass over the words, errors reported as they are
// met so that one run shows every mistake of a command line.
#include <cstring>

#include "args/args.hpp"

namespace args {

namespace {

// Records met during the loop. Only whether one was met matters at the end.
enum class Recorded {
    EncounteredUnknownArgument,
    EncounteredUnexpectedArgument,
    MissingArgument,
    NotABooleanValue,
    InvalidEnumeration,
};

// The state of one parse. The word list and the error writer are only referred to, so both must
// outlive the parser, and parse() moves the result out, so an object serves for one call.
class Parser {
public:
    Parser(std::span<const std::string_view> words, const util::Writer& err) : words_(words), err_(err) {}

    Result<ParseArgsResult> parse();

private:
    Result<void> report(Error error);
    Result<void> longOption(std::string_view arg);
    Result<void> shortCluster(std::string_view arg);
    Result<void> verbWord(std::string_view word);
    Result<void> parseOption(const FieldSpec& field, void* record, std::optional<std::string_view> value);

    const RecordSpec* verbSpec() const;
    void* verbRecordPtr();

    std::span<const std::string_view> words_;
    const util::Writer& err_;
    std::size_t next_ = 0;  // index of the next unread word
    // Set for each mistake that must fail the parse. Unknown verb words leave it empty.
    std::optional<Recorded> last_error_;
    ParseArgsResult result_;
    // Set together with result_.verb, so the verb's description and its record are either both
    // there or both null.
    const cli::VerbSpec* verb_spec_ = nullptr;
};

// The failure returned here is that of the write, not of the parse. A mistake that was printed
// counts as success, so the loop goes on; whoever calls this sets last_error_ when the mistake
// must fail the parse.
Result<void> Parser::report(Error error) { return err_.write(error.format() + "\n"); }

const RecordSpec* Parser::verbSpec() const { return verb_spec_ != nullptr ? verb_spec_->record : nullptr; }

void* Parser::verbRecordPtr() { return result_.verb ? cli::verbRecord(*result_.verb) : nullptr; }

Result<ParseArgsResult> Parser::parse() {
    while (next_ < words_.size()) {
        const std::string_view arg = words_[next_++];
        Result<void> step;
        // The two-dash test has to come first, because such a word also starts with "-" and would
        // otherwise be read as a cluster of short options.
        if (arg.size() >= 2 && arg.starts_with("--")) {
            if (arg == "--") {
                // The index counts the positionals met so far. For `server a -- b c` it is 1, and
                // the list ends up as a, b, c, so the raw words start at index 1.
                result_.raw_start_index = result_.positionals.size();
                break;
            }
            step = longOption(arg);
        } else if (arg.starts_with("-") && arg != "-") {
            step = shortCluster(arg);
        } else if (!result_.verb && arg != "-") {
            step = verbWord(arg);
        } else {
            // A lone "-" lands here even before a verb was found, and the word after it can still
            // be the verb.
            result_.positionals.emplace_back(arg);
        }
        // The steps fail only when an error message could not be written; that ends the parse at
        // once.
        if (!step) return util::fail(step.error());
    }
    // Looked at only after the loop, when every word before a "--" has been read and its mistakes
    // printed.
    if (last_error_) return util::fail(::Error::InvalidArguments);
    for (; next_ < words_.size(); ++next_) result_.positionals.emplace_back(words_[next_]);
    result_.positionals.shrink_to_fit();
    // result_ is a member, so without the move the whole result would be copied.
    return std::move(result_);
}

Result<void> Parser::longOption(std::string_view arg) {
    const std::string_view body = arg.substr(2);
    const auto eq = body.find('=');
    // The split is at the first "=", so `--name=a=b` gives the value "a=b". Without "=" the
    // position is npos and the name is the whole rest. `--name=` gives an empty value, which is
    // not the same as none: a text option then stores "" and does not take the next word.
    const std::string_view name = body.substr(0, eq);
    std::optional<std::string_view> value;
    if (eq != std::string_view::npos) value = body.substr(eq + 1);

    // The general options go first, so a verb's option of the same name is never reached. A verb's
    // own options are known only once its word has been read; typed before it, they are reported
    // as unknown.
    if (const FieldSpec* field = cli::optionsSpec().field(name)) return parseOption(*field, &result_.options, value);
    if (const RecordSpec* spec = verbSpec()) {
        if (const FieldSpec* field = spec->field(name)) return parseOption(*field, verbRecordPtr(), value);
    }
    // An unknown option uses up only its own word: in `--nope x`, the x is read next as a verb or
    // a positional.
    last_error_ = Recorded::EncounteredUnknownArgument;
    return report({std::string(name), Error::Kind::unknown, {}});
}

Result<void> Parser::shortCluster(std::string_view arg) {
    for (std::size_t i = 1; i < arg.size(); ++i) {
        const char c = arg[i];
        const std::string text{'-', c};
        if (const FieldSpec* field = cli::optionsSpec().shorthand(c)) {
            if (auto r = parseOption(*field, &result_.options, std::nullopt); !r) return r;
            continue;
        }
        const RecordSpec* spec = verbSpec();
        const FieldSpec* field = spec != nullptr ? spec->shorthand(c) : nullptr;
        // Also the case for every letter that is no general option while there is no verb yet. The
        // rest of the cluster is still read, so `-xy` can report both letters.
        if (field == nullptr) {
            last_error_ = Recorded::EncounteredUnknownArgument;
            if (auto r = report({text, Error::Kind::unknown, {}}); !r) return r;
            continue;
        }
        // The value of a short option is the next word, so a verb's option that takes one must be
        // the last letter. In `-ab`, where a takes a value, a is reported and left unset, and b is
        // still handled.
        if (field->kind != FieldKind::boolean && i + 1 < arg.size()) {
            last_error_ = Recorded::EncounteredUnexpectedArgument;
            if (auto r = report({text, Error::Kind::invalid_placement, {}}); !r) return r;
            continue;
        }
        if (auto r = parseOption(*field, verbRecordPtr(), std::nullopt); !r) return r;
    }
    return {};
}

Result<void> Parser::verbWord(std::string_view word) {
    for (const cli::VerbSpec& spec : cli::verbSpecs()) {
        if (spec.name == word) {
            // The payload is made together with its tag from one table entry; cli::run relies on
            // the two agreeing when it takes the payload out.
            result_.verb = cli::Verb{spec.tag, spec.make()};
            verb_spec_ = &spec;
            return {};
        }
    }
    // An unknown word is shown but does not fail the parse; the next word
    // that is no option may still be the verb.
    return report({std::string(word), Error::Kind::unknown_verb, {}});
}

Result<void> Parser::parseOption(const FieldSpec& field, void* record, std::optional<std::string_view> value) {
    const std::string option = "--" + std::string(field.name);
    // Stays empty for a boolean option without "=", which parseBoolean reads as true. Such an
    // option never takes the next word: in `--help no`, the no is read on its own.
    std::string candidate;
    if (value) {
        candidate = *value;
    } else if (field.kind != FieldKind::boolean) {
        // A value-taking option takes the next word whatever it looks like;
        // a "--" taken here is used up and does not end option processing.
        if (next_ >= words_.size() || words_[next_] == "--") {
            if (next_ < words_.size()) ++next_;
            last_error_ = Recorded::MissingArgument;
            return report({option, Error::Kind::missing_argument, {}});
        }
        candidate = words_[next_++];
    }
    auto converted = convertArgumentValue(field, candidate);
    if (!converted) {
        last_error_ = converted.error() == ::Error::NotABooleanValue ? Recorded::NotABooleanValue
                                                                     : Recorded::InvalidEnumeration;
        return report({option, Error::Kind::invalid_value, candidate});
    }
    // The store function gets the record as a bare pointer, so it must be the record this field
    // describes: the general options for a field of optionsSpec(), the verb's payload for a field
    // of verbSpec(). A value that did not convert never gets here, so the record keeps what it
    // had.
    field.store(record, std::move(*converted));
    return {};
}

}  // namespace

const FieldSpec* RecordSpec::field(std::string_view name) const {
    for (const FieldSpec& f : fields) {
        if (f.name == name && !reserved_argument(f.name)) return &f;
    }
    return nullptr;
}

const FieldSpec* RecordSpec::shorthand(char key) const {
    if (!shorthands) return nullptr;
    for (const Shorthand& s : *shorthands) {
        // Resolved through field(), so a short form that names a missing or reserved field gives
        // null and is reported as unknown.
        if (s.key == key) return field(s.field);
    }
    return nullptr;
}

bool reserved_argument(std::string_view name) { return name == "shorthands" || name == "meta"; }

// For unknown_verb, option holds the word that was typed; some kinds have a fixed message and use
// neither text.
std::string Error::format() const {
    switch (kind) {
        case Kind::unknown: return "The option " + option + " does not exist";
        case Kind::invalid_value: return "Invalid value '" + value + "' for option " + option;
        case Kind::out_of_memory: return "Out of memory while parsing option " + option;
        case Kind::unsupported: return "Short command line options are not supported.";
        case Kind::invalid_placement:
            return "An option with argument must be the last option for short command line options.";
        case Kind::missing_argument: return "Missing argument for option " + option;
        case Kind::missing_executable_name: return "Failed to get executable name from the argument list!";
        case Kind::unknown_verb: return "Unknown verb '" + option + "'.";
    }
    return {};
}

std::optional<bool> parseBoolean(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        // Folded by hand for ASCII letters only, so the locale has no say: "YES" becomes "yes",
        // and other bytes stay as they are.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (lower.empty() || lower == "t" || lower == "y" || lower == "yes" || lower == "true") return true;
    if (lower == "f" || lower == "n" || lower == "no" || lower == "false") return false;
    return std::nullopt;
}

Result<Value> convertArgumentValue(const FieldSpec& field, std::string_view text) {
    switch (field.kind) {
        case FieldKind::boolean:
            if (auto b = parseBoolean(text)) return Value{*b};
            return util::fail(::Error::NotABooleanValue);
        case FieldKind::text:
            return Value{std::string(text)};
        case FieldKind::enumeration:
            for (std::size_t i = 0; i < field.members.size(); ++i) {
                // The value is the member's position, compared with case: with the members "red"
                // and "blue", "blue" gives 1 and "Blue" is an error.
                if (field.members[i] == text) return Value{i};
            }
            return util::fail(::Error::InvalidEnumeration);
    }
    return util::fail(::Error::InvalidEnumeration);
}

Result<ParseArgsResult> parseInternal(std::span<const std::string_view> words, const util::Writer& err) {
    return Parser(words, err).parse();
}

Result<ParseArgsResult> parseWithVerbForCurrentProcess(int argc, const char* const* argv) {
    const util::Writer err(2);
    if (argc < 1 || argv == nullptr || argv[0] == nullptr) {
        // Inside this namespace Error is the printable parse error, while ::Error is the code that
        // callers get.
        if (auto r = err.write(Error{"", Error::Kind::missing_executable_name, {}}.format() + "\n"); !r) {
            return util::fail(r.error());
        }
        return util::fail(::Error::NoExecutableName);
    }
    std::vector<std::string_view> words;
    words.reserve(static_cast<std::size_t>(argc));
    // The words are views into argv and start after the program name. The result keeps its own
    // strings, so it does not depend on this vector.
    for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
    auto result = parseInternal(words, err);
    if (!result) return result;
    result->executable_name = argv[0];
    return result;
}

}  // namespace args
