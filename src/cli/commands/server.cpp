#include "cli/commands/server.hpp"

namespace commands::server {

Result<void> run(const Options&, const util::Writer&, std::span<const std::string>, cli::OtherOptions) {
    util::print("pelmox server: not built yet\n");
    return util::fail(Error::PelmoxCommandError);
}

}  // namespace commands::server
