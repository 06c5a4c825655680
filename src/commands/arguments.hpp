#pragma once
// Decoding a command's arguments by key and type. A fault names the key and the command and
// says what was found and what was expected; keys the command does not read are ignored.

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarvelon::commands {

// A JSON number written without fraction or exponent that fits a signed 64-bit integer.
// The reader keeps 3.0 as a floating-point number, a large positive integer as unsigned,
// and one beyond 64 bits as floating-point, so the kind of number decides.
std::optional<std::int64_t> exact_int64(const nlohmann::json& value);

// "invalid args \"<key>\" for command \"<command>\": <reason>"
std::string argument_fault(std::string_view command, std::string_view key, std::string_view reason);

// Copying, writing or comparing a JSON value recurses once per level, so a value nested
// deeper than the page ever sends could exhaust the thread's stack on its way to a command.
inline constexpr std::size_t max_argument_depth = 512;

// The fault for the first top-level argument nested deeper than max_argument_depth, found
// without recursion; nullopt when every argument is within it.
std::optional<std::string> nesting_fault(std::string_view command, const nlohmann::json& args);

class Arguments {
 public:
  // `args` must outlive this object. Arguments that are not an object lack every key.
  Arguments(std::string_view command, const nlohmann::json& args) : command_(command), args_(args) {}

  // Whether the key is there with a value other than null (for the optional keys of the
  // window host's own commands).
  bool present(std::string_view key) const;

  std::expected<std::string, std::string> text(std::string_view key) const;
  std::expected<bool, std::string> boolean(std::string_view key) const;
  std::expected<std::int64_t, std::string> integer(std::string_view key) const;
  std::expected<std::vector<std::int64_t>, std::string> integer_list(std::string_view key) const;
  std::expected<std::vector<std::string>, std::string> text_list(std::string_view key) const;
  std::expected<std::vector<nlohmann::json>, std::string> value_list(std::string_view key) const;
  std::expected<nlohmann::json, std::string> object(std::string_view key) const;

 private:
  std::expected<const nlohmann::json*, std::string> member(std::string_view key) const;
  std::string wrong_type(std::string_view key, const nlohmann::json& found, std::string_view expected) const;

  std::string_view command_;
  const nlohmann::json& args_;
};

}  // namespace zarvelon::commands
