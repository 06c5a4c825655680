#pragma once
// One line on standard error: the way the program reports what stops it.

#include <string_view>

namespace zarvelon::base {

// Writes `text` and a line feed on standard error and flushes it.
void write_error_line(std::string_view text);

}  // namespace zarvelon::base
