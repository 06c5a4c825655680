#pragma once
// The JSON values that the site sends: read with a bound on their nesting, written compact.

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace zarvelon::sync {

// Reading is iterative, but copying, comparing and writing a value recurse once per level
// of nesting: a reply nested a hundred thousand deep exhausts a thread's stack when it is
// written out again. No reply of the site comes near this many levels of arrays and objects.
inline constexpr int max_json_depth = 512;

// The reader's description of a value nested deeper than max_json_depth.
std::string nested_too_deep_text();

// Reads a whole text as one JSON value of any kind, without recursion; a value nested
// deeper than max_json_depth is refused as soon as the reader reaches that depth. The
// failure text is the reader's description.
std::expected<nlohmann::json, std::string> parse_json(std::string_view text);

// parse_json for a reply's body; the failure text is "Failed to read JSON: " and the
// reader's description.
std::expected<nlohmann::json, std::string> read_json(std::string_view body);

// Compact JSON text: no white space, object keys in byte order.
std::string compact_json(const nlohmann::json& value);

}  // namespace zarvelon::sync
