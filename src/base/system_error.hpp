#pragma once
// The system's own words for an errno value.

#include <string>

namespace zarvelon::base {

// The system's text for `code` ("No such file or directory").
std::string system_error_text(int code);

// The same text followed by " (os error <code>)".
std::string os_error_text(int code);

}  // namespace zarvelon::base
