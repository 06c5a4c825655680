/*
 * Builds the wording of reader failures from what was found. A number is described by its kind, a
 * double being rewritten from the shortest scientific text into positional digits. A string is
 * quoted after being cut to a count of code points, and its controls are escaped. invalid_type
 * joins the two parts.
 */
#include "pack/json_messages.hpp"

#include <charconv>

#include "base/utf8.hpp"

namespace zarvelon::pack::json_reader {
namespace {

// A double as the shortest text that reads back to it, in positional notation, always with a decimal point.
std::string float_text(double value) {
  char buffer[64];
  // The shortest text that round-trips, with one digit before the point, e.g. 1.25 becomes
  // "1.25e+00".
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  std::string out;
  if (text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  auto e = text.find('e');
  std::string digits;
  // The digits lose their point, so "1.25e+02" yields "125" with exponent 2.
  for (char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  std::string_view exponent_text = text.substr(e + 1);
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  // Zero, negative zero included, ends here as "0.0" or "-0.0".
  if (digits == "0") return out + "0.0";
  // Cases: 0.05 ("5e-02") gives -1, hence "0.05"; 1000 ("1e+03") gives 4, hence "1000.0"; 1.25
  // gives 1, hence "1.25".
  int before_point = exponent + 1;
  if (before_point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-before_point), '0') + digits;
  } else if (static_cast<std::size_t>(before_point) >= digits.size()) {
    out += digits + std::string(static_cast<std::size_t>(before_point) - digits.size(), '0') + ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(before_point)) + "." +
           digits.substr(static_cast<std::size_t>(before_point));
  }
  return out;
}

}  // namespace

std::string number_description(const Number& n) {
  switch (n.kind) {
    case Number::Kind::unsigned_integer:
      return "integer `" + std::to_string(n.u) + "`";
    case Number::Kind::signed_integer:
      return "integer `" + std::to_string(n.i) + "`";
    case Number::Kind::floating:
      // Falls out of the switch so the floating case is handled below.
      break;
  }
  return "floating point `" + float_text(n.f) + "`";
}

namespace {

// At most this many code points of a found string are shown: a wrong value may be megabytes long, and the
// message goes to standard error and to the page.
constexpr std::size_t kShownStringCodePoints = 100;

}  // namespace

std::string quoted(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  // The cut is made before escaping, so the limit counts code points of the found text, not of the
  // output.
  const std::string_view shown = base::first_code_points(text, kShownStringCodePoints);
  const bool cut = shown.size() != text.size();
  text = shown;
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // 0x100 marks a byte that is not a control, since every control value here is below 0x100.
    unsigned control = 0x100;
    // C2 followed by a byte below A0 encodes U+0080 to U+009F, whose value equals that second
    // byte, consumed here.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      control = static_cast<unsigned char>(text[++i]);  // U+0080 to U+009F
    } else if (c < 0x20 || c == 0x7F) {
      control = c;
    }
    switch (control) {
      case 0x100:
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(static_cast<char>(c));
        break;
      case '\0':
        out += "\\0";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u{";
        if (control >= 0x10) out.push_back(hex[control >> 4]);
        out.push_back(hex[control & 0xF]);
        out.push_back('}');
    }
  }
  if (cut) out += "\u2026";
  out.push_back('"');
  return out;
}

std::string invalid_type(std::string_view found, std::string_view expecting) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expecting);
}

}  // namespace zarvelon::pack::json_reader
