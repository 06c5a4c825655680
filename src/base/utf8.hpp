#pragma once
// UTF-8 by the table of well-formed byte sequences: no overlong forms, no surrogates,
// nothing above U+10FFFF. The one home of these rules; faster scanners elsewhere decide
// only the easy cases themselves and ask here for the rest.

#include <cstddef>
#include <optional>
#include <string_view>

namespace zarvelon::base {

// What a lead byte asks of the bytes after it: how many continuation bytes follow, and the
// range of the first of them (every later one is 80..BF).
struct Utf8Lead {
  std::size_t continuations = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
};

// The demands of `lead`, or nothing when the byte can never begin a character
// (a continuation byte, C0, C1, F5..FF). ASCII asks for no continuation bytes.
constexpr std::optional<Utf8Lead> utf8_lead(unsigned char lead) {
  if (lead < 0x80) return Utf8Lead{0};
  if (lead >= 0xC2 && lead <= 0xDF) return Utf8Lead{1};
  if (lead == 0xE0) return Utf8Lead{2, 0xA0, 0xBF};
  if (lead == 0xED) return Utf8Lead{2, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return Utf8Lead{2};
  if (lead == 0xF0) return Utf8Lead{3, 0x90, 0xBF};
  if (lead == 0xF4) return Utf8Lead{3, 0x80, 0x8F};
  if (lead >= 0xF1 && lead <= 0xF3) return Utf8Lead{3};
  return std::nullopt;
}

struct Utf8Sequence {
  std::size_t length;  // a whole character, or the maximal ill-formed prefix (at least 1)
  bool valid;
};

// The sequence that begins at `at` (which must be inside `text`).
constexpr Utf8Sequence utf8_sequence_at(std::string_view text, std::size_t at) {
  const std::optional<Utf8Lead> lead = utf8_lead(static_cast<unsigned char>(text[at]));
  if (!lead) return {1, false};
  unsigned char low = lead->low;
  unsigned char high = lead->high;
  std::size_t length = 1;
  for (; length <= lead->continuations; ++length) {
    if (at + length >= text.size()) return {length, false};
    const auto next = static_cast<unsigned char>(text[at + length]);
    if (next < low || next > high) return {length, false};
    low = 0x80;
    high = 0xBF;
  }
  return {length, true};
}

// Length of the well-formed UTF-8 prefix of `text`; Hebrew and ASCII are checked eight bytes at a time.
std::size_t valid_prefix_length(std::string_view text);

bool valid_utf8(std::string_view text);

// The first `count` code points of UTF-8 text (all of it when shorter).
std::string_view first_code_points(std::string_view text, std::size_t count);

}  // namespace zarvelon::base
