// The deployment bundle: a release build staged in .bundle, packed with the
// application's static files and Markdown views into bundle.tar.gz.
#include "cli/commands/bundle.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "args/args.hpp"
#include "cli/util/process.hpp"
#include "cli/util/project.hpp"
#include "cli/util/stop_signals.hpp"
#include "cli/util/walk.hpp"

namespace commands::bundle {

namespace {

constexpr std::string_view staging_name = ".bundle";
constexpr std::string_view views_path = "src/app/views";
constexpr std::string_view archive_name = "bundle.tar.gz";

// The staging directory is the build's install prefix, so the build may have
// left anything in it, links included. What the bundle writes lies below a
// directory of the tool's own, made afresh once the build has ended:
//
//   .bundle/.pelmox-pack/                 made afresh
//   .bundle/.pelmox-pack/tree/            tar's working directory
//   .bundle/.pelmox-pack/tree/NAME/       the bundle directory
//   .bundle/.pelmox-pack/bundle.tar.gz    where tar writes ../bundle.tar.gz
//
// So tar's command line and the archive's member names are those of a tar
// run beside the bundle directory, while the archive it writes stays in the
// staging area until tar has exited 0.
constexpr std::string_view pack_name = ".pelmox-pack";
constexpr std::string_view tree_name = "tree";

// What `default` stands for: the target this tool itself was built for.
#if defined(__x86_64__)
constexpr std::string_view native_arch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view native_arch = "aarch64";
#elif defined(__i386__)
constexpr std::string_view native_arch = "x86";
#else
constexpr std::string_view native_arch = "native";
#endif
#if defined(__linux__)
constexpr std::string_view native_os = "linux";
#elif defined(__APPLE__)
constexpr std::string_view native_os = "macos";
#elif defined(_WIN32)
constexpr std::string_view native_os = "windows";
#else
constexpr std::string_view native_os = "native";
#endif

std::string_view archWord(Arch arch) { return arch == Arch::default_ ? native_arch : name(arch); }
std::string_view osWord(Os os) { return os == Os::default_ ? native_os : name(os); }

// Opens `name` below `parent`, creating it (with missing levels) when it does
// not exist.
Result<util::Dir> openOrCreate(const util::Dir& parent, std::string_view name) {
    auto dir = parent.openDir(name);
    if (dir || dir.error() != Error::FileNotFound) return dir;
    if (auto made = parent.makePath(name); !made) return util::fail(made.error());
    return parent.openDir(name);
}

// Makes the directory `name` below `parent` afresh and opens it: whatever
// stands there is removed first (a link itself, never what it leads to), the
// directory is made, and the open does not follow a link. So it is the
// directory just made, and nothing left there before leads anything written
// below it elsewhere.
Result<util::Dir> makeFresh(const util::Dir& parent, std::string_view name, mode_t mode = 0777) {
    if (auto removed = parent.deleteTree(name); !removed) return util::fail(removed.error());
    if (auto made = parent.makeDir(name, mode); !made) return util::fail(made.error());
    return parent.makeOpenDir(name, mode);
}

std::string_view baseName(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The name of the archive's top directory: the executable's base name,
// without a trailing ".exe" (compared exactly). A name that leaves nothing,
// or names the directory it would stand in or the one above (".exe",
// "..exe", "...exe"), is BadPathName: the bundle directory must be a directory
// of its own in tar's working directory.
Result<std::string_view> bundleName(std::string_view exe_path) {
    std::string_view name = baseName(exe_path);
    if (name.ends_with(".exe")) name.remove_suffix(4);
    if (name.empty() || name == "." || name == "..") return util::fail(Error::BadPathName);
    return name;
}

std::string_view extension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot);
}

// Copies the file at `path` below `from` to the same path below `to`,
// making the missing directories on the way; a directory that cannot be made
// shows as the failure of what follows. Each level is opened by its name in
// the one above, on both sides, so a path longer than the system resolves in
// one call copies too.
Result<void> copyAlong(const util::Dir& from, const util::Dir& to, std::string_view path) {
    std::optional<util::Dir> source;
    std::optional<util::Dir> dest;
    std::size_t start = 0;
    for (std::size_t slash; (slash = path.find('/', start)) != std::string_view::npos; start = slash + 1) {
        const std::string_view part = path.substr(start, slash - start);
        auto next_source = (source ? *source : from).openDir(part);
        if (!next_source) return util::fail(next_source.error());
        const util::Dir& here = dest ? *dest : to;
        // Never through a link: one left in the staging directory could lead
        // the copy onto a file of the project.
        auto next_dest = here.makeOpenDir(part);
        if (!next_dest) return util::fail(next_dest.error());
        source = std::move(*next_source);
        dest = std::move(*next_dest);
    }
    const std::string_view name = path.substr(start);
    return util::copyFile(source ? *source : from, name, dest ? *dest : to, name);
}

// Runs the clean-up of the staging directory on every return: close it,
// remove it with everything below it (failures are not reported), and let
// the caller close the root afterwards. After keep(), it is only closed.
class Staging {
public:
    Staging(const util::Dir& root, util::Dir dir) : root_(root), dir_(std::move(dir)) {}
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;
    ~Staging() {
        dir_.reset();
        if (!kept_) (void)root_.deleteTree(staging_name);
    }
    const util::Dir& dir() const { return *dir_; }
    void keep() { kept_ = true; }

private:
    const util::Dir& root_;
    std::optional<util::Dir> dir_;
    bool kept_ = false;
};

// Decides how the copies treat each entry of the trees they walk.
//
// A symbolic link to a directory is taken in as the tree it leads to, as if
// that tree stood at the link's place, when the link's real path lies inside
// the project and the walk is not already inside that directory; any other
// link to a directory is left out, without a message. So a bundle never
// takes in a directory from outside the project, and a link that points back
// up the tree cannot make the walk endless. The staging directory and
// everything below it, where the copies are being written, are never walked,
// however they are reached. A link to anything else is followed by the file
// copy like a file. A top that is the staging directory or lies in it, as a
// `public` that is a link to .bundle, is left out whole.
class TreePolicy {
public:
    enum class Treat { Enter, Take, Skip };

