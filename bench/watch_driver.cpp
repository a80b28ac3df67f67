// Runs one of the tool's tree walks once, for the watch benchmark.
//
//   watch_driver total ROOT          the source total below ROOT/src
//   watch_driver sum ROOT            the same, printed in decimal
//   watch_driver copy ROOT NAME DEST the bundle's copy of ROOT/NAME into DEST
//                                    (an absolute path)
//   watch_driver peak ROOT N         N source totals, then the peak resident
//                                    memory in KiB on standard output
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "cli/commands/bundle.hpp"
#include "cli/commands/server.hpp"

namespace {

int usage() {
    std::fputs("usage: watch_driver total ROOT | sum ROOT | copy ROOT NAME DEST | peak ROOT N\n", stderr);
    return 2;
}

int report(Error e) {
    std::fprintf(stderr, "watch_driver: %s\n", std::string(util::errorName(e)).c_str());
    return 1;
}

std::string decimal(commands::server::Mtime v) {
    const bool negative = v < 0;
    std::string digits;
    do {
        const int d = static_cast<int>(v % 10);
        digits.insert(digits.begin(), static_cast<char>('0' + (negative ? -d : d)));
        v /= 10;
    } while (v != 0);
    return negative ? "-" + digits : digits;
}

long peakKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string_view mode = argv[1];
    auto root = util::Dir::openAbsolute(argv[2]);
    if (!root) return report(root.error());
    if (mode == "total" && argc == 3) {
        auto total = commands::server::totalMtime(*root);
        return total ? 0 : report(total.error());
    }
    if (mode == "sum" && argc == 3) {
        auto total = commands::server::totalMtime(*root);
        if (!total) return report(total.error());
        std::printf("%s\n", decimal(*total).c_str());
        return 0;
    }
    if (mode == "copy" && argc == 5) {
        // The copy fills a directory named in an open parent, as the bundle
        // names public below its own directory.
        const std::string dest = argv[4];
        const auto slash = dest.rfind('/');
        if (slash == std::string::npos) return usage();
        auto parent = util::Dir::openAbsolute(slash == 0 ? "/" : dest.substr(0, slash));
        if (!parent) return report(parent.error());
        auto copied = commands::bundle::copyTree(*root, argv[3], *parent, dest.substr(slash + 1));
        return copied ? 0 : report(copied.error());
    }
    if (mode == "peak" && argc == 4) {
        const long n = std::strtol(argv[3], nullptr, 10);
        for (long i = 0; i < n; ++i) {
            auto total = commands::server::totalMtime(*root);
            if (!total) return report(total.error());
        }
        std::printf("%ld\n", peakKiB());
        return 0;
    }
    return usage();
}
