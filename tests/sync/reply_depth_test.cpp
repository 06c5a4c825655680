// Replies nested deeper than the readers' limit are refused; within it they are read and
// written again, on a thread whose stack allows no recursion once per level.

#include <gtest/gtest.h>

#include "support/deep_json.hpp"
#include "support/fake_site.hpp"
#include "sync/http.hpp"
#include "sync/json_value.hpp"
#include "sync/site.hpp"

namespace zarvelon::sync {
namespace {

using testing::json_reply;
using testing::nested_arrays;
using testing::nested_objects;
using testing::run_on_small_stack;

// The depth bound as a size, so the cases below can build texts at exactly `limit` levels and at
// one level past it.
const std::size_t limit = static_cast<std::size_t>(max_json_depth);

// One text for the depth checks: `read` true means it must parse and come back byte for byte;
// false means it must be refused with the nesting text.
struct DepthCase {
  std::string name;
  std::string text;
  bool read;
};

std::vector<DepthCase> depth_cases() {
  // The mixed case nests `limit - 1` arrays inside one object, giving exactly `limit` levels. The
  // last two cases check that depth is refused even when the deep part sits among shallow values
  // or comes before a syntax error; the depth failure is the one reported, not the broken text.
  return {
      {"arrays at the limit", nested_arrays(limit), true},
      {"objects at the limit", nested_objects(limit), true},
      {"arrays and objects at the limit", "{\"a\":" + nested_arrays(limit - 1) + "}", true},
      {"arrays one past the limit", nested_arrays(limit + 1), false},
      {"objects one past the limit", nested_objects(limit + 1), false},
      {"arrays 100,000 deep", nested_arrays(100'000), false},
      {"objects 100,000 deep", nested_objects(100'000), false},
      {"deep within an array of shallow values", "[1,{\"a\":[]}," + nested_arrays(100'000) + ",2]", false},
      {"deep after a broken text", nested_arrays(100'000) + "x", false},
  };
}

TEST(ParseJson, RefusesNestingBeyondTheLimitWithoutRecursion) {
  for (const DepthCase& c : depth_cases()) {
    SCOPED_TRACE(c.name);
    // The small stack allows no recursion once per level, so a reader that recursed per level
    // would crash on the 100,000-deep texts instead of returning an error.
    run_on_small_stack([&] {
      auto value = parse_json(c.text);
      if (!c.read) {
        ASSERT_FALSE(value);
        EXPECT_EQ(value.error(), nested_too_deep_text());
        return;
      }
      ASSERT_TRUE(value) << value.error();
      // Copying a `limit`-deep value and printing it must also stay within the small stack. The
      // texts hold no blanks, so the compact print must equal them exactly.
      const nlohmann::json copy = *value;
      EXPECT_EQ(compact_json(copy), c.text);
    });
  }
}

// The reader's own description of what is wrong with `text`.
std::string readers_fault(const char* text) {
  // A text the reader accepts returns "read as" and its dump, so a case that unexpectedly parses
  // shows up as a mismatch rather than a crash.
  try {
    return "read as " + nlohmann::json::parse(text).dump();
  } catch (const nlohmann::json::exception& fault) {
    return fault.what();
  }
}

TEST(ParseJson, BuildsWhatTheReaderBuildsAndFailsInItsWords) {
  // The texts include integers past the signed 64-bit range, a repeated key "b", escaped surrogate
  // pairs and an empty key. Comparing compact prints makes `parse_json` match the library's own
  // choices on all of these.
  for (const char* text : {"null", " 7 ", "-0", "18446744073709551615", "12345678901234567890123", "3.0", "1E2",
                           R"("\u05d0\ud83d\ude00")", R"({"b":[1,{}],"a":null,"b":{"c":[true,false]}})",
                           R"([{"k":1,"k":[2,{"k":3}]},[],{}])", "[[],[[]],{\"\":{}}]"}) {
    SCOPED_TRACE(text);
    auto value = parse_json(text);
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ(compact_json(*value), compact_json(nlohmann::json::parse(text)));
  }
  // Each failure text must equal the library exception's `what()` for the same input, so callers
  // see the reader's own wording.
  for (const char* broken : {"", "[1,", "{\"a\"}", "[1] [2]", "[1,]", "\"\xff\"", "{\"a\":1", "[[[[x]]]]"}) {
    SCOPED_TRACE(broken);
    auto value = parse_json(broken);
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error(), readers_fault(broken));
  }
  EXPECT_EQ(nested_too_deep_text(), "the value is nested deeper than 512 levels");
  // `read_json` reports the same depth failure, with `json_failure_prefix` put in front.
  EXPECT_EQ(read_json(nested_arrays(limit + 1)).error(), std::string(json_failure_prefix) + nested_too_deep_text());
}

TEST(SiteSearch, ARepliesDepthIsLimitedWhateverItsKind) {
  testing::FakeSite site;
  for (const DepthCase& c : depth_cases()) {
    SCOPED_TRACE(c.name);
    // The search reply goes through the same depth limit, so a deep reply from the site fails with
    // the prefixed nesting text.
    site.answer(std::string(search_path), json_reply(c.text));
    run_on_small_stack([&] {
      auto hits = search_site("q");
      if (!c.read) {
        ASSERT_FALSE(hits);
        EXPECT_EQ(hits.error(), std::string(json_failure_prefix) + nested_too_deep_text());
        return;
      }
      ASSERT_TRUE(hits) << hits.error();
      EXPECT_EQ(compact_json(*hits), c.text);
    });
  }
}

}  // namespace
}  // namespace zarvelon::sync
