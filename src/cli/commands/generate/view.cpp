// `pelmox generate view <name> [action ...]`: one template per action in
// src/app/views/<name>/, then the view source src/app/views/<name>.zig with
// its functions and tests. The source is assembled in memory and written
// last, so a bad action word leaves nothing behind.
#include "cli/commands/generate/view.hpp"

#include <array>
#include <vector>

#include "cli/commands/generate/files.hpp"
#include "cli/util/console.hpp"

namespace commands::generate::view {

const std::string_view help_text =
    "Generate a view. Pass optional action names from:\n"
    "  index, get, post, put, patch, delete\n"
    "\n"
    "Optionally suffix actions with `:static` to use static routing.\n"
    "Static requests are rendered at build time only. Use static routes\n"
    "when rendering takes a long time and content does not change between\n"
    "deployments.\n"
    "\n"
    "Omit action names to generate a view with all actions defined.\n"
    "\n"
    "Example:\n"
    "\n"
    "  pelmox generate view iguanas index:static get post delete\n";

const std::string_view template_content =
    "<div>\n"
    "  <span>Content goes here</span>\n"
    "</div>\n";

namespace {

// parseAction() accepts only the methods listed here, so a new Method value needs an entry in this
// array as well as a case in name().
constexpr std::array<Method, 6> all_methods = {Method::index, Method::get,   Method::post,
                                               Method::put,   Method::patch, Method::delete_};

constexpr std::string_view static_suffix = ":static";

// get, put, patch and delete address one record by id; index and post do not.
bool takesId(Method m) { return m != Method::index && m != Method::post; }

// Both writeAction() and writeTest() take the status from here, so a generated test expects the
// same status that its function renders.
std::string_view status(Method m) { return m == Method::post ? ".created" : ".ok"; }

// "index" is an action word but no HTTP verb, so it is mapped to GET by hand. The other names are
// the verbs in lower case. The letter shift holds only for a to z, which is all that name()
// returns: 'p' is 112, and 112 - 97 + 65 = 80 is 'P'.
std::string httpMethod(Method m) {
    if (m == Method::index) return "GET";
    std::string upper(name(m));
    for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

}  // namespace

std::string_view name(Method m) {
    switch (m) {
        case Method::index: return "index";
        case Method::get: return "get";
        case Method::post: return "post";
        case Method::put: return "put";
        case Method::patch: return "patch";
        case Method::delete_: return "delete";
    }
    // Reached only by a value that is none of the enumerators; the switch has a case for each of
    // those.
    return "";
}

std::optional<Action> parseAction(std::string_view word) {
    for (Method m : all_methods) {
        const std::string_view method_name = name(m);
        if (word == method_name) return Action{m, false};
        // The exact length makes the method name and the suffix meet with no gap or overlap.
        // "get:static" has 3 + 7 = 10 characters and passes, while "get:x:static" starts and ends
        // the right way but has 12 and is refused.
        if (word.size() == method_name.size() + static_suffix.size() && word.starts_with(method_name) &&
            word.ends_with(static_suffix))
            return Action{m, true};
    }
    return std::nullopt;
}

// The pieces are joined by hand, not formatted: the generated source is full
// of braces.
void writeHeader(std::string& buf) {
    buf += "const std = @import(\"std\");\n"
           "const pelmox = @import(\"pelmox\");\n"
           "\n";
}

void writeStaticParams(std::string& buf, std::span<const Action> static_actions) {
    buf += "// Define an array of params for each static view function.\n"
           "// At build time, static outputs are generated for each set of params.\n"
           "// At run time, requests matching the provided params will render the pre-rendered content.\n"
           "pub const static_params = .{\n";
    // Each static action gets one sample entry. The entry holds an id exactly where writeAction()
    // gives the function an id parameter, because both ask takesId().
    for (const Action& action : static_actions) {
        buf += "    .";
        buf += name(action.method);
        buf += " = .{\n";
        if (takesId(action.method))
            buf += "        .{ .id = \"1\", .params = .{ .foo = \"bar\", .baz = \"qux\" } },\n";
        else
            buf += "        .{ .params = .{ .foo = \"bar\", .baz = \"qux\" } },\n";
        buf += "    },\n";
    }
    buf += "};\n"
           "\n";
}

// For "get:static" the signature comes out as "pub fn get(id: []const u8, request:
// *pelmox.StaticRequest, data: *pelmox.Data) !pelmox.View". For plain "index" the id is left out
// and the request type is pelmox.Request.
void writeAction(std::string& buf, Action action) {
    const bool id = takesId(action.method);
    buf += "pub fn ";
    buf += name(action.method);
    buf += "(";
    if (id) buf += "id: []const u8, ";
    buf += "request: *pelmox.";
    buf += action.is_static ? "StaticRequest" : "Request";
    // Zig refuses to compile a function with an unused parameter, so the generated body discards
    // data, and id where there is one. The line feed comes before each following statement, so
    // leaving out the id line leaves no gap.
    buf += ", data: *pelmox.Data) !pelmox.View {\n"
           "    _ = data;";
    if (id) buf += "\n    _ = id;";
    buf += "\n    return request.render(";
    buf += status(action.method);
    buf += ");\n"
           "}\n"
           "\n";
}

// For the view "iguanas", "get" yields a GET request to "/iguanas/example-id" that expects .ok,
// and "post" yields a POST to "/iguanas" that expects .created.
void writeTest(std::string& buf, std::string_view view_name, Action action) {
    buf += "\ntest \"";
    buf += name(action.method);
    buf += "\" {\n"
           "    var app = try pelmox.testing.app(std.testing.allocator, @import(\"routes\"));\n"
           "    defer app.deinit();\n"
           "\n"
           "    const response = try app.request(.";
    buf += httpMethod(action.method);
    buf += ", \"/";
    buf += view_name;
    if (takesId(action.method)) buf += "/example-id";
    buf += "\", .{});\n"
           "    try response.expectStatus(";
    buf += status(action.method);
    buf += ");\n"
           "}\n";
}

Result<void> writeTemplate(const util::Dir& cwd, std::string_view view_name, Action action) {
    // This runs once per action with the same path, so from the second action on the directory is
    // already there.
    auto dir = cwd.makeOpenPath(joinPath({"src", "app", "views", view_name}));
    if (!dir) return util::fail(dir.error());
    const std::string file_name = std::string(name(action.method)) + ".vesk";
    auto file = createExclusive(*dir, file_name);
    if (!file) return util::fail(file.error());
    // An empty optional means that the name is taken. This counts as success, so run() goes on
    // with the remaining actions and the existing template keeps its content.
    if (!*file) {
        util::print("Path already exists, skipping template creation: {}\n", file_name);
        return {};
    }
    auto path = fillAndResolve(*dir, file_name, std::move(**file), template_content);
    if (!path) return util::fail(path.error());
    util::print("Generated template: {}\n", *path);
    return {};
}

Result<void> run(const util::Dir& cwd, std::span<const std::string> args, bool help) {
    if (help || args.empty()) return answerWithHelp(help_text, help);
    const std::string& view_name = args[0];

    std::string buf;
    writeHeader(buf);
    const std::string file_name = view_name + ".zig";

    static const std::array<std::string, 6> default_words = {"index", "get", "post", "put", "patch", "delete"};
    // The default words pass through the same parsing loop as typed ones, so each must be a word
    // that parseAction() accepts.
    const std::span<const std::string> action_args =
        args.size() > 1 ? args.subspan(1) : std::span<const std::string>(default_words);

    // static_actions holds the static part of actions in the same order. It is kept apart because
    // the parameter block has to be written whole, before the first function.
    std::vector<Action> actions;
    std::vector<Action> static_actions;
    for (const std::string& word : action_args) {
        const auto action = parseAction(word);
        if (!action) {
            util::print("Unexpected argument: {}\n", word);
            return util::fail(Error::PelmoxCommandError);
        }
        actions.push_back(*action);
        if (action->is_static) static_actions.push_back(*action);
    }

    // Without a static action the static_params declaration is left out altogether, not written
    // empty.
    if (!static_actions.empty()) writeStaticParams(buf, static_actions);

    // Each template is on disk before the next function is appended.
    for (const Action& action : actions) {
        writeAction(buf, action);
        // A failure here ends the run before the view source is created. Templates made for
        // earlier actions stay on disk, and a later run skips them.
        if (auto made = writeTemplate(cwd, view_name, action); !made) return made;
    }
    for (const Action& action : actions) writeTest(buf, view_name, action);

    // Every project root has src/app/views, so it is opened, never created.
    auto views = cwd.openDir("src/app/views");
    if (!views) return util::fail(views.error());
    auto file = createExclusive(*views, file_name);
    if (!file) return util::fail(file.error());
    // Unlike an existing template, an existing view source makes the command fail. The templates
    // written above remain.
    if (!*file) {
        util::print("Path already exists, skipping view creation: {}\n", file_name);
        return util::fail(Error::PelmoxCommandError);
    }
    NewFile out = std::move(**file);
    // The pieces end in blank lines of their own, so the text is trimmed and a single line feed is
    // put back at the end.
    if (auto w = out.write(util::strip(buf)); !w) return w;
    if (auto w = out.write("\n"); !w) return w;
    // The file is finished before its path is looked up and printed, so an error at this point is
    // returned and the success message never appears.
    if (auto closed = out.finish(); !closed) return closed;
    auto path = views->realpath(file_name);
    if (!path) return util::fail(path.error());
    util::print("Generated view: {}\n", *path);
    return {};
}

}  // namespace commands::generate::view
