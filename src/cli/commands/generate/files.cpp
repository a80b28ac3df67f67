#include "cli/commands/generate/files.hpp"

#include <sys/stat.h>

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

NewFile::NewFile(const util::Dir& dir, std::string_view name, util::Fd file, dev_t dev, ino_t ino)
    : dir_(&dir), name_(name), file_(std::move(file)), dev_(dev), ino_(ino) {}

NewFile::NewFile(NewFile&& other) noexcept
    : dir_(std::exchange(other.dir_, nullptr)),
      name_(std::move(other.name_)),
      file_(std::move(other.file_)),
      dev_(other.dev_),
      ino_(other.ino_) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
    if (this != &other) {
        discard();
        dir_ = std::exchange(other.dir_, nullptr);
        name_ = std::move(other.name_);
        file_ = std::move(other.file_);
        dev_ = other.dev_;
        ino_ = other.ino_;
    }
    return *this;
}

NewFile::~NewFile() { discard(); }

void NewFile::discard() {
    if (dir_ == nullptr) return;
    // Another program may have renamed a file of its own to this name since
    // the run created it: the name is removed only while it still leads to
    // the run's file. The descriptor, where it is still open, is closed only
    // afterwards, so that the file's inode number cannot be given to a new
    // file meanwhile. The error that brought us here is the one to report,
    // not a failed removal.
    if (auto st = dir_->statAt(name_, false); st && st->st_dev == dev_ && st->st_ino == ino_) {
        (void)dir_->deleteFile(name_);
    }
    file_.reset();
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
    if (!file) {
        if (file.error() == Error::PathAlreadyExists) return std::optional<NewFile>();
        return util::fail(file.error());
    }
    // Without the file's identity it could not be told from another one
    // under its name later; it is left as it is rather than removed by name.
    struct stat st{};
    if (::fstat(file->get(), &st) != 0) return util::failErrno();
    return std::optional<NewFile>(NewFile(dir, name, std::move(*file), st.st_dev, st.st_ino));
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
