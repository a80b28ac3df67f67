// `pelmox generate partial <view> <name>`: src/app/views/<view>/_<name>.vesk.
#include "cli/commands/generate/partial.hpp"

#include "cli/commands/generate/files.hpp"
#include "cli/util/console.hpp"

namespace commands::generate::partial {

const std::string_view help_text =
    "Generate a partial template. Expects a view name followed by a partial name.\n"
    "\n"
    "Example:\n"
    "\n"
    "  pelmox generate partial iguanas ziglet\n";

const std::string_view content = "<div>Partial content goes here.</div>\n";

Result<void> run(const util::Dir& cwd, std::span<const std::string> args, bool help) {
    // Anything but exactly two words, the view name and then the partial name, ends here, before a
    // directory or file is touched.
    if (help || args.size() != 2) return answerWithHelp(help_text, help);
    const std::string dir_path = joinPath({"src", "app", "views", args[0]});
    // The arguments "iguanas ziglet" give the file name "_ziglet.vesk" and so the target
    // src/app/views/iguanas/_ziglet.vesk.
    const std::string name = "_" + args[1] + ".vesk";
    auto path = generateFile(cwd, dir_path, name, content, "Partial already exists: {}\n");
    if (!path) return util::fail(path.error());
    util::print("Generated partial template: {}\n", *path);
    return {};
}

}  // namespace commands::generate::partial
