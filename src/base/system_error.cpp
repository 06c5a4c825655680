#include "base/system_error.hpp"

#include <system_error>

namespace zarvelon::base {

// std::system_category is thread-safe where strerror need not be.
std::string system_error_text(int code) { return std::system_category().message(code); }

std::string os_error_text(int code) { return system_error_text(code) + " (os error " + std::to_string(code) + ")"; }

}  // namespace zarvelon::base
