// `pelmox generate mailer <name>`: src/app/mailers/<name>.zig, then the two
// templates in src/app/mailers/<name>/. A template that exists is reported
// and skipped; only the source file's existence ends the command.
#include "cli/commands/generate/mailer.hpp"

#include <optional>

#include "cli/commands/generate/files.hpp"
#include "cli/util/console.hpp"

namespace commands::generate::mailer {

const std::string_view help_text =
    "Generate a new Mailer. Mailers provide an interface for sending emails from a Pelmox application.\n"
    "\n"
    "Example:\n"
    "\n"
    "  pelmox generate mailer iguana\n";

// Written out as it stands, so the `{?s}` is left for Zig's own formatter when the generated
// mailer runs.
const std::string_view mailer_content = R"zig(const std = @import("std");
const pelmox = @import("pelmox");

// The `deliver` function is invoked every time this mailer is used to send an email.
// Use this function to set default mail params (e.g. a default `from` address or
// `subject`) before the mail is delivered.
//
// A mailer can provide two Vesk templates for rendering email content:
// * `src/app/mailers/<mailer-name>/html.vesk
// * `src/app/mailers/<mailer-name>/text.vesk
//
// Arguments:
// * allocator: Arena allocator for use during the mail delivery process.
// * mail:      Mail parameters (from, to, subject, etc.). Inspect or override any values
//              assigned when the mail was created.
// * data:      Provides `data.string()` etc. for generating Pelmox Values.
// * params:    Template data for `text.vesk` and `html.vesk`. Inherits all response data
//              assigned in a view function and can be modified for email-specific content.
// * env:       Provides the following fields:
//              - logger:      Logger attached to the same stream as the Pelmox server.
//              - environment: Enum of `{ production, development }`.
pub fn deliver(
    allocator: std.mem.Allocator,
    mail: *pelmox.mail.MailParams,
    data: *pelmox.data.Data,
    params: *pelmox.data.Value,
    env: pelmox.jobs.JobEnv,
) !void {
    _ = allocator;
    _ = data;
    _ = params;
    try env.logger.INFO("Delivering email with subject: '{?s}'", .{mail.get(.subject)});
}
)zig";

const std::string_view html_template = "<div>HTML content goes here</div>\n";
const std::string_view text_template = "Text content goes here\n";

namespace {

// One template: created (and held open, unwritten) or found existing. One
// still unwritten when the run fails is removed again (NewFile).
struct Template {
    // The three views point at string literals or at the constants above, which live as long as
    // the program, so a Template owns nothing but its file.
    std::string_view name;
    std::string_view text;
    std::string_view skip_message;  // "{}": the template directory, relative
    // Empty means the entry was already there; the writing loop in run takes that as its sign to
    // skip the template.
    std::optional<NewFile> file;
};

}  // namespace

// Works in two stages: the source file is created and finished on its own, then the two templates
// are created together and filled afterwards. A failure in the second stage leaves the finished
// source file in place.
Result<void> run(const util::Dir& cwd, std::span<const std::string> args, bool help) {
    if (help || args.size() != 1) return answerWithHelp(help_text, help);
    const std::string& mailer_name = args[0];

    const std::string source_dir_path = joinPath({"src", "app", "mailers"});
    const std::string source_name = mailer_name + ".zig";
    // Comes before any template work, so running the command again for the same name stops here
    // and neither creates the template directory nor fills in a missing template.
    auto source_path = generateFile(cwd, source_dir_path, source_name, mailer_content, "Mailer already exists: {}\n");
    if (!source_path) return util::fail(source_path.error());
    util::print("Generated mailer: {}\n", *source_path);

    const std::string template_dir_path = joinPath({"src", "app", "mailers", mailer_name});
    // Has to be declared before `templates`: each NewFile keeps a pointer to this directory and
    // uses it when it is destroyed unfinished, and locals are destroyed in reverse order.
    auto template_dir = cwd.makeOpenPath(template_dir_path);
    if (!template_dir) return util::fail(template_dir.error());

    // Both are created before either is written, so a skip message for
    // text.vesk precedes the line of a new html.vesk.
    Template templates[] = {
        {"html.vesk", html_template, "Template already exists: `{}/html.vesk` - skipping.\n", std::nullopt},
        {"text.vesk", text_template, "Template already exists: `{}/text.vesk` - skipping.\n", std::nullopt},
    };
    for (Template& t : templates) {
        auto file = createExclusive(*template_dir, t.name);
        // If text.vesk fails here after html.vesk was created, leaving the function destroys the
        // array, and the still empty html.vesk is removed with it.
        if (!file) return util::fail(file.error());
        // `*file` is the optional inside the Result, empty for an existing entry; `**file` is the
        // NewFile itself. Moving it hands over the duty to remove the file, and the moved-from
        // object does nothing when destroyed.
        if (*file)
            t.file = std::move(**file);
        else
            util::print(t.skip_message, template_dir_path);
    }
    for (Template& t : templates) {
        if (!t.file) continue;
        // The file passes to fillAndResolve, which keeps it on success and removes it on a failed
        // write or close. `t.file` still holds a value afterwards, but a moved-from one that no
        // longer refers to a directory. If html.vesk fails, the untouched text.vesk is removed
        // too; if text.vesk fails, a finished html.vesk stays.
        auto path = fillAndResolve(*template_dir, t.name, std::move(*t.file), t.text);
        if (!path) return util::fail(path.error());
        util::print("Generated mailer template: {}\n", *path);
    }
    return {};
}

}  // namespace commands::generate::mailer