    static Result<TreePolicy> make(const util::Dir& root, const util::Dir& top) {
        auto root_path = root.realpath();
        if (!root_path) return util::fail(root_path.error());
        auto top_st = top.statAt(".");
        if (!top_st) return util::fail(top_st.error());
        TreePolicy policy(std::move(*root_path));
        if (auto staging = root.statAt(staging_name, false); staging && S_ISDIR(staging->st_mode)) {
            policy.staging_ = identity(*staging);
            policy.staging_path_ = policy.root_path_ + "/" + std::string(staging_name);
            auto top_path = top.realpath();
            if (!top_path) return util::fail(top_path.error());
            policy.top_left_out_ = policy.inStaging(*top_path);
        }
        policy.chain_.push_back(identity(*top_st));
        return policy;
    }

    // Whether the walk's top is to be left out with everything below it.
    bool topLeftOut() const { return top_left_out_; }

    Result<Treat> classify(const util::WalkEntry& e) {
        // The entries of the directories the walk is inside, top first.
        chain_.resize(e.depth + 1);
        if (e.kind == util::EntryKind::Directory) {
            auto st = e.dir.statAt(e.name, false);
            if (!st) return util::fail(st.error());
            return enter(identity(*st));
        }
        if (e.kind != util::EntryKind::SymLink) return Treat::Take;
        auto st = e.dir.statAt(e.name, true);
        // A dangling link is handed to the copy, which reports it.
        if (!st || !S_ISDIR(st->st_mode)) return Treat::Take;
        auto target = e.dir.realpath(e.name);
        if (!target) return util::fail(target.error());
        if (!target->starts_with(root_path_ + "/")) return Treat::Skip;
        if (inStaging(*target)) return Treat::Skip;
        const Identity id = identity(*st);
        if (std::ranges::find(chain_, id) != chain_.end()) return Treat::Skip;
        return enter(id);
    }

private:
    using Identity = std::pair<dev_t, ino_t>;
    static Identity identity(const struct stat& st) { return {st.st_dev, st.st_ino}; }

    explicit TreePolicy(std::string root_path) : root_path_(std::move(root_path)) {
        if (root_path_ == "/") root_path_.clear();
    }

    bool inStaging(const std::string& path) const {
        return staging_ && (path == staging_path_ || path.starts_with(staging_path_ + "/"));
    }

    Treat enter(Identity id) {
        if (staging_ && *staging_ == id) return Treat::Skip;
        chain_.push_back(id);
        return Treat::Enter;
    }

