// Checks on names typed on the command line.
#pragma once

#include <string_view>

namespace util {

// True when `name` is not empty, starts with an ASCII capital and holds no
// underscore. Nothing else is looked at: "IGUANA", "Z9" and "Iguana-Brain"
// pass; "iguanaBrain", "Iguana_Brain" and "9Lives" do not.
bool isCamelCase(std::string_view name);

}  // namespace util
