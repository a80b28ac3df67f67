/*
 * Copies built-in template files into a new project. copySourceFile drives the work: it looks the
 * entry up and decodes it, applies the optional replacement in memory, and only then touches the
 * disk through writeSourceFile. An unknown name or a failed decode therefore leaves no new
 * directory or file behind.
 */
#include "cli/util/source_files.hpp"

#include "cli/util/base64.hpp"
#include "cli/util/console.hpp"
#include "cli/util/process.hpp"

namespace commands::init {

std::string replaceAll(std::string_view text, Replacement r) {
    // Two passes: the first sizes the result, the second fills it.
    const auto pass = [&](std::string* out) {
        std::size_t size = 0;
        std::size_t i = 0;
        // With search "aa" and replace "b", "aaa" becomes "ba": the match at 0 moves i to 2, and
        // the last a is copied alone. An empty search would match without moving i, so the loop
        // would not end.
        while (i < text.size()) {
            if (text.substr(i).starts_with(r.search)) {
                if (out != nullptr) out->append(r.replace);
                size += r.replace.size();
                i += r.search.size();
            } else {
                if (out != nullptr) out->push_back(text[i]);
                ++size;
                ++i;
            }
        }
        return size;
    };
    std::string out;
    out.reserve(pass(nullptr));
    pass(&out);
    return out;
}

Result<std::string> readSourceFile(std::string_view name) {
    for (const SourceFile& file : sourceFiles()) {
        if (file.name == name) return util::base64Decode(file.base64);
    }
    return util::fail(Error::PelmoxCommandError);
}

Result<void> writeSourceFile(const util::Dir& install_dir, std::string_view written_path, std::string_view content) {
    std::string_view path = written_path;
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    // For "src/app/main.zig" the slash is at 7: "src/app" is created where missing and opened, and
    // "main.zig" is written inside it.
    const std::size_t slash = path.rfind('/');
    // A file of that name may hold the user's own work: it is replaced in
    // one step or not at all, never left cut short.
    if (slash == std::string_view::npos || slash == 0) return install_dir.replaceFile(path, content);
    auto dir = install_dir.makeOpenPath(path.substr(0, slash));
    if (!dir) return util::fail(dir.error());
    return dir->replaceFile(path.substr(slash + 1), content);
}

Result<void> copySourceFile(const util::Dir& install_dir, std::string_view name, std::string_view written_path,
                            std::optional<Replacement> replacement) {
    util::print("[create] {}", written_path);
    // Lookup, decoding and write failures all come back through this lambda, so the open
    // "[create]" line gets a single marker.
    auto written = [&]() -> Result<void> {
        auto content = readSourceFile(name);
        if (!content) return util::fail(content.error());
        if (replacement) *content = replaceAll(*content, *replacement);
        return writeSourceFile(install_dir, written_path, *content);
    }();
    if (!written) {
        util::printFailure();
        return written;
    }
    util::printSuccess();
    return {};
}

}  // namespace commands::init
