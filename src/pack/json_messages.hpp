#pragma once
// The wording of the records reader's messages: the fixed texts, and how a value that was
// found is described in them. They follow one widely used JSON reader word for word.

#include <cstdint>
#include <string>
#include <string_view>

namespace zarvelon::pack::json_reader {

inline constexpr std::string_view kEofWhileParsingList = "EOF while parsing a list";
inline constexpr std::string_view kEofWhileParsingObject = "EOF while parsing an object";
inline constexpr std::string_view kEofWhileParsingString = "EOF while parsing a string";
inline constexpr std::string_view kEofWhileParsingValue = "EOF while parsing a value";
inline constexpr std::string_view kExpectedColon = "expected `:`";
inline constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
inline constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
inline constexpr std::string_view kExpectedSomeIdent = "expected ident";
inline constexpr std::string_view kExpectedSomeValue = "expected value";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kNumberOutOfRange = "number out of range";
inline constexpr std::string_view kInvalidUnicodeCodePoint = "invalid unicode code point";
inline constexpr std::string_view kControlCharacter = "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view kKeyMustBeAString = "key must be a string";
inline constexpr std::string_view kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kUnexpectedEndOfHexEscape = "unexpected end of hex escape";

// What a value of each field type is called in an "invalid type" or "invalid value" message.
inline constexpr std::string_view kExpectingInteger = "i64";
inline constexpr std::string_view kExpectingText = "a string";
inline constexpr std::string_view kExpectingList = "a sequence";

// A number as the reader found it: a non-negative or negative integer within 64 bits, or anything else as a double.
struct Number {
  enum class Kind { unsigned_integer, signed_integer, floating } kind = Kind::unsigned_integer;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// "integer `5`", "floating point `0.5`".
std::string number_description(const Number& n);

// A found string as the messages show it: quoted, with quotes, backslashes and control characters escaped, and
// cut after 100 code points with "…".
std::string quoted(std::string_view text);

// "invalid type: <found>, expected <expecting>".
std::string invalid_type(std::string_view found, std::string_view expecting);

}  // namespace zarvelon::pack::json_reader
