// A wrong-typed string in a record is shown in the failure text only in part: it may be
// megabytes long, and the text goes to standard error and to the page.

#include <gtest/gtest.h>

#include <string>

#include "pack/records_json.hpp"

namespace zarvelon::pack {
namespace {

std::string failure_of(std::string_view json) {
  auto ref = read_record<Ref>(json);
  return ref ? std::string("read") : ref.error();
}

TEST(WrongTypedString, IsShownUpToAHundredCodePoints) {
  const std::string hundred_alefs = [] {
    std::string text;
    for (int i = 0; i < 100; ++i) text += "\xD7\x90";
    return text;
  }();
  struct Case {
    std::string value;
    std::string shown;
  };
  for (const Case& c : {Case{std::string(100, 'x'), std::string(100, 'x')},
                        Case{std::string(101, 'x'), std::string(100, 'x') + "\u2026"},
                        Case{std::string(10'000'000, 'y'), std::string(100, 'y') + "\u2026"},
                        Case{hundred_alefs, hundred_alefs}, Case{hundred_alefs + "\xD7\x91", hundred_alefs + "\u2026"},
                        Case{std::string(99, 'z') + "\\t\\u0001", std::string(99, 'z') + "\\t\u2026"}}) {
    SCOPED_TRACE(c.value.size());
    const std::string json = R"({"source_text":"s","is_main":")" + c.value + "\"}";
    const std::string text = failure_of(json);
    EXPECT_TRUE(text.starts_with("invalid type: string \"" + c.shown + "\", expected i64 at line 1 column "))
        << text.substr(0, 300);
    EXPECT_LT(text.size(), 400u);
  }
}

}  // namespace
}  // namespace zarvelon::pack
