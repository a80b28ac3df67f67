#include "cli/commands/update.hpp"

namespace commands::update {

Result<void> run(const util::Writer&, std::span<const std::string>, cli::OtherOptions) {
    util::print("pelmox update: not built yet\n");
    return util::fail(Error::PelmoxCommandError);
}

}  // namespace commands::update
