#include "cli/util/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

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

Result<Fd> Dir::createFileTruncate(std::string_view name, mode_t mode) const {
    return openAt(fd_.get(), name, O_WRONLY | O_CREAT | O_TRUNC, mode);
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

Result<void> Dir::writeFile(std::string_view name, std::string_view bytes) const {
    auto fd = createFileTruncate(name);
    if (!fd) return fail(fd.error());
    return writeAll(fd->get(), bytes);
}

Result<std::string> Dir::realpath(std::string_view name) const {
    Fd target;
    int fd = fd_.get();
    if (name != ".") {
        auto opened = openAt(fd_.get(), name, O_PATH);
        if (!opened) return fail(opened.error());
        target = std::move(*opened);
        fd = target.get();
    }
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    if (n < 0) return failErrno();
    if (static_cast<std::size_t>(n) >= sizeof buf) return fail(Error::NameTooLong);
    std::string path(buf, static_cast<std::size_t>(n));
    // The link of an entry that has been removed reads "<path> (deleted)";
    // that text, or a path now naming something else, must not be handed on
    // as the entry's location.
    struct stat byPath{}, byFd{};
    if (::fstat(fd, &byFd) != 0) return failErrno();
    if (::stat(path.c_str(), &byPath) != 0 || byPath.st_dev != byFd.st_dev || byPath.st_ino != byFd.st_ino) {
        return fail(Error::FileNotFound);
    }
    return path;
}

Result<std::string> workingDirectoryPath() {
    auto cwd = Dir::cwd();
    if (!cwd) return fail(cwd.error());
    return cwd->realpath();
}

Result<std::vector<DirEntry>> Dir::list() const {
    auto reader = DirReader::open(*this);
    if (!reader) return fail(reader.error());
    std::vector<DirEntry> entries;
    for (;;) {
        auto entry = reader->next();
        if (!entry) return fail(entry.error());
        if (!*entry) return entries;
        entries.push_back({std::string((*entry)->name), (*entry)->kind});
    }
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
    auto sub = openAt(fd_.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!sub) return fail(sub.error());
    Dir child(std::move(*sub));
    auto entries = child.list();
    if (!entries) return fail(entries.error());
    for (const auto& e : *entries) {
        if (auto r = child.deleteTree(e.name); !r) return r;
    }
    if (::unlinkat(fd_.get(), p.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return failErrno();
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

constexpr std::size_t dir_buffer_bytes = 32 * 1024;

}  // namespace

DirReader::DirReader(int fd, Fd owned)
    : fd_(fd), owned_(std::move(owned)), buf_(std::make_unique<char[]>(dir_buffer_bytes)) {}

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
            const long n = ::syscall(SYS_getdents64, fd_, buf_.get(), dir_buffer_bytes);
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
    // Truncating at the open would empty the source when both names lead to
    // one file; the target is emptied only once it is known to be another,
    // and only when it has content (a truncate of a file just created is a
    // file-system transaction per file for nothing).
    auto dst = openAt(toDir.fd(), to, O_WRONLY | O_CREAT | O_NOFOLLOW, mode);
    if (!dst) return fail(dst.error());
    struct stat dst_st{};
    if (::fstat(dst->get(), &dst_st) != 0) return failErrno();
    if (dst_st.st_dev == st.st_dev && dst_st.st_ino == st.st_ino) return fail(Error::SameFile);
    if (dst_st.st_size != 0 && ::ftruncate(dst->get(), 0) != 0) return failErrno();
    // The creation mode passed the umask and an existing file kept its own;
    // a file that has the mode already is spared the inode update.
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
    if (!fallback) return {};
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(src->get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failErrno();
        }
        if (n == 0) return {};
        if (auto w = writeAll(dst->get(), std::string_view(buf, static_cast<std::size_t>(n))); !w) return w;
    }
}

}  // namespace util
