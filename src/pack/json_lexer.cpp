// The lexer of the records reader. Its faults are placed as the reader it follows places
// them: where the offending byte was read or peeked.
#include "pack/json_lexer.hpp"

#include <charconv>
#include <cstring>
#include <limits>

#include "base/hex.hpp"
#include "base/utf8.hpp"

namespace zarvelon::pack::json_reader {
namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// True when one of the eight bytes is a quote, a backslash, a control character or not ASCII, so that the string
// scanner must look at each of them.
bool needs_attention(std::uint64_t word) {
  constexpr std::uint64_t ones = 0x0101010101010101;
  constexpr std::uint64_t highs = 0x8080808080808080;
  auto has_zero_byte = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
  std::uint64_t below_space = (word - ones * 0x20) & ~word & highs;
  return ((word & highs) | below_space | has_zero_byte(word ^ (ones * '"')) | has_zero_byte(word ^ (ones * '\\'))) != 0;
}

// The double nearest to a JSON number's text, or nothing when it is too large for a double (one too small is 0).
std::optional<double> decimal_to_double(std::string_view text) {
  double value = 0;
  if (std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc{}) return value;
  const bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  std::int64_t exponent = 0;
  if (auto e = text.find_first_of("eE"); e != std::string_view::npos) {
    std::string_view digits = text.substr(e + 1);
    if (digits.front() == '+') digits.remove_prefix(1);
    std::from_chars(digits.data(), digits.data() + digits.size(), exponent);
    text = text.substr(0, e);
  }
  auto point = text.find('.');
  std::string_view integer = text.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  std::int64_t magnitude = exponent;  // the power of ten just above the value
  if (auto first = integer.find_first_not_of('0'); first != std::string_view::npos) {
    magnitude += static_cast<std::int64_t>(integer.size() - first);
  } else {
    magnitude -= static_cast<std::int64_t>(fraction.find_first_not_of('0'));
  }
  if (magnitude > 0) return std::nullopt;
  return negative ? -0.0 : 0.0;
}

}  // namespace

// Checks the raw bytes of one string as UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
// The bytes come in pieces, so this follows the rules of base::utf8_lead a byte at a time.
class Utf8Check {
 public:
  bool expecting_continuation() const { return pending_ != 0; }
  bool valid() const { return !bad_; }

  void step(unsigned char b) {
    if (pending_ != 0) {
      if (b >= low_ && b <= high_) {
        --pending_;
        low_ = 0x80;
        high_ = 0xBF;
        return;
      }
      bad_ = true;
      pending_ = 0;
    }
    const std::optional<base::Utf8Lead> lead = base::utf8_lead(b);
    if (!lead) {
      bad_ = true;
      low_ = 0x80;
      high_ = 0xBF;
      return;
    }
    pending_ = lead->continuations;
    low_ = lead->low;
    high_ = lead->high;
  }

  // Anything but a continuation byte ends a sequence; an unfinished one is invalid.
  void interrupt() {
    if (pending_ != 0) bad_ = true;
    pending_ = 0;
  }

 private:
  std::size_t pending_ = 0;
  unsigned char low_ = 0x80;
  unsigned char high_ = 0xBF;
  bool bad_ = false;
};


bool JsonLexer::end() {
  int c = skip_whitespace();
  return c < 0 || peek_error(kTrailingCharacters);
}

std::string JsonLexer::failure() && { return source_failure_ ? std::move(*source_failure_) : std::move(message_); }

bool JsonLexer::fail_at(std::size_t index, std::string_view message) {
  message_.assign(message);
  message_ += position_text(index);
  positioned_ = true;
  return false;
}

bool JsonLexer::custom(std::string message) {
  message_ = std::move(message);
  positioned_ = false;
  return false;
}

bool JsonLexer::fix_position() {
  if (!positioned_) fail_at(index_, std::string(message_));
  return false;
}

bool JsonLexer::settle(bool ok, bool (JsonLexer::*close)()) {
  if (ok) return (this->*close)();
  if (!positioned_) {
    std::string message = std::move(message_);
    (this->*close)();
    message_ = std::move(message);
    positioned_ = false;
    fix_position();
  }
  return false;
}

// ---- literals and numbers

