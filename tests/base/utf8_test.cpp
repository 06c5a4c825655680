// The one set of UTF-8 rules: well-formed sequences, and the extent of an ill-formed one.

#include <gtest/gtest.h>

#include <string>

#include "base/utf8.hpp"

namespace zarvelon::base {
namespace {

struct Utf8Case {
  std::string text;
  bool valid;
};

TEST(ValidUtf8, AcceptsWellFormedTextOnly) {
  for (const Utf8Case& c : {Utf8Case{"", true},
                            Utf8Case{"plain ASCII, longer than eight bytes", true},
                            Utf8Case{"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", true},  // Hebrew, two bytes each
                            Utf8Case{"\xE2\x80\x8F", true},                      // right-to-left mark
                            Utf8Case{"\xF0\x9F\x93\x96", true},                  // four bytes
                            Utf8Case{"\xF4\x8F\xBF\xBF", true},                  // U+10FFFF
                            Utf8Case{"\x80", false},                             // lone continuation
                            Utf8Case{"\xC0\xAF", false},                         // overlong '/'
                            Utf8Case{"\xC1\xBF", false},
                            Utf8Case{"\xE0\x9F\xBF", false},                     // overlong three bytes
                            Utf8Case{"\xED\xA0\x80", false},                     // surrogate
                            Utf8Case{"\xF0\x8F\xBF\xBF", false},                 // overlong four bytes
                            Utf8Case{"\xF4\x90\x80\x80", false},                 // above U+10FFFF
                            Utf8Case{"\xF5\x80\x80\x80", false},
                            Utf8Case{"\xFF", false},
                            Utf8Case{"abcdefgh\xD7", false},                     // cut after the fast path
                            Utf8Case{"\xD7\xA9\xD7", false}}) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(valid_utf8(c.text), c.valid);
  }
}

TEST(Utf8SequenceAt, MeasuresTheMaximalIllFormedPrefix) {
  struct Case {
    std::string text;
    std::size_t length;
    bool valid;
  };
  for (const Case& c : {Case{"a", 1, true}, Case{"\xD7\xA9", 2, true}, Case{"\xF0\x9F\x93\x96", 4, true},
                        Case{"\xE2\x80", 2, false},      // cut short: both bytes are one fault
                        Case{"\xE2\x80x", 2, false},     // interrupted
                        Case{"\xED\xA0\x80", 1, false},  // a surrogate fails at its second byte
                        Case{"\xBF", 1, false}}) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    const Utf8Sequence sequence = utf8_sequence_at(c.text, 0);
    EXPECT_EQ(sequence.length, c.length);
    EXPECT_EQ(sequence.valid, c.valid);
  }
}

TEST(FirstCodePoints, CutsAtACharacterBoundary) {
  const std::string hebrew = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";
  EXPECT_EQ(first_code_points(hebrew, 2), "\xD7\xA9\xD7\x9C");
  EXPECT_EQ(first_code_points(hebrew, 4), hebrew);
  EXPECT_EQ(first_code_points(hebrew, 10), hebrew);
  EXPECT_EQ(first_code_points("abc", 0), "");
}

}  // namespace
}  // namespace zarvelon::base
