#include "pack/records_json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "base/utf8.hpp"

// A strict recursive-descent reader that fills the records while it reads, without a document tree. Its messages,
// and the byte at which each is placed, follow one widely used JSON reader, so that a failure reads the same
// whichever way the input arrives: syntax faults are placed where the offending byte was read or peeked, faults of
// the records' shape (a missing or repeated field, an array of the wrong length, a value of the wrong kind) where
// the value that showed them ended.

namespace zarvelon::pack {
namespace {

constexpr std::string_view kEofWhileParsingList = "EOF while parsing a list";
constexpr std::string_view kEofWhileParsingObject = "EOF while parsing an object";
constexpr std::string_view kEofWhileParsingString = "EOF while parsing a string";
constexpr std::string_view kEofWhileParsingValue = "EOF while parsing a value";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedSomeIdent = "expected ident";
constexpr std::string_view kExpectedSomeValue = "expected value";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kInvalidUnicodeCodePoint = "invalid unicode code point";
constexpr std::string_view kControlCharacter = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kKeyMustBeAString = "key must be a string";
constexpr std::string_view kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kUnexpectedEndOfHexEscape = "unexpected end of hex escape";

// What a value of each field type is called in an "invalid type" or "invalid value" message.
constexpr std::string_view kExpectingInteger = "i64";
constexpr std::string_view kExpectingText = "a string";
constexpr std::string_view kExpectingList = "a sequence";

constexpr std::size_t kStreamBufferSize = 64 * 1024;

bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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

// A number as the reader found it: a non-negative or negative integer within 64 bits, or anything else as a double.
struct Number {
  enum class Kind { unsigned_integer, signed_integer, floating } kind = Kind::unsigned_integer;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// A double as the shortest text that reads back to it, in positional notation, always with a decimal point.
std::string float_text(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  std::string out;
  if (text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  auto e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  std::string_view exponent_text = text.substr(e + 1);
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  if (digits == "0") return out + "0.0";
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

std::string number_description(const Number& n) {
  switch (n.kind) {
    case Number::Kind::unsigned_integer:
      return "integer `" + std::to_string(n.u) + "`";
    case Number::Kind::signed_integer:
      return "integer `" + std::to_string(n.i) + "`";
    case Number::Kind::floating:
      break;
  }
  return "floating point `" + float_text(n.f) + "`";
}

// A found string as the messages show it: quoted, with quotes, backslashes and control characters escaped.
std::string quoted(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    unsigned control = 0x100;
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
  out.push_back('"');
  return out;
}

std::string invalid_type(std::string_view found, std::string_view expecting) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expecting);
}

template <class R>
concept Record = std::same_as<R, CatalogRow> || std::same_as<R, IndexRow> || std::same_as<R, BodyRow> ||
    std::same_as<R, Ref> || std::same_as<R, Catalog> || std::same_as<R, Bodies> || std::same_as<R, Meta> ||
    std::same_as<R, Abbreviation> || std::same_as<R, Pack>;

template <class R>
struct Layout;

class Reader {
 public:
  explicit Reader(std::string_view text) : data_(text.data()), size_(text.size()) {}
  explicit Reader(const ByteSource& source) : source_(&source), buffer_(kStreamBufferSize) { data_ = buffer_.data(); }

  // Each reads one value into `out`; false means the failure has been recorded.
  bool read(std::int64_t& out);
  bool read(std::string& out);
  template <class T>
  bool read(std::optional<T>& out);
  template <class T>
  bool read(std::vector<T>& out);
  template <Record R>
  bool read(R& out);

  // After the top value: only whitespace may follow.
  bool end() {
    int c = skip_whitespace();
    return c < 0 || peek_error(kTrailingCharacters);
  }

  bool source_failed() const { return source_failure_.has_value(); }

  // With a sink, a pack's catalog rows and bodies go to it as they are read instead of into the pack.
  void set_sink(PackRowSink* sink) { sink_ = sink; }
  template <class T>
  bool read_rows(std::vector<T>& out);

