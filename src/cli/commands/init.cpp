#include "cli/commands/init.hpp"

namespace commands::init {

Result<void> run(const Options&, const util::Writer&, std::span<const std::string>, cli::OtherOptions) {
    util::print("pelmox init: not built yet\n");
    return util::fail(Error::PelmoxCommandError);
}

}  // namespace commands::init