    std::string root_path_;
    std::optional<Identity> staging_;
    std::string staging_path_;
    bool top_left_out_ = false;
    std::vector<Identity> chain_;
};

}  // namespace

std::vector<std::string> installCommand(const Options& options) {
    std::string optimize = "-Doptimize=";
    optimize += name(options.optimize);
    std::string target_buf = "-Dtarget=";
    target_buf += archWord(options.arch);
    target_buf += "-";
    target_buf += osWord(options.os);
    return {"zig", "build", optimize, target_buf, "--prefix", std::string(staging_name), "install"};
}

Result<std::optional<std::string>> zig_build_install(const std::string& path, const Options& options) {
    const std::vector<std::string> install_argv = installCommand(options);
    auto root = util::Dir::openAbsolute(path);
    if (!root) return util::fail(root.error());
    (void)root->makePath(staging_name);
    if (auto built = util::runCommand(path, install_argv); !built) return util::fail(built.error());
    auto bin = root->openDir(".bundle/bin");
    if (!bin) return util::fail(bin.error());
    auto reader = util::DirReader::open(*bin);
    if (!reader) return util::fail(reader.error());
    // A Windows build installs its debug database beside the executable, and
    // the order of a listing is the file system's own: the executable is the
    // first name in byte order that is not a ".pdb".
    std::optional<std::string> exe;
    for (;;) {
        auto entry = reader->next();
        if (!entry) return util::fail(entry.error());
        if (!*entry) return exe;
        const std::string_view name = (*entry)->name;
        if (name.ends_with(".pdb")) continue;
        if (!exe || name < *exe) exe = std::string(name);
    }
}

Result<void> copyTree(const util::Dir& root, std::string_view name, const util::Dir& parent,
                      std::string_view destination) {
    auto source = root.openDir(name);
    if (!source) return util::fail(source.error());
    auto policy = TreePolicy::make(root, *source);
    if (!policy) return util::fail(policy.error());
    if (policy->topLeftOut()) return {};
    // Made by the copy itself and opened without following a link, so the
    // copies cannot be led out of the staging directory.
    auto dest = parent.makeOpenDir(destination, 0755);
    if (!dest) return util::fail(dest.error());

    // The destination directory of each level the walk is in, top first,
    // each opened by its name in the one above, as the walk opens the
    // source; so no look-up ever goes through more than one level. A level
    // that could not be made or opened keeps its error, which only the
    // first copy into it (or below it) reports.
    std::vector<Result<util::Dir>> dests;
    dests.push_back(std::move(dest));
    return util::walkTree(*source, [&](const util::WalkEntry& e) -> Result<util::WalkStep> {
        // A tree of many files takes a while: a stop cuts it short.
        if (auto stopped = util::checkStop(); !stopped) return util::fail(stopped.error());
        auto treat = policy->classify(e);
        if (!treat) return util::fail(treat.error());
        while (dests.size() > e.depth + 1) dests.pop_back();
        if (*treat == TreePolicy::Treat::Skip) return util::WalkStep::Next;
        const Result<util::Dir>& here = dests.back();
        if (*treat == TreePolicy::Treat::Enter) {
            if (!here) {
                dests.push_back(util::fail(here.error()));
                return util::WalkStep::Enter;
            }
            dests.push_back(here->makeOpenDir(e.name));
            return util::WalkStep::Enter;
        }
        if (!here) return util::fail(here.error());
        if (auto copied = util::copyFile(e.dir, e.name, *here, e.name); !copied) return util::fail(copied.error());
        return util::WalkStep::Next;
    });
}

Result<void> locateMarkdownFiles(const util::Dir& root, std::string_view views, std::vector<std::string>& paths) {
    auto dir = root.openDir(views);
    if (!dir) return util::fail(dir.error());
    auto policy = TreePolicy::make(root, *dir);
    if (!policy) return util::fail(policy.error());
    if (policy->topLeftOut()) return {};
    return util::walkTree(*dir, [&](const util::WalkEntry& e) -> Result<util::WalkStep> {
        if (auto stopped = util::checkStop(); !stopped) return util::fail(stopped.error());
        auto treat = policy->classify(e);
        if (!treat) return util::fail(treat.error());
        if (*treat == TreePolicy::Treat::Enter) return util::WalkStep::Enter;
        if (*treat == TreePolicy::Treat::Take && extension(e.name) == ".md") {
            std::string path(views);
            path += '/';
            path += e.parent;
            path += e.name;
            paths.push_back(std::move(path));
        }
        return util::WalkStep::Next;
    });
}