  // The failure: the source's own text when the input could not be read, else the message with its position.
  std::string failure() && { return source_failure_ ? std::move(*source_failure_) : std::move(message_); }

 private:
  int peek() { return index_ < size_ ? static_cast<unsigned char>(data_[index_]) : peek_slow(); }
  int peek_slow() { return fill(1) ? static_cast<unsigned char>(data_[index_]) : -1; }
  void discard() { ++index_; }  // only after peek() found a byte
  int next() {
    int c = peek();
    if (c >= 0) ++index_;
    return c;
  }
  int skip_whitespace() {
    for (;;) {
      int c = peek();
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
      ++index_;
    }
  }
  bool fill(std::size_t count);
  void count_consumed(std::size_t consumed);

  bool fail_at(std::size_t index, std::string_view message);
  bool error(std::string_view message) { return fail_at(index_, message); }
  bool peek_error(std::string_view message) { return fail_at(std::min(size_, index_ + 1), message); }
  bool custom(std::string message) {
    message_ = std::move(message);
    positioned_ = false;
    return false;
  }
  bool fix_position() {
    if (!positioned_) fail_at(index_, std::string(message_));
    return false;
  }
  bool settle(bool ok, bool (Reader::*close)());

  bool invalid_type_here(std::string_view expecting);
  bool parse_ident(std::string_view rest);
  bool parse_number(bool positive, Number* out);
  bool parse_string(std::string* out);
  bool parse_escape(bool keep);
  bool parse_unicode_escape();
  std::optional<std::uint16_t> decode_hex_escape();
  bool parse_colon();
  int next_element(bool& first);
  bool end_list();
  bool end_object();
  bool skip_value();

  template <Record R>
  bool fields_from_array(R& out);
  template <Record R>
  bool fields_from_object(R& out);

  const char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t index_ = 0;

  // Streaming: the bytes before the buffer's start only count for positions.
  const ByteSource* source_ = nullptr;
  std::vector<char> buffer_;
  bool source_ended_ = false;
  std::optional<std::string> source_failure_;
  std::size_t lines_before_ = 0;
  std::size_t column_before_ = 0;

  std::string message_;
  bool positioned_ = false;
  PackRowSink* sink_ = nullptr;

