#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/util/error.hpp"
#include "cli/util/fs.hpp"

namespace commands::generate::view {

enum class Method { index, get, post, put, patch, delete_ };

// The method's name: the action word, the function and test name, and the
// template's base name.
std::string_view name(Method m);

struct Action {
    Method method;
    bool is_static = false;
};

extern const std::string_view help_text;
extern const std::string_view template_content;

// "get" or "get:static" and so on, exactly; anything else is nullopt.
std::optional<Action> parseAction(std::string_view word);

// The pieces of the view source, appended to `buf`.
void writeHeader(std::string& buf);
void writeStaticParams(std::string& buf, std::span<const Action> static_actions);
void writeAction(std::string& buf, Action action);
void writeTest(std::string& buf, std::string_view view_name, Action action);

// Creates src/app/views/<view_name>/<method>.vesk, or reports that it exists
// and carries on.
Result<void> writeTemplate(const util::Dir& cwd, std::string_view view_name, Action action);

Result<void> run(const util::Dir& cwd, std::span<const std::string> args, bool help);

}  // namespace commands::generate::view
