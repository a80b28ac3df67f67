#include "cli/commands/init.hpp"

#include <array>

#include "args/args.hpp"
#include "cli/util/fs.hpp"
#include "cli/util/process.hpp"
#include "cli/util/source_files.hpp"
#include "cli/util/stop_signals.hpp"

namespace commands::init {

namespace {

constexpr std::string_view completion_text =
    "\nSetup complete! \u2708\uFE0F \U0001F98E\n\n"
    "Launch your new application:\n\n"
    "    $ cd {}\n\n"
    "    $ zig build run\n\n"
    "And then browse to http://localhost:8080/\n\n";

// Template entries and where they go in the new project.
struct TemplateFile {
    std::string_view name;
    // Relative to the install directory. run() also compares this text to decide which file gets a
    // replacement, so a changed path must be changed there too.
    std::string_view written_path;
};

// The demo's "init" view is installed as "root", which is why run() also rewrites "init/" to
// "root/" inside index.vesk.
constexpr std::array<TemplateFile, 11> template_files{{
    {"demo/build.zig", "build.zig"},
    {"demo/src/main.zig", "src/main.zig"},
    {"demo/src/app/middleware/DemoMiddleware.zig", "src/app/middleware/DemoMiddleware.zig"},
    {"demo/src/app/views/init.zig", "src/app/views/root.zig"},
    {"demo/src/app/views/init/index.vesk", "src/app/views/root/index.vesk"},
    {"demo/src/app/views/init/_content.vesk", "src/app/views/root/_content.vesk"},
    {"demo/public/pelmox.png", "public/pelmox.png"},
    {"demo/public/vesk.png", "public/vesk.png"},
    {"demo/public/favicon.ico", "public/favicon.ico"},
    {"demo/public/styles.css", "public/styles.css"},
    {".gitignore", ".gitignore"},
}};

// The last component of a path, trailing slashes ignored.
std::string_view lastComponent(std::string_view path) {
    while (!path.empty() && path.ends_with('/')) path.remove_suffix(1);
    // "/srv/iguanas/" gives "iguanas" and a path without a slash is returned whole, while "/" has
    // shrunk to nothing and gives an empty view. The result points into the caller's text, which
    // must outlive it.
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// `base` and `sub` with exactly one "/" at the seam; an empty `sub` gives
// `base` itself.
std::string joinPath(std::string_view base, std::string_view sub) {
    if (sub.empty()) return std::string(base);
    const bool base_slash = base.ends_with('/');
    const bool sub_slash = sub.starts_with('/');
    std::string out(base);
    // "/srv/" and "/zoo" lose one slash, "/srv" and "zoo" gain one, and in the mixed cases the
    // single slash is already there.
    if (base_slash && sub_slash) {
        out.append(sub.substr(1));
    } else if (!base_slash && !sub_slash) {
        out.push_back('/');
        out.append(sub);
    } else {
        out.append(sub);
    }
    return out;
}

// A typed answer may hold a NUL byte (a command-line word cannot). Every
// system call would read the path only up to it, and the project would land
// in a directory the user never named.
Result<void> checkPathText(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return util::fail(Error::BadPathName);
    return {};
}

// Where the project goes and what it is called.
struct Destination {
    util::Dir dir;
    // May still be empty, "." or ".." when it was cut from a path argument; run() then replaces it
    // with the real directory's name.
    std::string project_name;
};

// A path argument skips both questions. Otherwise the answer to the first shapes the default
// offered by the second.
Result<Destination> chooseDestination(const util::Dir& cwd, std::optional<std::string_view> install_path) {
    if (install_path) {
        auto dir = cwd.makeOpenPath(*install_path);
        if (!dir) return util::fail(dir.error());
        return Destination{std::move(*dir), std::string(lastComponent(*install_path))};
    }
    auto cwd_path = cwd.realpath();
    if (!cwd_path) return util::fail(cwd_path.error());
    // This view points into cwd_path, which therefore has to stay alive and unchanged through both
    // prompts.
    const std::string_view default_name = lastComponent(*cwd_path);
    auto project_name = promptInput("Project name", {default_name});
    if (!project_name) return util::fail(project_name.error());
    // Keeping the default name proposes the current directory itself, and another name proposes a
    // subdirectory. In /srv/zoo, accepting "zoo" offers /srv/zoo, while answering "iguanas" offers
    // /srv/zoo/iguanas.
    const std::string_view sub_path = *project_name == default_name ? std::string_view() : *project_name;
    const std::string default_install_path = joinPath(*cwd_path, sub_path);
    auto typed_path = promptInput("Install path", {default_install_path});
    if (!typed_path) return util::fail(typed_path.error());
    if (auto checked = checkPathText(*typed_path); !checked) return util::fail(checked.error());
    auto dir = cwd.makeOpenPath(*typed_path);
    if (!dir) return util::fail(dir.error());
    return Destination{std::move(*dir), std::move(*project_name)};
}

}  // namespace

Result<std::string> promptInput(std::string_view prompt, PromptOptions options) {
    for (;;) {
        if (options.default_value) {
            util::print("{} [default: \"{}\"]: ", prompt, *options.default_value);
        } else {
            util::print("{}: ", prompt);
        }
        std::string line;
        std::size_t read = 0;
        bool ended = false;
        for (;;) {
            // The limit is tested before the next read. A line of 1023 bytes plus its line feed
            // passes, because the line feed leaves the loop first; 1024 bytes without one fail.
            if (read == max_answer_bytes) return util::fail(Error::StreamTooLong);
            auto byte = util::readStdinByte();
            if (!byte) return util::fail(byte.error());
            // An empty optional marks the end of input. Text read before it still counts as an
            // answer, even without a line feed.
            if (!*byte) {
                ended = true;
                break;
            }
            ++read;
            if (**byte == '\n') break;
            line.push_back(**byte);
        }
        const std::string_view answer = util::strip(line);
        if (!answer.empty()) return std::string(answer);
        // This stands before the end-of-input test, so closed input accepts the default and fails
        // only where there is none.
        if (options.default_value) return std::string(util::strip(*options.default_value));
        // Nothing more will come: asking again would only repeat the prompt.
        if (ended) return util::fail(Error::EndOfStream);
    }
}

Result<void> run(const Options& options, const util::Writer& writer, std::span<const std::string> positionals,
                 cli::OtherOptions other_options) {
    return run(options, writer, positionals, other_options, util::githubTarget());
}

Result<void> run(const Options&, const util::Writer& writer, std::span<const std::string> positionals,
                 cli::OtherOptions other_options, const util::LookupTarget& target) {
    std::optional<std::string_view> install_path;
    if (!positionals.empty()) install_path = positionals[0];
    if (positionals.size() > 1) {
        util::print("Unexpected positional argument: {}\n", positionals[1]);
        return util::fail(Error::PelmoxCommandError);
    }

    auto archive_url = util::githubUrl(target);
    if (!archive_url) return util::fail(archive_url.error());

    if (other_options.help) return args::printHelp(optionsSpec(), "pelmox init", writer);

    auto cwd = util::Dir::cwd();
    if (!cwd) return util::fail(cwd.error());
    auto destination = chooseDestination(*cwd, install_path);
    if (!destination) return util::fail(destination.error());
    const util::Dir& install_dir = destination->dir;

    auto install_real_path = install_dir.realpath();
    if (!install_real_path) return util::fail(install_real_path.error());

    // "." or ".." as typed would name the executable after a path step;
    // the directory's own name is what the user meant.
    std::string& project_name = destination->project_name;
    if (install_path && (project_name.empty() || project_name == "." || project_name == "..")) {
        project_name = std::string(lastComponent(*install_real_path));
    }

    if (auto r = writer.write(util::format("Creating new project in {}\n\n", *install_real_path)); !r) return r;

    // From the first file on, a stop lets the file being written finish or
    // vanish whole, and stops the fetch with everything it started.
    return util::runStoppable([&]() -> Result<void> {
        for (const TemplateFile& file : template_files) {
            if (auto stopped = util::checkStop(); !stopped) return stopped;
            std::optional<Replacement> replacement;
            if (file.written_path == "build.zig") replacement = Replacement{"pelmox-demo", project_name};
            if (file.written_path == "src/app/views/root/index.vesk") replacement = Replacement{"init/", "root/"};
            if (auto r = copySourceFile(install_dir, file.name, file.written_path, replacement); !r) return r;
        }

        const std::array<std::string, 4> fetch{"zig", "fetch", "--save", *archive_url};
        if (auto r = util::runCommand(*install_real_path, fetch); !r) return r;
        if (auto committed = util::commitUnlessStopped(); !committed) return committed;

        util::print(completion_text, *install_real_path);
        return {};
    });
}

}  // namespace commands::init