bool JsonLexer::invalid_type_here(std::string_view expecting) {
  std::string found;
  switch (int c = peek()) {
    case 'n':
      discard();
      if (!parse_ident("ull")) return false;
      found = "null";
      break;
    case 't':
      discard();
      if (!parse_ident("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      discard();
      if (!parse_ident("alse")) return false;
      found = "boolean `false`";
      break;
    case '"': {
      discard();
      std::string text;
      if (!parse_string(&text)) return false;
      found = "string " + quoted(text);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default: {
      if (c != '-' && !is_digit(c)) return peek_error(kExpectedSomeValue);
      if (c == '-') discard();
      Number n;
      if (!parse_number(c != '-', &n)) return false;
      found = number_description(n);
    }
  }
  custom(invalid_type(found, expecting));
  return fix_position();
}

bool JsonLexer::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    int c = next();
    if (c < 0) return error(kEofWhileParsingValue);
    if (c != expected) return error(kExpectedSomeIdent);
  }
  return true;
}


// Reads a number after its sign, if any. A skipped number (`out` null) is only checked: its faults read
// slightly differently and its size does not matter.
bool JsonLexer::parse_number(bool positive, Number* out) {
  const bool skipping = out == nullptr;
  number_text_.clear();
  if (!positive) number_text_.push_back('-');
  bool mantissa_zero = true;
  if (!take_integer_part(skipping, mantissa_zero)) return false;
  const std::size_t integer_digits = number_text_.size();

  bool integral = true;
  if (peek() == '.') {
    integral = false;
    if (!take_fraction(skipping, mantissa_zero)) return false;
  }
  if (int e = peek(); e == 'e' || e == 'E') {
    integral = false;
    switch (take_exponent(skipping, mantissa_zero)) {
      case Exponent::failed:
        return false;
      case Exponent::beyond_range:  // and not refused: the value is zero
        *out = Number{.kind = Number::Kind::floating, .f = positive ? 0.0 : -0.0};
        return true;
      case Exponent::read:
        break;
    }
  }
  if (skipping) return true;
  if (integral && integer_value(positive, integer_digits, *out)) return true;
  auto value = decimal_to_double(number_text_);
  if (!value) return error(kNumberOutOfRange);
  *out = Number{.kind = Number::Kind::floating, .f = *value};
  return true;
}

void JsonLexer::take_digit(bool& mantissa_zero) {
  char d = data_[index_++];
  number_text_.push_back(d);
  if (d != '0') mantissa_zero = false;
}

// A single 0, or a digit 1-9 and any digits after it.
bool JsonLexer::take_integer_part(bool skipping, bool& mantissa_zero) {
  int c = next();
  if (c == '0') {
    number_text_.push_back('0');
    if (is_digit(peek())) return peek_error(kInvalidNumber);
    return true;
  }
  if (c >= '1' && c <= '9') {
    number_text_.push_back(static_cast<char>(c));
    mantissa_zero = false;
    while (is_digit(peek())) take_digit(mantissa_zero);
    return true;
  }
  return error(c < 0 && !skipping ? kEofWhileParsingValue : kInvalidNumber);
}

// The point and at least one digit.
bool JsonLexer::take_fraction(bool skipping, bool& mantissa_zero) {
  discard();
  number_text_.push_back('.');
  bool any = false;
  while (is_digit(peek())) {
    take_digit(mantissa_zero);
    any = true;
  }
  if (!any) return peek_error(!skipping && peek() < 0 ? kEofWhileParsingValue : kInvalidNumber);
  return true;
}

// The exponent's letter, sign and digits. An exponent beyond any that a double needs makes
// the value infinite, which is refused, or zero.
JsonLexer::Exponent JsonLexer::take_exponent(bool skipping, bool mantissa_zero) {
  discard();
  number_text_.push_back('e');
  bool positive_exponent = true;
  if (int sign = peek(); sign == '+' || sign == '-') {
    discard();
    positive_exponent = sign == '+';
    number_text_.push_back(static_cast<char>(sign));
  }
  int c = next();
  if (!is_digit(c)) {
    error(c < 0 && !skipping ? kEofWhileParsingValue : kInvalidNumber);
    return Exponent::failed;
  }
  number_text_.push_back(static_cast<char>(c));
  std::int32_t exponent = c - '0';
  constexpr std::int32_t max = std::numeric_limits<std::int32_t>::max();
  while (is_digit(peek())) {
    char d = data_[index_++];
    if (skipping) continue;  // its value is never needed, and summing it could overflow
    int digit = d - '0';
    if (exponent >= max / 10 && (exponent > max / 10 || digit > max % 10)) {
      if (!mantissa_zero && positive_exponent) {
        error(kNumberOutOfRange);
        return Exponent::failed;
      }
      while (is_digit(peek())) discard();
      return Exponent::beyond_range;
    }
    exponent = exponent * 10 + digit;
    number_text_.push_back(d);
  }
  return Exponent::read;
}

// An integer within 64 bits, signed or not; false (nothing recorded) for a larger one.
bool JsonLexer::integer_value(bool positive, std::size_t integer_digits, Number& out) {
  std::uint64_t magnitude = 0;
  const char* first = number_text_.data() + (positive ? 0 : 1);
  auto parsed = std::from_chars(first, number_text_.data() + integer_digits, magnitude);
  if (parsed.ec != std::errc{}) return false;
  constexpr std::uint64_t most_negative = std::uint64_t{1} << 63;
  if (positive) {
    out = Number{.kind = Number::Kind::unsigned_integer, .u = magnitude};
  } else if (magnitude <= most_negative) {
    out = Number{.kind = Number::Kind::signed_integer, .i = static_cast<std::int64_t>(0 - magnitude)};
  } else {
    out = Number{.kind = Number::Kind::floating, .f = -static_cast<double>(magnitude)};
  }
  return true;
}

// ---- strings

// Reads a string after its opening quote into `out`, or only checks it when `out` is null.
bool JsonLexer::parse_string(std::string* out) {
  scratch_.clear();
  Utf8Check utf8;
  std::size_t start = index_;
  for (;;) {
    index_ = scan_plain_bytes(index_, utf8);
    if (index_ == size_) {
      if (out) scratch_.append(data_ + start, index_ - start);
      if (!fill(1)) return error(kEofWhileParsingString);
      start = index_;
      continue;
    }
    const char c = data_[index_];
    if (c == '"') return finish_string(out, start, utf8);
    if (c == '\\') {
      utf8.interrupt();
      if (out) scratch_.append(data_ + start, index_ - start);
      ++index_;
      if (!parse_escape(out != nullptr)) return false;
      start = index_;
      continue;
    }
    if (out) ++index_;  // a kept string counts the control character, a skipped one does not
    return error(kControlCharacter);
  }
}

// The position of the first quote, backslash or control character from `from` on, or the
// end of the buffer; the bytes passed over are checked as UTF-8 on the way.
std::size_t JsonLexer::scan_plain_bytes(std::size_t from, Utf8Check& utf8) const {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data_);
  std::size_t i = from;
  while (i < size_) {
    if (!utf8.expecting_continuation()) {
      std::uint64_t word;
      while (size_ - i >= sizeof word) {
        std::memcpy(&word, bytes + i, sizeof word);
        if (needs_attention(word)) break;
        i += sizeof word;
      }
      if (i == size_) break;
    }
    unsigned char c = bytes[i];
    if (c >= 0xC2 && c <= 0xDF && !utf8.expecting_continuation() && i + 1 < size_ && (bytes[i + 1] & 0xC0) == 0x80) {
      i += 2;  // a whole two-byte letter, as most Hebrew ones are
      continue;
    }
    if (c >= 0x80) {
      utf8.step(c);
    } else if (c == '"' || c == '\\' || c < 0x20) {
      break;
    } else {
      utf8.interrupt();
    }
    ++i;
  }
  return i;
}

