#pragma once
// Small text helpers of the site client.

#include <cstddef>
#include <string>
#include <string_view>

namespace zarvelon::sync {

// `pattern` with its one "{}" replaced by `value`.
std::string fill(std::string_view pattern, std::string_view value);

}  // namespace zarvelon::sync