namespace {

// tar's command line. A name that begins with "-" follows "--", so that tar
// takes it as a name, not as an option; every other name stands alone.
std::vector<std::string> tarCommand(const std::string& bundle_name) {
    std::vector<std::string> argv{"tar", "-zcf", "../bundle.tar.gz"};
    if (bundle_name.starts_with('-')) argv.emplace_back("--");
    argv.push_back(bundle_name);
    return argv;
}

// The command without its help. Every handle and the staging clean-up are
// objects of this function, so all of them are done with when it returns.
Result<void> makeBundle(const Options& options) {
    util::printRaw("Compiling bundle...\n");

    auto root = util::detectPelmoxProjectDir();
    if (!root) return util::fail(root.error());
    auto root_path = root->realpath();
    if (!root_path) return util::fail(root_path.error());
    (void)root->deleteTree(staging_name);
    auto tmpdir = openOrCreate(*root, staging_name);
    if (!tmpdir) return util::fail(tmpdir.error());
    Staging staging(*root, std::move(*tmpdir));

    auto exe_path = zig_build_install(*root_path, options);
    if (!exe_path) return util::fail(exe_path.error());
    if (!*exe_path) {
        // The staging directory stays, with what the build installed, for
        // the user to look at.
        util::print("Unable to locate compiled executable in {}", *root_path);
        util::printFailure();
        staging.keep();
        return util::fail(Error::PelmoxCommandError);
    }

    auto name = bundleName(**exe_path);
    if (!name) return util::fail(name.error());
    const std::string bundle_name(*name);
    // Everything the bundle gets, and the archive until it is complete, is
    // written below directories made afresh here, after the build: no link
    // and no hard link the build left in the staging directory lies on the
    // way, or at the place of the archive.
    auto pack = makeFresh(staging.dir(), pack_name, 0700);
    if (!pack) return util::fail(pack.error());
    auto tree = makeFresh(*pack, tree_name);
    if (!tree) return util::fail(tree.error());
    auto bundle_dir = makeFresh(*tree, bundle_name);
    if (!bundle_dir) return util::fail(bundle_dir.error());
    if (auto moved = staging.dir().rename("bin/" + **exe_path, *bundle_dir, "server"); !moved) return moved;

    const std::vector<std::string> tar_argv = tarCommand(bundle_name);

    const bool has_public = root->openDir("public").has_value();
    const bool has_static = root->openDir("static").has_value();
    if (has_public) {
        if (auto copied = copyTree(*root, "public", *bundle_dir, "public"); !copied) return copied;
    }
    if (has_static) {
        if (auto copied = copyTree(*root, "static", *bundle_dir, "static"); !copied) return copied;
    }

    std::vector<std::string> markdown_paths;
    if (auto found = locateMarkdownFiles(*root, views_path, markdown_paths); !found) return found;
    for (const std::string& path : markdown_paths) {
        if (auto stopped = util::checkStop(); !stopped) return stopped;
        if (auto copied = copyAlong(*root, *bundle_dir, path); !copied) return copied;
    }

    auto tree_path = tree->realpath();
    if (!tree_path) return util::fail(tree_path.error());
    if (auto packed = util::runCommand(*tree_path, tar_argv); !packed) return packed;
    // A stop that came while tar ended keeps the last archive; from here on
    // the command completes.
    if (auto committed = util::commitUnlessStopped(); !committed) return committed;
    // Only an archive tar finished replaces the one at the root, and in one
    // step, so the root holds the last archive or the new one at every
    // moment, whatever ends the tool. The rename replaces a symbolic link
    // there itself, never the file it leads to; a directory there makes it
    // fail, and the root stays as it was.
    if (auto placed = pack->rename(archive_name, *root, archive_name); !placed) return placed;

    util::printRaw("Bundle `bundle.tar.gz` generated successfully.");
    util::printSuccess();
    return {};
}

}  // namespace

Result<void> run(const Options& options, const util::Writer& writer, cli::OtherOptions other_options) {
    if (other_options.help) return args::printHelp(optionsSpec(), "pelmox bundle", writer);
    // A stop ends the build or tar with all they started, and the staging
    // directory goes before the tool ends by the signal.
    return util::runStoppable([&] { return makeBundle(options); });
}

}  // namespace commands::bundle
