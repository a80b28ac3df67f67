#include "cli/commands/bundle.hpp"

namespace commands::bundle {

Result<void> run(const Options&, const util::Writer&, cli::OtherOptions) {
    util::print("pelmox bundle: not built yet\n");
    return util::fail(Error::PelmoxCommandError);
}

}  // namespace commands::bundle
