// A scratch directory tree for tests that touch the file system, removed
// with everything below it when the test ends.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "capture.hpp"

namespace testing_tree {

class TempTree : public testing_support::TempDir {
public:
    std::filesystem::path file(const std::string& rel, const std::string& content = "", mode_t mode = 0644) const {
        const auto p = path() / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        ::chmod(p.c_str(), mode);
        return p;
    }
    std::filesystem::path dir(const std::string& rel) const {
        const auto p = path() / rel;
        std::filesystem::create_directories(p);
        return p;
    }
    void link(const std::string& target, const std::string& rel) const {
        const auto p = path() / rel;
        std::filesystem::create_directories(p.parent_path());
        std::filesystem::create_symlink(target, p);
    }
    // Sets a file's modification time, in whole seconds plus nanoseconds.
    void setMtime(const std::string& rel, long sec, long nsec) const {
        const timespec times[2] = {{sec, nsec}, {sec, nsec}};
        ::utimensat(AT_FDCWD, (path() / rel).c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
};

}  // namespace testing_tree
