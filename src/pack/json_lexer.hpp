#pragma once
// The records reader's lexer: literals, numbers, strings with their escapes and UTF-8,
// the punctuation between values, skipping a value of any kind, and recording the first
// failure with its position.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pack/json_input.hpp"
#include "pack/json_messages.hpp"

namespace zarvelon::pack::json_reader {

class Utf8Check;

class JsonLexer : public JsonInput {
 public:
  using JsonInput::JsonInput;

  // Each reads one value into `out`; false means the failure has been recorded.
  bool read(std::int64_t& out);
  bool read(std::string& out);

  // After the top value: only whitespace may follow.
  bool end();

  // The failure: the source's own text when the input could not be read, else the message with its position.
  std::string failure() &&;

 protected:
  // Recording a failure; each answers false.
  bool fail_at(std::size_t index, std::string_view message);
  bool error(std::string_view message) { return fail_at(index_, message); }
  bool peek_error(std::string_view message) { return fail_at(std::min(size_, index_ + 1), message); }
  // A failure of the records' shape, placed later by fix_position or settle.
  bool custom(std::string message);
  bool fix_position();
  // Closes a record with `close`; a record that failed for its shape places the failure
  // after its closing bracket, which is read first.
  bool settle(bool ok, bool (JsonLexer::*close)());

  // "invalid type: <what is here>, expected <expecting>", the value here read to its end.
  bool invalid_type_here(std::string_view expecting);
  bool parse_ident(std::string_view rest);
  bool parse_number(bool positive, Number* out);
  bool parse_string(std::string* out);
  bool parse_colon();
  // Moves to the next element of an array: 1 when one follows, 0 when the array ends (its `]` still unread),
  // -1 on a failure.
  int next_element(bool& first);
  bool end_list();
  bool end_object();
  bool skip_value();

  std::string key_;

 private:
  // The steps of a number.
  void take_digit(bool& mantissa_zero);
  bool take_integer_part(bool skipping, bool& mantissa_zero);
  bool take_fraction(bool skipping, bool& mantissa_zero);
  enum class Exponent { read, beyond_range, failed };
  Exponent take_exponent(bool skipping, bool mantissa_zero);
  bool integer_value(bool positive, std::size_t integer_digits, Number& out);

  // The steps of a string.
  std::size_t scan_plain_bytes(std::size_t from, Utf8Check& utf8) const;
  bool finish_string(std::string* out, std::size_t start, Utf8Check& utf8);
  bool parse_escape(bool keep);
  bool parse_unicode_escape();
  std::optional<std::uint16_t> decode_hex_escape();

  // The steps of skipping a value.
  bool skip_scalar_or_open(char& enclosing, char& opened);
  enum class Closing { more, value_done, failed };
  Closing close_frames(char& frame, bool accept_comma);
  bool skip_key();

  std::string message_;
  bool positioned_ = false;

  std::string scratch_;
  std::string number_text_;
  std::string skip_stack_;
};

}  // namespace zarvelon::pack::json_reader
