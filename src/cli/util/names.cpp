/*
 * Tests a name by byte comparison alone, so the locale has no influence.
 */
#include "cli/util/names.hpp"

namespace util {

bool isCamelCase(std::string_view name) {
    if (name.empty()) return false;
    if (name.front() < 'A' || name.front() > 'Z') return false;
    return name.find('_') == std::string_view::npos;
}

}  // namespace util
