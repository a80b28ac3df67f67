// What the file generators share: the help-or-wrong-words answer, and the
// one way they create a file, which never opens, truncates or follows an
// entry that is already there, and never leaves one of its own half written.
#pragma once

#include <sys/types.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "cli/util/error.hpp"
#include "cli/util/fs.hpp"

namespace commands::generate {

// Prints a generator's help text. Asked for, that is success; printed
// because the words were wrong, it ends the command with status 1.
Result<void> answerWithHelp(std::string_view help_text, bool help);

// Joins path parts with "/".
std::string joinPath(std::initializer_list<std::string_view> parts);

// A file this run has created exclusively. Until finish() has closed it, it
// is the run's own unfinished file: a failed write or close removes it, and
// so does dropping it unfinished (the run failed elsewhere), so that no later
// run finds a short file and reports it as existing. It is removed only while
// its name still leads to that same file (device and inode): one that another
// program has put there meanwhile is not the run's and stays. `dir` must
// outlive it.
class NewFile {
public:
    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&& other) noexcept;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile();

    // One complete write.
    Result<void> write(std::string_view bytes);
    // Closes the file, which is kept from then on.
    Result<void> finish();

private:
    friend Result<std::optional<NewFile>> createExclusive(const util::Dir& dir, std::string_view name);
    NewFile(const util::Dir& dir, std::string_view name, util::Fd file, dev_t dev, ino_t ino);
    void discard();

    const util::Dir* dir_;  // null once kept or removed
    std::string name_;
    util::Fd file_;
    dev_t dev_;  // the file created, as fstat saw it right after
    ino_t ino_;
};

// Creates `name` in `dir` with O_CREAT|O_EXCL (mode 0666 before umask). An
// entry of that name, a dangling symbolic link included, gives nullopt and is
// left as it is; every other failure is returned.
Result<std::optional<NewFile>> createExclusive(const util::Dir& dir, std::string_view name);

// Writes `text` into the new file with one complete write, closes it and
// returns its absolute path, symbolic links resolved.
Result<std::string> fillAndResolve(const util::Dir& dir, std::string_view name, NewFile file, std::string_view text);

// The single-file generators' common steps: opens (creating) `dir_path`
// below `root`, creates `name` there exclusively and fills it with `text`.
// An existing entry prints `exists_message` (one "{}" for the file name)
// and gives PelmoxCommandError. Returns the new file's absolute path.
Result<std::string> generateFile(const util::Dir& root, std::string_view dir_path, std::string_view name,
                                 std::string_view text, std::string_view exists_message);

}  // namespace commands::generate
