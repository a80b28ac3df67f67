// Test helpers: capture what the code under test writes to a descriptor.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace testing_support {

// An in-memory file whose contents can be read back.
class MemFile {
public:
    MemFile() : fd_(::memfd_create("capture", MFD_CLOEXEC)) {}
    ~MemFile() { ::close(fd_); }
    MemFile(const MemFile&) = delete;
    MemFile& operator=(const MemFile&) = delete;
    int fd() const { return fd_; }
    std::string contents() const {
        std::string out;
        char buf[65536];
        off_t off = 0;
        for (;;) {
            const ssize_t n = ::pread(fd_, buf, sizeof buf, off);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
            off += n;
        }
        return out;
    }

private:
    int fd_;
};

// Redirects standard error into a MemFile for its lifetime.
class StderrCapture {
public:
    StderrCapture() : saved_(::dup(2)) { ::dup2(file_.fd(), 2); }
    ~StderrCapture() { restore(); }
    std::string text() const { return file_.contents(); }
    void restore() {
        if (saved_ >= 0) {
            ::dup2(saved_, 2);
            ::close(saved_);
            saved_ = -1;
        }
    }

private:
    MemFile file_;
    int saved_;
};

// A fresh temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "pelmox-test-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Changes the working directory for its lifetime.
class ChangeDir {
public:
    explicit ChangeDir(const std::filesystem::path& to) : saved_(std::filesystem::current_path()) {
        std::filesystem::current_path(to);
    }
    ~ChangeDir() { std::filesystem::current_path(saved_); }

private:
    std::filesystem::path saved_;
};

}  // namespace testing_support
