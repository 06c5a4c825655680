#pragma once
// Small text helpers of the site client.

#include <cstddef>
#include <string>
#include <string_view>

namespace zarvelon::sync {

// `pattern` with its one "{}" replaced by `value`.
std::string fill(std::string_view pattern, std::string_view value);

bool valid_utf8(std::string_view text);

// The first `count` code points of UTF-8 text (all of it when shorter).
std::string_view first_code_points(std::string_view text, std::size_t count);

}  // namespace zarvelon::sync
