#include "cli/commands/generate/files.hpp"

#include "cli/util/console.hpp"

namespace commands::generate {

Result<void> answerWithHelp(std::string_view help_text, bool help) {
    util::printRaw(help_text);
    if (help) return {};
    return util::fail(Error::PelmoxCommandError);
}

std::string joinPath(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view part : parts) {
        if (!out.empty()) out.push_back('/');
        out.append(part);
    }
    return out;
}

Result<std::optional<util::Fd>> createExclusive(const util::Dir& dir, std::string_view name) {
    auto file = dir.createFileExclusive(name);
    if (file) return std::optional<util::Fd>(std::move(*file));
    if (file.error() == Error::PathAlreadyExists) return std::optional<util::Fd>();
    return util::fail(file.error());
}

Result<std::string> fillAndResolve(const util::Dir& dir, std::string_view name, util::Fd file, std::string_view text) {
    if (auto written = util::writeAll(file.get(), text); !written) return util::fail(written.error());
    file.reset();
    return dir.realpath(name);
}

Result<std::string> generateFile(const util::Dir& root, std::string_view dir_path, std::string_view name,
                                 std::string_view text, std::string_view exists_message) {
    auto dir = root.makeOpenPath(dir_path);
    if (!dir) return util::fail(dir.error());
    auto file = createExclusive(*dir, name);
    if (!file) return util::fail(file.error());
    if (!*file) {
        util::print(exists_message, name);
        return util::fail(Error::PelmoxCommandError);
    }
    return fillAndResolve(*dir, name, std::move(**file), text);
}

}  // namespace commands::generate
