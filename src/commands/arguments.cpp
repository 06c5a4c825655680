/*
 * Reads typed values out of a command's JSON arguments. Each reader returns either the value or
 * one fault text: invalid args "key" for command "name": reason. A fault names what was found
 * through describe, which shows scalars and cuts strings at 60 code points. For a list, the fault
 * also gives the index of the failing element. A separate check bounds how deeply each argument
 * nests, and it counts without recursion.
 */
#include "commands/arguments.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/utf8.hpp"

namespace zarvelon::commands {
namespace {

using Json = nlohmann::json;

constexpr std::string_view missing_key_reason = "the key is missing";
constexpr std::string_view expected_text = "a text";
constexpr std::string_view expected_boolean = "a boolean";
constexpr std::string_view expected_integer = "a signed 64-bit integer";
constexpr std::string_view expected_integer_list = "a list of signed 64-bit integers";
constexpr std::string_view expected_text_list = "a list of texts";
constexpr std::string_view expected_value_list = "a list of JSON values";
constexpr std::string_view expected_object = "a JSON object";
constexpr std::size_t shown_value_code_points = 60;

// What was found, in the reader's words: its type and, for a scalar, its value.
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean true" : "boolean false";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer " + value.dump();
    case Json::value_t::number_float:
      return "floating-point number " + value.dump();
    case Json::value_t::string: {
      // Dumps with quotes and escapes. The replace handler puts U+FFFD in place of invalid UTF-8
      // instead of throwing, so first_code_points always gets well-formed text.
      std::string shown = value.dump(-1, ' ', false, Json::error_handler_t::replace);
      // Cut between letters, never inside one.
      if (const std::string_view head = base::first_code_points(shown, shown_value_code_points);
          head.size() != shown.size())
        shown = std::string(head) + "…";
      return "string " + shown;
    }
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    default:
      // Reached by the library's binary and discarded kinds.
      return "a value of another kind";
  }
}

std::string element_fault(std::size_t index, const Json& element, std::string_view expected) {
  return "element " + std::to_string(index) + ": found " + describe(element) + ", expected " + std::string(expected);
}

}  // namespace

// The nlohmann parser stores non-negative integers as unsigned, so 5 arrives as number_unsigned.
// Values up to 2^63-1 are accepted; 2^63 and above, and any float, even 5.0, give nullopt.
std::optional<std::int64_t> exact_int64(const Json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto unsigned_value = value.get<std::uint64_t>();
    if (unsigned_value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(unsigned_value);
  }
  return std::nullopt;
}

std::string argument_fault(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args \"" + std::string(key) + "\" for command \"" + std::string(command) +
         "\": " + std::string(reason);
}

// When args is not an object (null included), every key reads as missing. A key that holds null is
// returned as that null, so the typed readers report it as a wrong type, not as missing.
std::expected<const Json*, std::string> Arguments::member(std::string_view key) const {
  if (args_.is_object()) {
    const auto found = args_.find(key);
    if (found != args_.end()) return &*found;
  }
  return std::unexpected(argument_fault(command_, key, missing_key_reason));
}

// Unlike member, a key that holds null counts as absent, so an optional argument sent as null
// reads as not given.
bool Arguments::present(std::string_view key) const {
  if (!args_.is_object()) return false;
  const auto found = args_.find(key);
  return found != args_.end() && !found->is_null();
}

std::string Arguments::wrong_type(std::string_view key, const Json& found, std::string_view expected) const {
  return argument_fault(command_, key, "found " + describe(found) + ", expected " + std::string(expected));
}

std::expected<std::string, std::string> Arguments::text(std::string_view key) const {
  auto value = member(key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_string()) return std::unexpected(wrong_type(key, **value, expected_text));
  return (*value)->get<std::string>();
}

std::expected<bool, std::string> Arguments::boolean(std::string_view key) const {
  auto value = member(key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_boolean()) return std::unexpected(wrong_type(key, **value, expected_boolean));
  return (*value)->get<bool>();
}

std::expected<std::int64_t, std::string> Arguments::integer(std::string_view key) const {
  auto value = member(key);
  if (!value) return std::unexpected(value.error());
  if (auto number = exact_int64(**value)) return *number;
  return std::unexpected(wrong_type(key, **value, expected_integer));
}

std::expected<std::vector<std::int64_t>, std::string> Arguments::integer_list(std::string_view key) const {
  auto value = member(key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_array()) return std::unexpected(wrong_type(key, **value, expected_integer_list));
  std::vector<std::int64_t> numbers;
  numbers.reserve((*value)->size());
  for (std::size_t i = 0; i < (*value)->size(); ++i) {
    const Json& element = (**value)[i];
    auto number = exact_int64(element);
    // The first element that does not fit ends the read. For example, [1, "2"] gives: element 1:
    // found string "2", expected a signed 64-bit integer.
    if (!number) return std::unexpected(argument_fault(command_, key, element_fault(i, element, expected_integer)));
    numbers.push_back(*number);
  }
  return numbers;
}

std::expected<std::vector<std::string>, std::string> Arguments::text_list(std::string_view key) const {
  auto value = member(key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_array()) return std::unexpected(wrong_type(key, **value, expected_text_list));
  std::vector<std::string> texts;
  texts.reserve((*value)->size());
  for (std::size_t i = 0; i < (*value)->size(); ++i) {
    const Json& element = (**value)[i];
    if (!element.is_string())
      return std::unexpected(argument_fault(command_, key, element_fault(i, element, expected_text)));
    texts.push_back(element.get<std::string>());
  }
  return texts;
}

namespace {

// Depth of `value` (a scalar is 1), counted with a stack of our own; stops once past `limit`.
std::size_t depth_beyond(const Json& value, std::size_t limit) {
  // Uses a stack of its own instead of recursion, so a very deeply nested value does not deepen
  // the call stack. For example, [[1]] has depth 3: the outer array, the inner one, then the
  // scalar.
  std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 1}};
  std::size_t deepest = 0;
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    deepest = std::max(deepest, depth);
    // Stopping once past `limit` caps the work. The depth returned is then only known to exceed
    // the limit; it is not the exact depth.
    if (deepest > limit) break;
    // An empty array or object adds no children, so [] has depth 1.
    if (node->is_structured())
      for (const Json& child : *node) pending.emplace_back(&child, depth + 1);
  }
  return deepest;
}

}  // namespace

// Each top-level member is checked on its own, so the argument object itself is not counted as a
// level. The first member that nests too deep is the one named. Arguments that are not an object
// give no fault here.
std::optional<std::string> nesting_fault(std::string_view command, const Json& args) {
  if (!args.is_object()) return std::nullopt;
  for (const auto& [key, value] : args.items()) {
    if (depth_beyond(value, max_argument_depth) > max_argument_depth)
      return argument_fault(command, key,
                            "the value is nested deeper than " + std::to_string(max_argument_depth) + " levels");
  }
  return std::nullopt;
}

std::expected<std::vector<Json>, std::string> Arguments::value_list(std::string_view key) const {
  auto value = member(key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_array()) return std::unexpected(wrong_type(key, **value, expected_value_list));
  // Copies the elements as they are, with no check of their kinds.
  return (*value)->get<std::vector<Json>>();
}

std::expected<Json, std::string> Arguments::object(std::string_view key) const {
  auto value = member(key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_object()) return std::unexpected(wrong_type(key, **value, expected_object));
  // Returns a copy of the object, not a reference into the arguments.
  return **value;
}

}  // namespace zarvelon::commands
