#include "cli/commands/generate/files.hpp"

#include <utility>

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

NewFile::NewFile(const util::Dir& dir, std::string_view name, util::Fd file)
    : dir_(&dir), name_(name), file_(std::move(file)) {}

NewFile::NewFile(NewFile&& other) noexcept
    : dir_(std::exchange(other.dir_, nullptr)), name_(std::move(other.name_)), file_(std::move(other.file_)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
    if (this != &other) {
        discard();
        dir_ = std::exchange(other.dir_, nullptr);
        name_ = std::move(other.name_);
        file_ = std::move(other.file_);
    }
    return *this;
}

NewFile::~NewFile() { discard(); }

void NewFile::discard() {
    if (dir_ == nullptr) return;
    file_.reset();
    // The name was free when this run took it; the error that brought us
    // here is the one to report, not a failed removal.
    (void)dir_->deleteFile(name_);
    dir_ = nullptr;
}

Result<void> NewFile::write(std::string_view bytes) {
    auto written = util::writeAll(file_.get(), bytes);
    if (!written) discard();
    return written;
}

Result<void> NewFile::finish() {
    auto closed = file_.close();
    if (!closed) {
        discard();
        return closed;
    }
    dir_ = nullptr;
    return {};
}

Result<std::optional<NewFile>> createExclusive(const util::Dir& dir, std::string_view name) {
    auto file = dir.createFileExclusive(name);
    if (file) return std::optional<NewFile>(NewFile(dir, name, std::move(*file)));
    if (file.error() == Error::PathAlreadyExists) return std::optional<NewFile>();
    return util::fail(file.error());
}

Result<std::string> fillAndResolve(const util::Dir& dir, std::string_view name, NewFile file, std::string_view text) {
    if (auto written = file.write(text); !written) return util::fail(written.error());
    if (auto closed = file.finish(); !closed) return util::fail(closed.error());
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
