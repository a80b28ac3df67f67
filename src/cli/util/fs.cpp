#include "cli/util/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli/util/stop_signals.hpp"

namespace util {

std::string cstr(std::string_view s) { return std::string(s); }

std::string_view strip(std::string_view s) {
    constexpr std::string_view ws = " \t\n\r\v\f";
    const auto first = s.find_first_not_of(ws);
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(ws);
    return s.substr(first, last - first + 1);
}

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

Fd::~Fd() { reset(); }

int Fd::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void Fd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Result<void> Fd::close() {
    // Not retried on EINTR: Linux has released the descriptor by then, and
    // whether the data reached the file is unknown, so it counts as failed.
    const int fd = release();
    if (fd >= 0 && ::close(fd) != 0) return failErrno();
    return {};
}

Result<void> writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return failErrno();
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<std::string> readAll(int fd, std::size_t limit) {
    std::string out;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failErrno();
        }
        if (n == 0) break;
        if (out.size() + static_cast<std::size_t>(n) > limit) return fail(Error::FileTooBig);
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

namespace {

Result<Fd> openAt(int dirfd, std::string_view path, int flags, mode_t mode = 0) {
    const std::string p = cstr(path);
    for (;;) {
        const int fd = ::openat(dirfd, p.c_str(), flags | O_CLOEXEC, mode);
        if (fd >= 0) return Fd(fd);
        if (errno == EINTR) continue;
        return failErrno();
    }
}

EntryKind kindOf(unsigned char type) {
    switch (type) {
        case DT_REG: return EntryKind::File;
        case DT_DIR: return EntryKind::Directory;
        case DT_LNK: return EntryKind::SymLink;
        case DT_UNKNOWN: return EntryKind::Unknown;
        default: return EntryKind::Other;
    }
}

}  // namespace

Result<Dir> Dir::cwd() {
    auto fd = openAt(AT_FDCWD, ".", O_PATH | O_DIRECTORY);
    if (!fd) return fail(fd.error());
    return Dir(std::move(*fd));
}

Result<Dir> Dir::openAbsolute(const std::string& path) {
    auto fd = openAt(AT_FDCWD, path, O_RDONLY | O_DIRECTORY);
    if (!fd) return fail(fd.error());
    return Dir(std::move(*fd));
}

Result<Dir> Dir::openDir(std::string_view path) const {
    auto fd = openAt(fd_.get(), path, O_RDONLY | O_DIRECTORY);
    if (!fd) return fail(fd.error());
    return Dir(std::move(*fd));
}

Result<Dir> Dir::openDirPath(std::string_view path) const {
    auto fd = openAt(fd_.get(), path, O_PATH | O_DIRECTORY);
    if (!fd) return fail(fd.error());
    return Dir(std::move(*fd));
}

Result<void> Dir::makeDir(std::string_view name, mode_t mode) const {
    const std::string p = cstr(name);
    if (::mkdirat(fd_.get(), p.c_str(), mode) != 0) return failErrno();
    return {};
}

Result<Dir> Dir::makeOpenDir(std::string_view name, mode_t mode) const {
    // Whatever stands there already is judged by the open alone.
    (void)makeDir(name, mode);
    auto fd = openAt(fd_.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!fd) return fail(fd.error());
    return Dir(std::move(*fd));
}

Result<void> Dir::makePath(std::string_view path) const {
    // Walk the components from the top; each missing one is created. A
    // component that exists as anything but a directory fails when it is
    // entered (NotDir) or created (PathAlreadyExists).
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t next = path.find('/', pos);
        if (next == std::string_view::npos) next = path.size();
        if (next > pos) {
            const std::string_view prefix = path.substr(0, next);
            const std::string p = cstr(prefix);
            if (::mkdirat(fd_.get(), p.c_str(), 0777) != 0) {
                const int err = errno;
                if (err != EEXIST) return fail(errorFromErrno(err));
                struct stat st{};
                if (::fstatat(fd_.get(), p.c_str(), &st, 0) != 0) return failErrno();
                if (!S_ISDIR(st.st_mode)) return fail(Error::NotDir);
            }
        }
        pos = next + 1;
    }
    return {};
}

Result<Dir> Dir::makeOpenPath(std::string_view path) const {
    if (auto opened = openDir(path)) return opened;
    if (auto made = makePath(path); !made) return fail(made.error());
    return openDir(path);
}

Result<Fd> Dir::createFileExclusive(std::string_view name, mode_t mode) const {
    return openAt(fd_.get(), name, O_WRONLY | O_CREAT | O_EXCL, mode);
}

