// `pelmox generate middleware <Name>`: src/app/middleware/<Name>.zig, then
// the lines to add to src/main.zig (the tool does not edit that file).
#include "cli/commands/generate/middleware.hpp"

#include "cli/commands/generate/files.hpp"
#include "cli/util/console.hpp"
#include "cli/util/names.hpp"

namespace commands::generate::middleware {

const std::string_view help_text =
    "Generate a middleware module. Module name must be in CamelCase.\n"
    "\n"
    "Example:\n"
    "\n"
    "  pelmox generate middleware IguanaBrain\n";

// Written as it stands, never formatted: its "{s}" belong to the generated
// source.
const std::string_view middleware_content = R"zig(const std = @import("std");
const pelmox = @import("pelmox");

/// Define any custom data fields you want to store here. Assigning to these fields in the `init`
/// function allows you to access them in the `beforeRequest` and `afterRequest` functions, where
/// they can also be modified.
my_custom_value: []const u8,

const Self = @This();

/// Initialize middleware.
pub fn init(request: *pelmox.http.Request) !*Self {
    var middleware = try request.allocator.create(Self);
    middleware.my_custom_value = "initial value";
    return middleware;
}

/// Invoked immediately after the request head has been processed, before relevant view function
/// is processed. This gives you access to request headers but not the request body.
pub fn beforeRequest(self: *Self, request: *pelmox.http.Request) !void {
    request.server.logger.debug("[middleware] my_custom_value: {s}", .{self.my_custom_value});
    self.my_custom_value = @tagName(request.method);
}

/// Invoked immediately after the request has finished responding. Provides full access to the
/// response as well as the request.
pub fn afterRequest(self: *Self, request: *pelmox.http.Request, response: *pelmox.http.Response) !void {
    request.server.logger.debug(
        "[middleware] my_custom_value: {s}, response status: {s}",
        .{ self.my_custom_value, @tagName(response.status_code) },
    );
}

/// Invoked after `afterRequest` is called, use this function to do any clean-up.
/// Note that `request.allocator` is an arena allocator, so any allocations are automatically
/// done before the next request starts processing.
pub fn deinit(self: *Self, request: *pelmox.http.Request) void {
    request.allocator.destroy(self);
}
)zig";

// First "{}": the new file's absolute path; second: the middleware name.
constexpr std::string_view registration_message =
    "Generated middleware: {}\n"
    "\n"
    "Edit `src/main.zig` and add the new middleware to the `pelmox_options.middleware` declaration:\n"
    "\n"
    "  pub const pelmox_options = struct {{\n"
    "      pub const middleware: []const type = &.{{\n"
    "          @import(\"app/middleware/{}.zig\"),\n"
    "      }};\n"
    "  }};\n"
    "\n"
    "Middleware are invoked in the order they appear in `pelmox_options.middleware`.\n"
    "\n";

Result<void> run(const util::Dir& cwd, std::span<const std::string> args, bool help) {
    // The order of the tests matters: args[0] is read only once the size is known to be one. A
    // name that util::isCamelCase turns down is answered like a wrong word count, with the help
    // text and PelmoxCommandError, before any directory is made.
    if (help || args.size() != 1 || !util::isCamelCase(args[0])) return answerWithHelp(help_text, help);
    const std::string dir_path = joinPath({"src", "app", "middleware"});
    const std::string name = args[0] + ".zig";
    // When the file exists, the command ends at the check below, so the registration lines are
    // shown only for a module that was just created.
    auto path = generateFile(cwd, dir_path, name, middleware_content, "Middleware already exists: {}\n");
    if (!path) return util::fail(path.error());
    // Unlike the module source, this text is a format string, so its "{{" and "}}" print as single
    // braces. The second argument is the bare name because the message supplies the suffix itself:
    // "IguanaBrain" gives @import("app/middleware/IguanaBrain.zig"), whereas passing `name` would
    // repeat ".zig".
    util::print(registration_message, *path, args[0]);
    return {};
}

}  // namespace commands::generate::middleware
