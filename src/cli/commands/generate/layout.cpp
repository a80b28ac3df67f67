// `pelmox generate layout <name>`: src/app/views/layouts/<name>.vesk.
#include "cli/commands/generate/layout.hpp"

#include "cli/commands/generate/files.hpp"
#include "cli/util/console.hpp"

namespace commands::generate::layout {

const std::string_view help_text =
    "Generate a layout. Layouts encapsulate common boilerplate mark-up.\n"
    "\n"
    "Specify a layout name to create a new Vesk template in src/app/views/layouts/\n"
    "\n"
    "Example:\n"
    "\n"
    "  pelmox generate layout standard\n";

// Written to the file unformatted, so `{{vesk.content}}` arrives with both pairs of braces. Passed
// through util::print as a format string, it would lose one of each pair.
const std::string_view content =
    "<html>\n"
    "  <head></head>\n"
    "  <body>\n"
    "    <main>{{vesk.content}}</main>\n"
    "  </body>\n"
    "</html>\n";

Result<void> run(const util::Dir& cwd, std::span<const std::string> args, bool help) {
    // Exactly one name is required, and args[0] below depends on it. A request for help wins over
    // a wrong number of words and counts as success.
    if (help || args.size() != 1) return answerWithHelp(help_text, help);
    const std::string dir_path = joinPath({"src", "app", "views", "layouts"});
    const std::string name = args[0] + ".vesk";
    // An existing "standard.vesk" is left untouched: generateFile prints this message with that
    // file name and returns an error, so no "Generated" line follows.
    auto path = generateFile(cwd, dir_path, name, content, "Layout already exists: {}\n");
    if (!path) return util::fail(path.error());
    util::print("Generated layout: {}\n", *path);
    return {};
}

}  // namespace commands::generate::layout
