// The one help layout: usage line, optional paragraph, optional options
// block with an optional short-form column.
#include <algorithm>

#include "args/args.hpp"

namespace args {

// Each piece is written as it is formed, and a failed write returns at once, so the text printed
// up to then stays and nothing follows it.
Result<void> printHelp(const RecordSpec& record, std::string_view name, const util::Writer& writer) {
    const Meta meta = record.meta.value_or(Meta{});
    if (auto r = writer.print("Usage: {}", name); !r) return r;
    if (meta.usage_hint) {
        if (auto r = writer.print(" {}", *meta.usage_hint); !r) return r;
    }
    if (auto r = writer.write("\n\n"); !r) return r;
    if (meta.about_text) {
        if (auto r = writer.print("{}\n\n", *meta.about_text); !r) return r;
    }
    if (!meta.option_help) return {};
    if (auto r = writer.write("Options:\n"); !r) return r;

    // The longest field name sets the column: with the names "help" and "target" it is 6, and
    // "help" gets two blanks of padding before its help line.
    std::size_t width = 0;
    for (const FieldSpec& f : record.fields) width = std::max(width, f.name.size());
    for (const FieldSpec& f : record.fields) {
        if (reserved_argument(f.name)) continue;
        if (record.shorthands) {
            // Six blanks are as wide as "  -h, ", so the long names line up with or without a
            // short form. If two short forms name one field, the later one is shown.
            std::string column = "      ";
            for (const Shorthand& s : *record.shorthands) {
                if (s.field == f.name) column = std::string("  -") + s.key + ", ";
            }
            if (auto r = writer.write(column); !r) return r;
        }
        std::string name(f.name);
        name.resize(width, ' ');
        if (auto r = writer.print("--{}   {}\n", name, f.help); !r) return r;
    }
    return {};
}

}  // namespace args
