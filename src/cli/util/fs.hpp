// Thin RAII wrappers over the POSIX file interface. Every path a command
// touches is resolved relative to an open directory (the *at family), so a
// command never depends on the process's current directory after it started.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/util/error.hpp"

namespace util {

// An owned file descriptor, closed on destruction. The destructor cannot
// report a failed close; a written file is finished with close() instead.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();

    int get() const { return fd_; }
    int release();
    void reset();
    // Closes the descriptor and returns what close(2) reports: some file
    // systems (NFS among them) report a lost write only there. The
    // descriptor is gone afterwards whatever the outcome.
    Result<void> close();
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Writes every byte, repeating short writes and EINTR.
Result<void> writeAll(int fd, std::string_view bytes);

// Reads to end of file. More than `limit` bytes fails with FileTooBig.
Result<std::string> readAll(int fd, std::size_t limit);

enum class EntryKind { File, Directory, SymLink, Other, Unknown };

// An owned open directory. Opened either for path look-up only (O_PATH) or
// for listing.
class Dir {
public:
    // The process's current directory, for look-up only.
    static Result<Dir> cwd();
    // An absolute or cwd-relative path, opened for listing.
    static Result<Dir> openAbsolute(const std::string& path);

    explicit Dir(Fd fd) : fd_(std::move(fd)) {}

    int fd() const { return fd_.get(); }

    // Opens a directory below this one; symbolic links are followed.
    Result<Dir> openDir(std::string_view path) const;
    // Opens a directory for path look-up only.
    Result<Dir> openDirPath(std::string_view path) const;
    // Creates every missing directory of `path` (mode 0777 before umask),
    // then opens it for listing. Existing directories are used unchanged.
    Result<Dir> makeOpenPath(std::string_view path) const;
    Result<void> makePath(std::string_view path) const;
    // Creates a single directory; an existing one is PathAlreadyExists.
    Result<void> makeDir(std::string_view name, mode_t mode = 0777) const;
    // Creates a single directory when it is missing and opens it for
    // listing. What stands at the last component must be a real directory:
    // a symbolic link there is not followed but gives NotDir, like a file,
    // so what is written below the result cannot land elsewhere.
    Result<Dir> makeOpenDir(std::string_view name, mode_t mode = 0777) const;

    // O_CREAT|O_EXCL: an existing entry, a dangling symbolic link included,
    // gives PathAlreadyExists and is never opened or followed.
    Result<Fd> createFileExclusive(std::string_view name, mode_t mode = 0666) const;
    Result<Fd> openFile(std::string_view name, int flags = 0) const;

    Result<struct stat> statAt(std::string_view path, bool follow = true) const;
    Result<std::string> readFile(std::string_view name, std::size_t limit) const;
    // Gives `name` the content `bytes` without ever leaving it half written:
    // the bytes go to a new file beside it, which is then renamed over it. A
    // regular file that is replaced passes its permission bits on, and its
    // owner and group where the tool may give them (the group alone where
    // only that is allowed); a new one gets 0666 before the umask. A regular
    // file the user may not write is AccessDenied, as a write through it
    // would be. On failure the new file is removed again and whatever `name`
    // was stays as it was. SIGTERM, SIGHUP and SIGINT are held back while
    // the new file exists, so that a stop never leaves it behind; one that
    // came meanwhile takes effect as soon as the file is renamed or removed.
    Result<void> replaceFile(std::string_view name, std::string_view bytes) const;

    // The absolute path of an entry below this directory, symbolic links
    // resolved. "." names this directory itself. An entry that has been
    // removed, or whose path now names something else, is FileNotFound.
    // Needs no /proc; the process steps into this directory for a moment, so
    // it is not for a program with threads.
    Result<std::string> realpath(std::string_view name = ".") const;

    Result<void> rename(std::string_view from, std::string_view to) const;
    Result<void> rename(std::string_view from, const Dir& toDir, std::string_view to) const;
    // Removes an entry and, for a directory, everything below it. Symbolic
    // links are removed, never followed. A missing entry is success.
    Result<void> deleteTree(std::string_view name) const;
    Result<void> deleteFile(std::string_view name) const;

private:
    Fd fd_;
};

// Reads a directory one entry at a time (without "." and ".."), in the
// order the system yields them, with the kind the listing reports. It holds
// one small buffer of entries, not the whole listing, so a walk of a large
// tree needs memory for its depth only. It reads through the
// directory's own descriptor from the start (a descriptor opened for look-up
// only is duplicated first); the Dir, or at least its descriptor, must
// outlive the reader.
class DirReader {
public:
    static Result<DirReader> open(const Dir& dir);

    struct Entry {
        std::string_view name;  // valid until the next call to next() or park()
        EntryKind kind;
    };
    // The next entry, or nothing at the end of the directory.
    Result<std::optional<Entry>> next();

    // Keeps only the entries read from the system but not yet returned, in
    // storage of their own size, and gives up the read buffer. A walk parks
    // the reader of each directory it descends from, so the levels it holds
    // open cost what is left of their listings, usually nothing, rather than
    // a buffer each. The next read from the system takes a full buffer again.
    void park();

private:
    DirReader(int fd, Fd owned);
    int fd_;
    Fd owned_;
    std::unique_ptr<char[]> buf_;
    std::size_t cap_ = 0;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
};

// Copies a regular file's content and permission bits from one directory to
// another. A symbolic link at the source is followed to its target. A source
// that is a directory gives IsDir, any other kind of file (a FIFO, a device)
// NotSupported: none of them is opened for reading. The copy is always a new
// file: an entry at the destination's name (a file, a hard link, a symbolic
// link, whatever it leads to) is removed first and never written through; a
// directory there gives IsDir. A destination that is the source's own entry,
// however it is reached, is replaced by a copy of the same bytes and bits.
Result<void> copyFile(const Dir& fromDir, std::string_view from, const Dir& toDir, std::string_view to);

// The absolute path, symbolic links resolved, of the tool's current working
// directory: where update, routes and the development server run their
// children.
Result<std::string> workingDirectoryPath();

// The C string form of a string_view (the *at calls need NUL-terminated
// names).
std::string cstr(std::string_view s);

// Removes spaces, tabs, line feeds, carriage returns, vertical tabs and form
// feeds from both ends.
std::string_view strip(std::string_view s);

}  // namespace util