Result<Fd> Dir::openFile(std::string_view name, int flags) const {
    return openAt(fd_.get(), name, flags);
}

Result<struct stat> Dir::statAt(std::string_view path, bool follow) const {
    const std::string p = cstr(path);
    struct stat st{};
    if (::fstatat(fd_.get(), p.c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return failErrno();
    return st;
}

Result<std::string> Dir::readFile(std::string_view name, std::size_t limit) const {
    auto fd = openFile(name, O_RDONLY);
    if (!fd) return fail(fd.error());
    return readAll(fd->get(), limit);
}

Result<void> Dir::replaceFile(std::string_view name, std::string_view bytes) const {
    // The new file stands in the same directory, so the rename stays on one
    // file system and replaces the old entry in one step.
    const std::size_t slash = name.rfind('/');
    const std::string parent(slash == std::string_view::npos ? std::string_view() : name.substr(0, slash + 1));
    const std::string base(slash == std::string_view::npos ? name : name.substr(slash + 1));
    std::optional<struct stat> kept;
    if (auto st = statAt(name, false); st && S_ISREG(st->st_mode)) {
        // A file the user may not write stays refused, as a write through it
        // would be: the rename would otherwise replace it all the same.
        const std::string p = cstr(name);
        if (::faccessat(fd_.get(), p.c_str(), W_OK, AT_EACCESS) != 0) return failErrno();
        kept = *st;
    }
    // A stop (^C, a SIGTERM) that came while the new file exists would end
    // the tool with that hidden file left for good: it waits until the file
    // has been renamed over `name` or removed again.
    const StopSignalsHeld held;
    // A hidden name that no entry has: one taken by another run, or left by
    // a run that was killed, is passed over, never opened.
    Fd file;
    std::string temp;
    for (int n = 0;; ++n) {
        temp = parent + "." + base + ".pelmox-new" + (n == 0 ? std::string() : std::to_string(n));
        auto created = createFileExclusive(temp, kept ? kept->st_mode & 07777 : 0666);
        if (created) {
            file = std::move(*created);
            break;
        }
        if (created.error() != Error::PathAlreadyExists || n == 99) return fail(created.error());
    }
    auto replaced = [&]() -> Result<void> {
        if (kept) {
            // The replaced file's owner and group are kept where the tool may
            // give them: both as root; otherwise the group alone where it is
            // one of the user's groups, so that kept group bits do not go to
            // the user's own group instead. What the new file got to begin
            // with is its own (a directory with the set-group-ID bit gives
            // its group). The owner comes first: a change of owner clears the
            // set-id bits, and the mode below puts them back.
            struct stat made{};
            if (::fstat(file.get(), &made) != 0) return failErrno();
            if ((kept->st_uid != made.st_uid || kept->st_gid != made.st_gid) &&
                ::fchown(file.get(), kept->st_uid, kept->st_gid) != 0 && kept->st_gid != made.st_gid) {
                (void)::fchown(file.get(), static_cast<uid_t>(-1), kept->st_gid);
            }
            // The creation mode passed the umask; the replaced file's bits
            // are kept as they were.
            if (::fchmod(file.get(), kept->st_mode & 07777) != 0) return failErrno();
        }
        if (auto written = writeAll(file.get(), bytes); !written) return written;
        if (auto closed = file.close(); !closed) return closed;
        return rename(temp, name);
    }();
    if (!replaced) (void)deleteFile(temp);
    return replaced;
}

namespace {

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The kernel's answer for the current directory. A removed directory, or one
// outside the process's root, fails with ENOENT rather than giving a text
// that is no path.
Result<std::string> currentDirectoryPath() {
    char buf[PATH_MAX];
    if (::getcwd(buf, sizeof buf) == nullptr) {
        if (errno == ERANGE) return fail(Error::NameTooLong);
        return failErrno();
    }
    return std::string(buf);
}

// The absolute path of the directory open as `fd`, asked for by stepping
// into it and back, since only the current directory's path can be had
// without /proc. The tool runs one thread, so nothing sees the step.
Result<std::string> directoryPath(int fd) {
    auto saved = openAt(AT_FDCWD, ".", O_PATH | O_DIRECTORY);
    if (!saved) return fail(saved.error());
    struct stat target{}, here{};
    if (::fstat(fd, &target) != 0 || ::fstat(saved->get(), &here) != 0) return failErrno();
    if (sameFile(target, here)) return currentDirectoryPath();
    if (::fchdir(fd) != 0) return failErrno();
    auto path = currentDirectoryPath();
    if (::fchdir(saved->get()) != 0) return failErrno();
    return path;
}

}  // namespace

Result<std::string> Dir::realpath(std::string_view name) const {
    Fd target;
    int fd = fd_.get();
    if (name != ".") {
        auto opened = openAt(fd_.get(), name, O_PATH);
        if (!opened) return fail(opened.error());
        target = std::move(*opened);
        fd = target.get();
    }
    auto dir_path = directoryPath(fd_.get());
    if (!dir_path) return fail(dir_path.error());
    std::string path = std::move(*dir_path);
    if (name != ".") {
        // realpath(3) resolves the text one component at a time with
        // readlink; the directory's part of it has no links left.
        const std::string text = name.starts_with('/') ? std::string(name) : path + "/" + std::string(name);
        char buf[PATH_MAX];
        if (::realpath(text.c_str(), buf) == nullptr) return failErrno();
        path = buf;
    }
    // An entry renamed or removed meanwhile leaves a path that names
    // something else, or nothing; that must not be handed on as its place.
    struct stat byPath{}, byFd{};
    if (::fstat(fd, &byFd) != 0) return failErrno();
    if (::stat(path.c_str(), &byPath) != 0 || !sameFile(byPath, byFd)) return fail(Error::FileNotFound);
    return path;
}

Result<std::string> workingDirectoryPath() {
    auto cwd = Dir::cwd();
    if (!cwd) return fail(cwd.error());
    return cwd->realpath();
}

Result<void> Dir::rename(std::string_view from, std::string_view to) const { return rename(from, *this, to); }

Result<void> Dir::rename(std::string_view from, const Dir& toDir, std::string_view to) const {
    const std::string a = cstr(from);
    const std::string b = cstr(to);
    if (::renameat(fd_.get(), a.c_str(), toDir.fd(), b.c_str()) != 0) return failErrno();
    return {};
}

Result<void> Dir::deleteFile(std::string_view name) const {
    const std::string p = cstr(name);
    if (::unlinkat(fd_.get(), p.c_str(), 0) != 0) return failErrno();
    return {};
}

Result<void> Dir::deleteTree(std::string_view name) const {
    const std::string p = cstr(name);
    if (::unlinkat(fd_.get(), p.c_str(), 0) == 0) return {};
    const int err = errno;
    if (err == ENOENT) return {};
    if (err != EISDIR && err != EPERM) return fail(errorFromErrno(err));

    // The directories being emptied, deepest last, each with its name in
    // the one above. A loop over them rather than a call per level keeps the
    // stack flat however deep the tree; each level holds its descriptor and
    // the part of its listing not yet removed.
    struct Level {
        Dir dir;
        DirReader reader;
        std::string name;
        bool reread = false;
    };
    std::vector<Level> levels;
    auto enter = [&levels](const Dir& parent, std::string name) -> Result<void> {
        auto fd = openAt(parent.fd(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (!fd) return fail(fd.error());
        Dir dir(std::move(*fd));
        auto reader = DirReader::open(dir);
        if (!reader) return fail(reader.error());
        levels.push_back({std::move(dir), std::move(*reader), std::move(name)});
        return {};
    };
    if (auto entered = enter(*this, p); !entered) return entered;
    while (!levels.empty()) {
        Level& level = levels.back();
        auto entry = level.reader.next();
        if (!entry) return fail(entry.error());
        if (*entry) {
            std::string child = cstr((*entry)->name);
            if (::unlinkat(level.dir.fd(), child.c_str(), 0) == 0) continue;
            const int e = errno;
            if (e == ENOENT) continue;
            if (e != EISDIR && e != EPERM) return fail(errorFromErrno(e));
            level.reader.park();
            if (auto entered = enter(level.dir, std::move(child)); !entered) return entered;
            continue;
        }
        const Dir& parent = levels.size() > 1 ? levels[levels.size() - 2].dir : *this;
        if (::unlinkat(parent.fd(), level.name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) {
            levels.pop_back();
            continue;
        }
        // The directory was read while entries were removed from it; should
        // the file system have passed one over, a second reading finds it.
        if (errno != ENOTEMPTY || level.reread) return failErrno();
        auto reader = DirReader::open(level.dir);
        if (!reader) return fail(reader.error());
        level.reader = std::move(*reader);
        level.reread = true;
    }
    return {};
}

namespace {

// What getdents64 fills in; glibc declares no type for it.
struct LinuxDirent64 {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

// Room for a hundred or so entries of usual names: a directory of that size
// is read in one call, and a larger one in a few more calls, which cost
// little next to the entries themselves. It also bounds what a parked
// reader keeps.
constexpr std::size_t dir_buffer_bytes = 4 * 1024;

}  // namespace

DirReader::DirReader(int fd, Fd owned) : fd_(fd), owned_(std::move(owned)) {}

Result<DirReader> DirReader::open(const Dir& dir) {
    // Reading straight from the directory's descriptor saves the duplicate
    // and the checks of fdopendir, which count in a walk that runs every
    // second; rewinding makes a second reader start from the top again.
    if (::lseek(dir.fd(), 0, SEEK_SET) == 0) return DirReader(dir.fd(), Fd());
    auto dup = openAt(dir.fd(), ".", O_RDONLY | O_DIRECTORY);
    if (!dup) return fail(dup.error());
    const int fd = dup->get();
    return DirReader(fd, std::move(*dup));
}

Result<std::optional<DirReader::Entry>> DirReader::next() {
    for (;;) {
        if (pos_ >= end_) {
            if (cap_ < dir_buffer_bytes) {
                buf_ = std::make_unique_for_overwrite<char[]>(dir_buffer_bytes);
                cap_ = dir_buffer_bytes;
            }
            const long n = ::syscall(SYS_getdents64, fd_, buf_.get(), cap_);
            if (n < 0) {
                if (errno == EINTR) continue;
                return failErrno();
            }
            if (n == 0) return std::optional<Entry>();
            pos_ = 0;
            end_ = static_cast<std::size_t>(n);
        }
        const auto* e = reinterpret_cast<const LinuxDirent64*>(buf_.get() + pos_);
        pos_ += e->d_reclen;
        const std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        return std::optional<Entry>(Entry{n, kindOf(e->d_type)});
    }
}

void DirReader::park() {
    const std::size_t rest = end_ - pos_;
    if (rest == 0) {
        buf_.reset();
        cap_ = 0;
    } else if (rest < cap_) {
        // Records are a multiple of 8 bytes long, so the copy keeps them
        // aligned as the system wrote them.
        auto kept = std::make_unique_for_overwrite<char[]>(rest);
        std::memcpy(kept.get(), buf_.get() + pos_, rest);
        buf_ = std::move(kept);
        cap_ = rest;
    } else {
        return;
    }
    pos_ = 0;
    end_ = rest;
}

Result<void> copyFile(const Dir& fromDir, std::string_view from, const Dir& toDir, std::string_view to) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; it has
    // no effect on a regular file.
    auto src = openAt(fromDir.fd(), from, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!src) return fail(src.error());
    struct stat st{};
    if (::fstat(src->get(), &st) != 0) return failErrno();
    if (S_ISDIR(st.st_mode)) return fail(Error::IsDir);
    if (!S_ISREG(st.st_mode)) return fail(Error::NotSupported);
    const mode_t mode = st.st_mode & 07777;
    // The destination is always a file made here: an entry that stands at
    // its name is removed first, so no link left there (a hard link to
    // another file, a symbolic one) leads the copy onto a file elsewhere. A
    // name that is the source's own entry loses nothing, since the source is
    // read through the descriptor opened above. A directory there is IsDir.
    auto dst = openAt(toDir.fd(), to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (!dst && dst.error() == Error::PathAlreadyExists) {
        if (auto removed = toDir.deleteFile(to); !removed && removed.error() != Error::FileNotFound) return removed;
        dst = openAt(toDir.fd(), to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    }
    if (!dst) return fail(dst.error());
    // The creation mode passed the umask; a file that has the source's bits
    // all the same is spared the inode update.
    struct stat dst_st{};
    if (::fstat(dst->get(), &dst_st) != 0) return failErrno();
    if ((dst_st.st_mode & 07777) != mode && ::fchmod(dst->get(), mode) != 0) return failErrno();
    bool fallback = false;
    for (;;) {
        const ssize_t n = ::copy_file_range(src->get(), nullptr, dst->get(), nullptr, 1 << 30, 0);
        if (n > 0) continue;
        if (n == 0) break;
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
            fallback = true;
            break;
        }
        return failErrno();
    }
    if (!fallback) return dst->close();
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(src->get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failErrno();
        }
        if (n == 0) return dst->close();
        if (auto w = writeAll(dst->get(), std::string_view(buf, static_cast<std::size_t>(n))); !w) return w;
    }
}

}  // namespace util