// At the closing quote: hands the string over and checks its UTF-8.
bool JsonLexer::finish_string(std::string* out, std::size_t start, Utf8Check& utf8) {
  utf8.interrupt();
  if (out && scratch_.empty()) {
    out->assign(data_ + start, index_ - start);
  } else if (out) {
    scratch_.append(data_ + start, index_ - start);
    out->assign(scratch_);
  }
  ++index_;
  return utf8.valid() || error(kInvalidUnicodeCodePoint);
}

bool JsonLexer::parse_escape(bool keep) {
  char simple = 0;
  switch (next()) {
    case -1:
      return error(kEofWhileParsingString);
    case '"':
      simple = '"';
      break;
    case '\\':
      simple = '\\';
      break;
    case '/':
      simple = '/';
      break;
    case 'b':
      simple = '\b';
      break;
    case 'f':
      simple = '\f';
      break;
    case 'n':
      simple = '\n';
      break;
    case 'r':
      simple = '\r';
      break;
    case 't':
      simple = '\t';
      break;
    case 'u':
      // A skipped string only needs well-formed escapes; a kept one must decode to UTF-8.
      return keep ? parse_unicode_escape() : decode_hex_escape().has_value();
    default:
      return error(kInvalidEscape);
  }
  if (keep) scratch_.push_back(simple);
  return true;
}

