#pragma once
// Hexadecimal digits, as JSON's "\uXXXX" escapes spell them (either case).

namespace zarvelon::base {

// The digit's value, or -1 when `c` is not a hexadecimal digit.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace zarvelon::base
