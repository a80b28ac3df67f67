#include "cli/commands/generate.hpp"

namespace commands::generate {

Result<void> run(const util::Writer&, std::span<const std::string>, cli::OtherOptions) {
    util::print("pelmox generate: not built yet\n");
    return util::fail(Error::PelmoxCommandError);
}

}  // namespace commands::generate