bool JsonLexer::parse_unicode_escape() {
  auto first = decode_hex_escape();
  if (!first) return false;
  char32_t cp = *first;
  if (cp >= 0xDC00 && cp <= 0xDFFF) return error(kLoneLeadingSurrogate);
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    for (char expected : {'\\', 'u'}) {
      int c = peek();
      if (c < 0) return error(kEofWhileParsingString);
      discard();
      if (c != expected) return error(kUnexpectedEndOfHexEscape);
    }
    auto second = decode_hex_escape();
    if (!second) return false;
    if (*second < 0xDC00 || *second > 0xDFFF) return error(kLoneLeadingSurrogate);
    cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
  }
  append_utf8(scratch_, cp);
  return true;
}

std::optional<std::uint16_t> JsonLexer::decode_hex_escape() {
  if (!fill(4)) {
    index_ = size_;
    error(kEofWhileParsingString);
    return std::nullopt;
  }
  std::uint16_t n = 0;
  for (int k = 0; k < 4; ++k) {
    int value = base::hex_digit_value(data_[index_++]);
    if (value < 0) {
      error(kInvalidEscape);
      return std::nullopt;
    }
    n = static_cast<std::uint16_t>(n * 16 + value);
  }
  return n;
}

// ---- punctuation

bool JsonLexer::parse_colon() {
  int c = skip_whitespace();
  if (c == ':') {
    discard();
    return true;
  }
  return peek_error(c < 0 ? kEofWhileParsingObject : kExpectedColon);
}

// Moves to the next element of an array: 1 when one follows, 0 when the array ends (its `]` still unread),
// -1 on a failure.
int JsonLexer::next_element(bool& first) {
  int c = skip_whitespace();
  if (c == ']') return 0;
  std::string_view fault;
  if (c == ',' && !first) {
    discard();
    c = skip_whitespace();
  } else if (c < 0) {
    fault = kEofWhileParsingList;
  } else if (first) {
    first = false;
  } else {
    fault = kExpectedListCommaOrEnd;
  }
  if (fault.empty() && c == ']') fault = kTrailingComma;
  if (fault.empty() && c < 0) fault = kEofWhileParsingValue;
  if (fault.empty()) return 1;
  peek_error(fault);
  return -1;
}

bool JsonLexer::end_list() {
  int c = skip_whitespace();
  if (c == ']') {
    discard();
    return true;
  }
  if (c == ',') {
    discard();
    return peek_error(skip_whitespace() == ']' ? kTrailingComma : kTrailingCharacters);
  }
  return peek_error(c < 0 ? kEofWhileParsingList : kTrailingCharacters);
}

bool JsonLexer::end_object() {
  int c = skip_whitespace();
  if (c == '}') {
    discard();
    return true;
  }
  if (c == ',') return peek_error(kTrailingComma);
  return peek_error(c < 0 ? kEofWhileParsingObject : kTrailingCharacters);
}

// ---- skipping a value

