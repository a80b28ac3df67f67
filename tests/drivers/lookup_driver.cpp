// Runs the newest-revision lookup, `init` or `update` with the lookup sent
// to a given address instead of the built-in one:
//
//   pelmox_lookup_driver --url URL --prefix PREFIX [--ca FILE] lookup
//   pelmox_lookup_driver --url URL --prefix PREFIX [--ca FILE] init [ARGS...]
//   pelmox_lookup_driver --url URL --prefix PREFIX [--ca FILE] update [ARGS...]
//
// `lookup` prints the archive address and a line feed on standard output.
// The verbs take the tool's own command line after the verb and end like
// the tool. Without --ca the system's trusted roots are used.
#include <string>
#include <string_view>
#include <vector>

#include "args/args.hpp"
#include "cli/cli.hpp"
#include "cli/commands/init.hpp"
#include "cli/commands/update.hpp"
#include "cli/util/fs.hpp"
#include "cli/util/github.hpp"

namespace {

Result<void> drive(const util::LookupTarget& target, std::span<const std::string_view> words) {
    if (words.empty()) return util::fail(Error::InvalidArguments);
    if (words[0] == "lookup") {
        auto url = util::githubUrl(target);
        if (!url) return util::fail(url.error());
        return util::writeAll(1, *url + "\n");
    }
    auto parsed = args::parseInternal(words, util::Writer(2));
    if (!parsed) return util::fail(parsed.error());
    if (!parsed->verb) return util::fail(Error::InvalidArguments);
    const util::Writer writer(2);
    const cli::OtherOptions other{parsed->options.help};
    switch (parsed->verb->tag) {
        case cli::VerbTag::init:
            return commands::init::run(std::get<commands::init::Options>(parsed->verb->payload), writer,
                                       parsed->positionals, other, target);
        case cli::VerbTag::update:
            return commands::update::run(writer, parsed->positionals, other, target);
        default:
            return util::fail(Error::InvalidArguments);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // As the tool does, so that writes fail here as they do there.
    cli::installWriteFailureHandlers();

    util::LookupTarget target;
    int i = 1;
    for (; i + 1 < argc; i += 2) {
        const std::string_view flag = argv[i];
        if (flag == "--url") target.branch_url = argv[i + 1];
        else if (flag == "--prefix") target.archive_prefix = argv[i + 1];
        else if (flag == "--ca") target.ca_file = argv[i + 1];
        else break;
    }
    std::vector<std::string_view> words(argv + i, argv + argc);
    return cli::exitStatus(drive(target, words));
}