  std::string scratch_;
  std::string key_;
  std::string number_text_;
  std::string skip_stack_;
};

bool Reader::fill(std::size_t count) {
  if (size_ - index_ >= count) return true;
  if (source_ == nullptr || source_ended_) return false;
  count_consumed(index_);
  std::memmove(buffer_.data(), buffer_.data() + index_, size_ - index_);
  size_ -= index_;
  index_ = 0;
  while (size_ < count) {
    auto got = (*source_)(std::span<char>(buffer_.data() + size_, buffer_.size() - size_));
    if (!got) {
      source_failure_ = std::move(got.error());
      source_ended_ = true;
      return false;
    }
    if (*got == 0) {
      source_ended_ = true;
      return false;
    }
    size_ += std::min(*got, buffer_.size() - size_);
  }
  return true;
}

void Reader::count_consumed(std::size_t consumed) {
  std::string_view done(data_, consumed);
  auto last = done.rfind('\n');
  if (last == std::string_view::npos) {
    column_before_ += consumed;
    return;
  }
  lines_before_ += static_cast<std::size_t>(std::count(done.begin(), done.end(), '\n'));
  column_before_ = consumed - last - 1;
}

bool Reader::fail_at(std::size_t index, std::string_view message) {
  std::string_view before(data_, index);
  auto last = before.rfind('\n');
  std::size_t line = 1 + lines_before_;
  std::size_t column = column_before_ + index;
  if (last != std::string_view::npos) {
    line += static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    column = index - last - 1;
  }
  message_.assign(message);
  message_ += " at line " + std::to_string(line) + " column " + std::to_string(column);
  positioned_ = true;
  return false;
}

// A record that fails for its shape places the failure after its closing bracket, which is read first.
bool Reader::settle(bool ok, bool (Reader::*close)()) {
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

bool Reader::invalid_type_here(std::string_view expecting) {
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

bool Reader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    int c = next();
    if (c < 0) return error(kEofWhileParsingValue);
    if (c != expected) return error(kExpectedSomeIdent);
  }
  return true;
}

// Reads a number after its sign, if any. A skipped number (`out` null) is only checked: its faults read
// slightly differently and its size does not matter.
bool Reader::parse_number(bool positive, Number* out) {
  const bool skipping = out == nullptr;
  number_text_.clear();
  if (!positive) number_text_.push_back('-');
  bool mantissa_zero = true;
  auto take_digit = [&] {
    char d = data_[index_++];
    number_text_.push_back(d);
    if (d != '0') mantissa_zero = false;
  };

  int c = next();
  if (c == '0') {
    number_text_.push_back('0');
    if (is_digit(peek())) return peek_error(kInvalidNumber);
  } else if (c >= '1' && c <= '9') {
    number_text_.push_back(static_cast<char>(c));
    mantissa_zero = false;
    while (is_digit(peek())) take_digit();
  } else {
    return error(c < 0 && !skipping ? kEofWhileParsingValue : kInvalidNumber);
  }
  const std::size_t integer_digits = number_text_.size();

  bool integral = true;
  if (peek() == '.') {
    integral = false;
    discard();
    number_text_.push_back('.');
    bool any = false;
    while (is_digit(peek())) {
      take_digit();
      any = true;
    }
    if (!any) return peek_error(!skipping && peek() < 0 ? kEofWhileParsingValue : kInvalidNumber);
  }
  if (int e = peek(); e == 'e' || e == 'E') {
    integral = false;
    discard();
    number_text_.push_back('e');
    bool positive_exponent = true;
    if (int sign = peek(); sign == '+' || sign == '-') {
      discard();
      positive_exponent = sign == '+';
      number_text_.push_back(static_cast<char>(sign));
    }
    c = next();
    if (!is_digit(c)) return error(c < 0 && !skipping ? kEofWhileParsingValue : kInvalidNumber);
    number_text_.push_back(static_cast<char>(c));
    std::int32_t exponent = c - '0';
    constexpr std::int32_t max = std::numeric_limits<std::int32_t>::max();
    while (is_digit(peek())) {
      char d = data_[index_++];
      if (skipping) continue;  // its value is never needed, and summing it could overflow
      int digit = d - '0';
      if (exponent >= max / 10 && (exponent > max / 10 || digit > max % 10)) {
        // Beyond any exponent: infinity is refused, anything else is zero.
        if (!mantissa_zero && positive_exponent) return error(kNumberOutOfRange);
        while (is_digit(peek())) discard();
        *out = Number{.kind = Number::Kind::floating, .f = positive ? 0.0 : -0.0};
        return true;
      }
      exponent = exponent * 10 + digit;
      number_text_.push_back(d);
    }
  }
  if (skipping) return true;

  if (integral) {
    std::uint64_t magnitude = 0;
    const char* first = number_text_.data() + (positive ? 0 : 1);
    auto parsed = std::from_chars(first, number_text_.data() + integer_digits, magnitude);
    if (parsed.ec == std::errc{}) {
      constexpr std::uint64_t most_negative = std::uint64_t{1} << 63;
      if (positive) {
        *out = Number{.kind = Number::Kind::unsigned_integer, .u = magnitude};
      } else if (magnitude <= most_negative) {
        *out = Number{.kind = Number::Kind::signed_integer, .i = static_cast<std::int64_t>(0 - magnitude)};
      } else {
        *out = Number{.kind = Number::Kind::floating, .f = -static_cast<double>(magnitude)};
      }
      return true;
    }
  }
  auto value = decimal_to_double(number_text_);
  if (!value) return error(kNumberOutOfRange);
  *out = Number{.kind = Number::Kind::floating, .f = *value};
  return true;
}

// Reads a string after its opening quote into `out`, or only checks it when `out` is null.
bool Reader::parse_string(std::string* out) {
  scratch_.clear();
  Utf8Check utf8;
  std::size_t start = index_;
  for (;;) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data_);
    std::size_t i = index_;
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
    index_ = i;
    if (i == size_) {
      if (out) scratch_.append(data_ + start, i - start);
      if (!fill(1)) return error(kEofWhileParsingString);
      start = index_;
      continue;
    }
    unsigned char c = bytes[i];
    if (c == '"') {
      utf8.interrupt();
      if (out && scratch_.empty()) {
        out->assign(data_ + start, i - start);
      } else if (out) {
        scratch_.append(data_ + start, i - start);
        out->assign(scratch_);
      }
      ++index_;
      return utf8.valid() || error(kInvalidUnicodeCodePoint);
    }
    if (c == '\\') {
      utf8.interrupt();
      if (out) scratch_.append(data_ + start, i - start);
      ++index_;
      if (!parse_escape(out != nullptr)) return false;
      start = index_;
      continue;
    }
    if (out) ++index_;  // a kept string counts the control character, a skipped one does not
    return error(kControlCharacter);
  }
}

bool Reader::parse_escape(bool keep) {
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

bool Reader::parse_unicode_escape() {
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

std::optional<std::uint16_t> Reader::decode_hex_escape() {
  if (!fill(4)) {
    index_ = size_;
    error(kEofWhileParsingString);
    return std::nullopt;
  }
  std::uint16_t n = 0;
  for (int k = 0; k < 4; ++k) {
    int value = hex_value(data_[index_++]);
    if (value < 0) {
      error(kInvalidEscape);
      return std::nullopt;
    }
    n = static_cast<std::uint16_t>(n * 16 + value);
  }
  return n;
}

bool Reader::parse_colon() {
  int c = skip_whitespace();
  if (c == ':') {
    discard();
    return true;
  }
  return peek_error(c < 0 ? kEofWhileParsingObject : kExpectedColon);
}

// Moves to the next element of an array: 1 when one follows, 0 when the array ends (its `]` still unread),
// -1 on a failure.
int Reader::next_element(bool& first) {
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

bool Reader::end_list() {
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

bool Reader::end_object() {
  int c = skip_whitespace();
  if (c == '}') {
    discard();
    return true;
  }
  if (c == ',') return peek_error(kTrailingComma);
  return peek_error(c < 0 ? kEofWhileParsingObject : kTrailingCharacters);
}

// Reads a value of any kind to its end and drops it; nesting is kept on a stack of open brackets.
bool Reader::skip_value() {
  skip_stack_.clear();
  char enclosing = 0;
  for (;;) {
    int c = skip_whitespace();
    if (c < 0) return peek_error(kEofWhileParsingValue);
    char opened = 0;
    switch (c) {
      case 'n':
        discard();
        if (!parse_ident("ull")) return false;
        break;
      case 't':
        discard();
        if (!parse_ident("rue")) return false;
        break;
      case 'f':
        discard();
        if (!parse_ident("alse")) return false;
        break;
      case '"':
        discard();
        if (!parse_string(nullptr)) return false;
        break;
      case '[':
      case '{':
        if (enclosing != 0) skip_stack_.push_back(enclosing);
        enclosing = 0;
        discard();
        opened = static_cast<char>(c);
        break;
      default:
        if (c != '-' && !is_digit(c)) return peek_error(kExpectedSomeValue);
        if (c == '-') discard();
        if (!parse_number(c != '-', nullptr)) return false;
    }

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

    for (;;) {
      c = skip_whitespace();
      if (c == ',' && accept_comma) {
        discard();
        break;
      }
      bool closes = (c == ']' && frame == '[') || (c == '}' && frame == '{');
      if (!closes) {
        if (c < 0) return peek_error(frame == '[' ? kEofWhileParsingList : kEofWhileParsingObject);
        if (accept_comma) return peek_error(frame == '[' ? kExpectedListCommaOrEnd : kExpectedObjectCommaOrEnd);
        break;
      }
      discard();
      if (skip_stack_.empty()) return true;
      frame = skip_stack_.back();
      skip_stack_.pop_back();
      accept_comma = true;
    }

    if (frame == '{') {
      c = skip_whitespace();
      if (c != '"') return peek_error(c < 0 ? kEofWhileParsingObject : kKeyMustBeAString);
      discard();
      if (!parse_string(nullptr)) return false;
      c = skip_whitespace();
      if (c != ':') return peek_error(c < 0 ? kEofWhileParsingObject : kExpectedColon);
      discard();
    }
    enclosing = frame;
  }
}

bool Reader::read(std::int64_t& out) {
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

bool Reader::read(std::string& out) {
  int c = skip_whitespace();
  if (c < 0) return peek_error(kEofWhileParsingValue);
  if (c != '"') return invalid_type_here(kExpectingText);
  discard();
  return parse_string(&out);
}

template <class T>
bool Reader::read(std::optional<T>& out) {
  if (skip_whitespace() == 'n') {
    discard();
    out.reset();
    return parse_ident("ull");
  }
  return read(out.emplace());
}

template <class T>
bool Reader::read(std::vector<T>& out) {
  int c = skip_whitespace();
  if (c < 0) return peek_error(kEofWhileParsingValue);
  if (c != '[') return invalid_type_here(kExpectingList);
  discard();
  bool first = true;
  for (;;) {
    int step = next_element(first);
    if (step < 0) return false;
    if (step == 0) break;
    if (!read(out.emplace_back())) return false;
  }
  return end_list();
}

template <class T>
bool Reader::read_rows(std::vector<T>& out) {
  if (sink_ == nullptr) return read(out);
  int c = skip_whitespace();
  if (c < 0) return peek_error(kEofWhileParsingValue);
  if (c != '[') return invalid_type_here(kExpectingList);
  discard();
  bool first = true;
  for (;;) {
    int step = next_element(first);
    if (step < 0) return false;
    if (step == 0) break;
    T row;
    if (!read(row)) return false;
    sink_->take(std::move(row));
  }
  if (!end_list()) return false;
  if constexpr (std::same_as<T, CatalogRow>) sink_->catalog_ended();
  return true;
}

// ---- The records' fields, in declaration order -------------------------------------------------------------

enum class Presence { required, optional, defaults };

template <class R>
struct Field {
  std::string_view key;
  Presence presence;
  bool (*read)(Reader&, R&);
};

template <class C, class T>
C owner_of(T C::*);
template <class C, class T>
T type_of(T C::*);
template <class T>
constexpr bool is_optional = false;
template <class T>
constexpr bool is_optional<std::optional<T>> = true;

template <auto member>
bool read_member(Reader& reader, decltype(owner_of(member))& record) {
  return reader.read(record.*member);
}

// A field of optional type may be absent or null; any other must be given, unless it is `defaulted`.
template <auto member>
constexpr Field<decltype(owner_of(member))> field(std::string_view key) {
  return {key, is_optional<decltype(type_of(member))> ? Presence::optional : Presence::required, &read_member<member>};
}
template <auto member>
constexpr Field<decltype(owner_of(member))> defaulted(std::string_view key) {
  return {key, Presence::defaults, &read_member<member>};
}

template <>
struct Layout<CatalogRow> {
  static constexpr std::string_view expecting = "struct CatalogRow with 19 elements";
  static constexpr std::array fields{
      field<&CatalogRow::id>("id"),
      field<&CatalogRow::title>("title"),
      field<&CatalogRow::type>("type"),
      field<&CatalogRow::author>("author"),
      field<&CatalogRow::institution>("institution"),
      field<&CatalogRow::main_source>("main_source"),
      field<&CatalogRow::main_ref>("main_ref"),
      field<&CatalogRow::masechta>("masechta"),
      field<&CatalogRow::daf_sort>("daf_sort"),
      field<&CatalogRow::topics>("topics"),
      field<&CatalogRow::summary>("summary"),
      field<&CatalogRow::version>("version"),
      field<&CatalogRow::responds_to>("responds_to"),
      field<&CatalogRow::date_hebrew>("date_hebrew"),
      field<&CatalogRow::published_at>("published_at"),
      field<&CatalogRow::updated_at>("updated_at"),
      field<&CatalogRow::views>("views"),
      field<&CatalogRow::size>("size"),
      field<&CatalogRow::index>("index"),
  };
};

template <>
struct Layout<IndexRow> {
  static constexpr std::string_view expecting = "struct IndexRow with 2 elements";
  static constexpr std::array fields{field<&IndexRow::title>("title"), field<&IndexRow::body>("body")};
};

template <>
struct Layout<BodyRow> {
  static constexpr std::string_view expecting = "struct BodyRow with 6 elements";
  static constexpr std::array fields{
      field<&BodyRow::id>("id"),
      field<&BodyRow::updated_at>("updated_at"),
      field<&BodyRow::body_html>("body_html"),
      defaulted<&BodyRow::body_text>("body_text"),
      field<&BodyRow::refs>("refs"),
      field<&BodyRow::index_body>("index_body"),
  };
};

template <>
struct Layout<Ref> {
  static constexpr std::string_view expecting = "struct Ref with 3 elements";
  static constexpr std::array fields{field<&Ref::ref>("ref"), field<&Ref::source_text>("source_text"),
                                     field<&Ref::is_main>("is_main")};
};

template <>
struct Layout<Catalog> {
  static constexpr std::string_view expecting = "struct Catalog with 4 elements";
  static constexpr std::array fields{field<&Catalog::version>("version"), field<&Catalog::cursor>("cursor"),
                                     field<&Catalog::rows>("rows"), field<&Catalog::ids>("ids")};
};

template <>
struct Layout<Bodies> {
  static constexpr std::string_view expecting = "struct Bodies with 1 element";
  static constexpr std::array fields{field<&Bodies::rows>("rows")};
};

template <>
struct Layout<Meta> {
  static constexpr std::string_view expecting = "struct Meta with 2 elements";
  static constexpr std::array fields{field<&Meta::topics>("topics"), field<&Meta::abbreviations>("abbreviations")};
};

template <>
struct Layout<Abbreviation> {
  static constexpr std::string_view expecting = "struct Abbreviation with 3 elements";
  static constexpr std::array fields{field<&Abbreviation::abbr>("abbr"), field<&Abbreviation::expansion>("expansion"),
                                     field<&Abbreviation::kind>("kind")};
};

template <auto member>
bool read_rows_member(Reader& reader, Pack& pack) {
  return reader.read_rows(pack.*member);
}

template <>
struct Layout<Pack> {
  static constexpr std::string_view expecting = "struct Pack with 8 elements";
  static constexpr std::array fields{
      field<&Pack::format>("format"),
      field<&Pack::version>("version"),
      field<&Pack::created>("created"),
      field<&Pack::cursor>("cursor"),
      field<&Pack::ids>("ids"),
      Field<Pack>{"catalog", Presence::required, &read_rows_member<&Pack::catalog>},
      Field<Pack>{"bodies", Presence::required, &read_rows_member<&Pack::bodies>},
      field<&Pack::meta>("meta"),
  };
};

template <Record R>
bool Reader::read(R& out) {
  int c = skip_whitespace();
  if (c < 0) return peek_error(kEofWhileParsingValue);
  if (c == '[') {
    discard();
    return settle(fields_from_array(out), &Reader::end_list);
  }
  if (c == '{') {
    discard();
    return settle(fields_from_object(out), &Reader::end_object);
  }
  return invalid_type_here(Layout<R>::expecting);
}

template <Record R>
bool Reader::fields_from_array(R& out) {
  bool first = true;
  bool ended = false;
  std::size_t position = 0;
  for (const auto& f : Layout<R>::fields) {
    if (!ended) {
      int step = next_element(first);
      if (step < 0) return false;
      ended = step == 0;
    }
    if (ended && f.presence != Presence::defaults) {
      return custom("invalid length " + std::to_string(position) + ", expected " + std::string(Layout<R>::expecting));
    }
    if (!ended && !f.read(*this, out)) return false;
    ++position;
  }
  return true;
}

template <Record R>
bool Reader::fields_from_object(R& out) {
  constexpr const auto& fields = Layout<R>::fields;
  static_assert(fields.size() <= 32);
  std::uint32_t given = 0;
  std::size_t hint = 0;  // keys usually come in table order: look for the one after the last first
  bool first = true;
  for (;;) {
    int c = skip_whitespace();
    if (c == '}') break;
    if (c == ',' && !first) {
      discard();
      c = skip_whitespace();
    } else if (c < 0) {
      return peek_error(kEofWhileParsingObject);
    } else if (first) {
      first = false;
    } else {
      return peek_error(kExpectedObjectCommaOrEnd);
    }
    if (c != '"') {
      if (c == '}') return peek_error(kTrailingComma);
      return peek_error(c < 0 ? kEofWhileParsingValue : kKeyMustBeAString);
    }
    discard();
    if (!parse_string(&key_)) return false;

    std::size_t index = fields.size();
    for (std::size_t k = 0; k < fields.size(); ++k) {
      std::size_t candidate = (hint + k) % fields.size();
      if (fields[candidate].key == key_) {
        index = candidate;
        break;
      }
    }
    if (index == fields.size()) {
      if (!parse_colon() || !skip_value()) return false;
      continue;
    }
    if (given & (std::uint32_t{1} << index)) return custom("duplicate field `" + key_ + "`");
    given |= std::uint32_t{1} << index;
    hint = index + 1;
    if (!parse_colon() || !fields[index].read(*this, out)) return false;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!(given & (std::uint32_t{1} << i)) && fields[i].presence == Presence::required) {
      return custom("missing field `" + std::string(fields[i].key) + "`");
    }
  }
  return true;
}

template <class R, class Input>
std::expected<R, std::string> read_whole(const Input& input, PackRowSink* sink = nullptr) {
  Reader reader(input);
  reader.set_sink(sink);
  R record;
  if (reader.read(record) && reader.end() && !reader.source_failed()) return record;
  return std::unexpected(std::move(reader).failure());
}

}  // namespace

template <class R>
std::expected<R, std::string> read_record(std::string_view json) {
  return read_whole<R>(json);
}

template <class R>
std::expected<R, std::string> read_record(const ByteSource& source) {
  return read_whole<R>(source);
}

std::expected<Pack, std::string> read_pack_rows(const ByteSource& source, PackRowSink& sink) {
  return read_whole<Pack>(source, &sink);
}

#define ZARVELON_PACK_READERS(R)                                                \
  template std::expected<R, std::string> read_record<R>(std::string_view json); \
  template std::expected<R, std::string> read_record<R>(const ByteSource& source);
ZARVELON_PACK_READERS(CatalogRow)
ZARVELON_PACK_READERS(IndexRow)
ZARVELON_PACK_READERS(BodyRow)
ZARVELON_PACK_READERS(Ref)
ZARVELON_PACK_READERS(Catalog)
ZARVELON_PACK_READERS(Bodies)
ZARVELON_PACK_READERS(Meta)
ZARVELON_PACK_READERS(Abbreviation)
ZARVELON_PACK_READERS(Pack)
#undef ZARVELON_PACK_READERS

}  // namespace zarvelon::pack