// Reads a value of any kind to its end and drops it; nesting is kept on a stack of open brackets.
bool JsonLexer::skip_value() {
  skip_stack_.clear();
  char enclosing = 0;
  for (;;) {
    char opened = 0;
    if (!skip_scalar_or_open(enclosing, opened)) return false;

    bool accept_comma = true;
    char frame = 0;
    if (opened != 0) {
      accept_comma = false;
      frame = opened;
    } else if (enclosing != 0) {
      frame = enclosing;
      enclosing = 0;
    } else if (!skip_stack_.empty()) {
      frame = skip_stack_.back();
      skip_stack_.pop_back();
    } else {
      return true;
    }

    switch (close_frames(frame, accept_comma)) {
      case Closing::failed:
        return false;
      case Closing::value_done:
        return true;
      case Closing::more:
        break;
    }
    if (frame == '{' && !skip_key()) return false;
    enclosing = frame;
  }
}

// A literal, string or number read to its end, or the bracket that opens an array or object
// (then `opened`, and the frame it was in, `enclosing`, goes on the stack).
bool JsonLexer::skip_scalar_or_open(char& enclosing, char& opened) {
  int c = skip_whitespace();
  if (c < 0) return peek_error(kEofWhileParsingValue);
  switch (c) {
    case 'n':
      discard();
      return parse_ident("ull");
    case 't':
      discard();
      return parse_ident("rue");
    case 'f':
      discard();
      return parse_ident("alse");
    case '"':
      discard();
      return parse_string(nullptr);
    case '[':
    case '{':
      if (enclosing != 0) skip_stack_.push_back(enclosing);
      enclosing = 0;
      discard();
      opened = static_cast<char>(c);
      return true;
    default:
      if (c != '-' && !is_digit(c)) return peek_error(kExpectedSomeValue);
      if (c == '-') discard();
      return parse_number(c != '-', nullptr);
  }
}

// After a value in `frame` (or just after `frame` opened, when no comma is accepted yet):
// reads the comma before the next element, or the brackets that close this frame and the
// ones around it. `value_done` when the outermost closed.
JsonLexer::Closing JsonLexer::close_frames(char& frame, bool accept_comma) {
  for (;;) {
    int c = skip_whitespace();
    if (c == ',' && accept_comma) {
      discard();
      return Closing::more;
    }
    bool closes = (c == ']' && frame == '[') || (c == '}' && frame == '{');
    if (!closes) {
      if (c < 0) {
        peek_error(frame == '[' ? kEofWhileParsingList : kEofWhileParsingObject);
        return Closing::failed;
      }
      if (accept_comma) {
        peek_error(frame == '[' ? kExpectedListCommaOrEnd : kExpectedObjectCommaOrEnd);
        return Closing::failed;
      }
      return Closing::more;
    }
    discard();
    if (skip_stack_.empty()) return Closing::value_done;
    frame = skip_stack_.back();
    skip_stack_.pop_back();
    accept_comma = true;
  }
}

// An object member's key and colon.
bool JsonLexer::skip_key() {
  int c = skip_whitespace();
  if (c != '"') return peek_error(c < 0 ? kEofWhileParsingObject : kKeyMustBeAString);
  discard();
  if (!parse_string(nullptr)) return false;
  c = skip_whitespace();
  if (c != ':') return peek_error(c < 0 ? kEofWhileParsingObject : kExpectedColon);
  discard();
  return true;
}

// ---- the two kinds of field values

bool JsonLexer::read(std::int64_t& out) {
  int c = skip_whitespace();
  if (c < 0) return peek_error(kEofWhileParsingValue);
  if (c != '-' && !is_digit(c)) return invalid_type_here(kExpectingInteger);
  if (c == '-') discard();
  Number n;
  if (!parse_number(c != '-', &n)) return false;
  switch (n.kind) {
    case Number::Kind::unsigned_integer:
      if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        out = static_cast<std::int64_t>(n.u);
        return true;
      }
      custom("invalid value: " + number_description(n) + ", expected " + std::string(kExpectingInteger));
      break;
    case Number::Kind::signed_integer:
      out = n.i;
      return true;
    case Number::Kind::floating:
      custom(invalid_type(number_description(n), kExpectingInteger));
      break;
  }
  return fix_position();
}

bool JsonLexer::read(std::string& out) {
  int c = skip_whitespace();
  if (c < 0) return peek_error(kEofWhileParsingValue);
  if (c != '"') return invalid_type_here(kExpectingText);
  discard();
  return parse_string(&out);
}

}  // namespace zarvelon::pack::json_reader
