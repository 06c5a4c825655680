// Decoding arguments by type, and the faults that name the key and the command.

#include "commands/arguments.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/app_fixture.hpp"
#include "support/sql.hpp"

namespace zarvelon::commands {
namespace {

using Json = nlohmann::json;

// One JSON text and what exact_int64 must make of it, with nullopt meaning refused.
struct IntegerCase {
  const char* json;
  std::optional<std::int64_t> value;
};

// The cases cover the edges of the signed 64-bit range, with INT64_MAX and INT64_MIN taken and one
// beyond either side refused. Values above that range, up to the unsigned maximum and beyond it,
// are refused too. So are 3.0 and 1e3, whole in value but written with a fraction or exponent, as
// well as strings, booleans, null and arrays. "-0" decodes to 0.
TEST(Integers, OnlyWholeNumbersWrittenWithoutFractionOrExponentWithin64Bits) {
  for (const IntegerCase& c :
       {IntegerCase{"3", 3}, IntegerCase{"-3", -3}, IntegerCase{"0", 0}, IntegerCase{"-0", 0},
        IntegerCase{"9223372036854775807", INT64_MAX}, IntegerCase{"-9223372036854775808", INT64_MIN},
        IntegerCase{"9223372036854775808", std::nullopt}, IntegerCase{"-9223372036854775809", std::nullopt},
        IntegerCase{"18446744073709551615", std::nullopt}, IntegerCase{"18446744073709551616", std::nullopt},
        IntegerCase{"3.0", std::nullopt}, IntegerCase{"3.5", std::nullopt}, IntegerCase{"1e3", std::nullopt},
        IntegerCase{"1E0", std::nullopt}, IntegerCase{"\"3\"", std::nullopt}, IntegerCase{"true", std::nullopt},
        IntegerCase{"null", std::nullopt}, IntegerCase{"[3]", std::nullopt}}) {
    // The trace names the JSON text, so a failing case can be found.
    SCOPED_TRACE(c.json);
    EXPECT_EQ(exact_int64(Json::parse(c.json)), c.value);
  }
}

// One row of the table: the JSON arguments, and one flag per decoder saying whether that decoder
// accepts the value under "v".
struct TypeCase {
  const char* args;
  bool text, boolean, integer, integer_list, text_list, value_list, object;
};

TEST(Arguments, EachTypeAcceptsOnlyItsOwnJson) {
  // Each case is {"v": <value>}; the columns say which decoders accept it.
  for (const TypeCase& c : {
           // Worked rows: 1.0 is accepted by no decoder, not even integer. The empty array is
           // accepted by all three list decoders, since it has no element of the wrong type.
           // value_list takes any array, whatever its elements, and null is accepted by none.
           TypeCase{R"({"v":"x"})", true, false, false, false, false, false, false},
           TypeCase{R"({"v":""})", true, false, false, false, false, false, false},
           TypeCase{R"({"v":true})", false, true, false, false, false, false, false},
           TypeCase{R"({"v":false})", false, true, false, false, false, false, false},
           TypeCase{R"({"v":1})", false, false, true, false, false, false, false},
           TypeCase{R"({"v":0})", false, false, true, false, false, false, false},
           TypeCase{R"({"v":1.0})", false, false, false, false, false, false, false},
           TypeCase{R"({"v":null})", false, false, false, false, false, false, false},
           TypeCase{R"({"v":[]})", false, false, false, true, true, true, false},
           TypeCase{R"({"v":[1,-2,9223372036854775807]})", false, false, false, true, false, true, false},
           TypeCase{R"({"v":[1,2.0]})", false, false, false, false, false, true, false},
           TypeCase{R"({"v":[1,"2"]})", false, false, false, false, false, true, false},
           TypeCase{R"({"v":["a","b"]})", false, false, false, false, true, true, false},
           TypeCase{R"({"v":["a",null]})", false, false, false, false, false, true, false},
           TypeCase{R"({"v":[null,{},[]]})", false, false, false, false, false, true, false},
           TypeCase{R"({"v":{}})", false, false, false, false, false, false, true},
           TypeCase{R"({"v":{"a":[1],"b":null}})", false, false, false, false, false, false, true},
       }) {
    SCOPED_TRACE(c.args);
    const Json args = Json::parse(c.args);
    // The command name given here is the one fault texts quote.
    const Arguments arguments("cmd", args);
    // All seven decoders are asked about the same key, so each row shows which decoders accept the
    // value and that all the others refuse it.
    EXPECT_EQ(arguments.text("v").has_value(), c.text);
    EXPECT_EQ(arguments.boolean("v").has_value(), c.boolean);
    EXPECT_EQ(arguments.integer("v").has_value(), c.integer);
    EXPECT_EQ(arguments.integer_list("v").has_value(), c.integer_list);
    EXPECT_EQ(arguments.text_list("v").has_value(), c.text_list);
    EXPECT_EQ(arguments.value_list("v").has_value(), c.value_list);
    EXPECT_EQ(arguments.object("v").has_value(), c.object);
  }
}

// Each decoder must keep the value as sent: Hebrew text unchanged, false rather than absent,
// negative integers, an empty string as a list element, and null inside a value list.
TEST(Arguments, DecodedValuesAreTheSentOnes) {
  const Json args =
      Json::parse(R"({"t":"שלום","b":false,"i":-7,"il":[5,-1],"tl":["a",""],"vl":[1,"x",null],"o":{"k":1}})");
  const Arguments a("cmd", args);
  EXPECT_EQ(*a.text("t"), "שלום");
  EXPECT_EQ(*a.boolean("b"), false);
  EXPECT_EQ(*a.integer("i"), -7);
  EXPECT_EQ(*a.integer_list("il"), (std::vector<std::int64_t>{5, -1}));
  EXPECT_EQ(*a.text_list("tl"), (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(Json(*a.value_list("vl")), Json::parse(R"([1,"x",null])"));
  EXPECT_EQ(*a.object("o"), Json::parse(R"({"k":1})"));
}

// A type fault names the key, the command, what was found (its kind and its text) and the expected
// kind. A list fault also gives the index of the bad element; here index 1 is the string "2". A
// missing key has its own wording.
TEST(Arguments, FaultsNameTheKeyTheCommandAndTheReason) {
  const Json args = Json::parse(R"({"on":1,"id":3.0,"ids":[1,"2"]})");
  const Arguments a("set_wanted", args);
  EXPECT_EQ(a.boolean("on").error(),
            R"(invalid args "on" for command "set_wanted": found integer 1, expected a boolean)");
  EXPECT_EQ(
      a.integer("id").error(),
      R"(invalid args "id" for command "set_wanted": found floating-point number 3.0, expected a signed 64-bit integer)");
  EXPECT_EQ(
      a.integer_list("ids").error(),
      R"(invalid args "ids" for command "set_wanted": element 1: found string "2", expected a signed 64-bit integer)");
  EXPECT_EQ(a.text("kind").error(), R"(invalid args "kind" for command "set_wanted": the key is missing)");
}

// When the arguments are not an object, asking for any key gives the missing-key fault, not a
// fault about the arguments as a whole.
TEST(Arguments, ArgumentsThatAreNotAnObjectLackEveryKey) {
  for (const char* args : {"null", "[]", R"(["path"])", "\"path\"", "1"}) {
    SCOPED_TRACE(args);
    const Json parsed = Json::parse(args);
    EXPECT_EQ(Arguments("import_pack", parsed).text("path").error(),
              R"(invalid args "path" for command "import_pack": the key is missing)");
  }
}

// The same rules through the dispatcher: the command does not run and nothing changes.
class CommandArguments : public testing::AppTest {};

// One faulty call: the command, its arguments as JSON text, and the key the fault must name.
struct FaultCase {
  const char* command;
  const char* args;
  const char* key;
};

// The cases cover a missing key (query without sql, download without ids), a wrong type, null
// where text is needed, a list with a bad element, and arguments that are not an object (source
// with []).
TEST_F(CommandArguments, AFaultyArgumentRejectsTheCallNamingKeyAndCommand) {
  for (const FaultCase& c : {
           FaultCase{"query", R"({"params":[]})", "sql"},
           FaultCase{"query", R"({"sql":"SELECT 1","params":{}})", "params"},
           FaultCase{"set_wanted", R"({"kind":"topic","value":"x","on":1})", "on"},
           FaultCase{"set_wanted", R"({"kind":"topic","value":null,"on":true})", "value"},
           FaultCase{"discard_outbox", R"({"id":3.0})", "id"},
           FaultCase{"discard_outbox", R"({"id":"3"})", "id"},
           FaultCase{"remove", R"({"ids":[1.5]})", "ids"},
           FaultCase{"download", R"({})", "ids"},
           FaultCase{"send", R"({"kind":"submit","fields":[],"files":[]})", "fields"},
           FaultCase{"send", R"({"kind":"submit","fields":{},"files":[1]})", "files"},
           FaultCase{"import_pack", R"({"path":7})", "path"},
           FaultCase{"source", R"([])", "ref"},
           FaultCase{"site_search", R"({"q":null})", "q"},
           FaultCase{"set_download_mode", R"({"mode":true})", "mode"},
       }) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    const testing::ReplyProbe::Answer answer = call(c.command, Json::parse(c.args));
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(
        answer.payload.starts_with(std::string("invalid args \"") + c.key + "\" for command \"" + c.command + "\": "))
        << answer.payload;
  }
  // None of the faulty set_wanted calls inserted a row, which shows the rejected commands did not
  // run.
  db::Connection conn = open();
  EXPECT_EQ(testing::scalar(conn, "SELECT count(*) FROM wanted"), "0");
}

TEST_F(CommandArguments, ExtraKeysAreIgnored) {
  // Keys the command does not read are ignored; discarding an unknown id then answers null.
  const auto answer = call("discard_outbox", Json::parse(R"({"id":3,"archive":"x","app":1,"more":[]})"));
  EXPECT_TRUE(answer.ok) << answer.payload;
  EXPECT_EQ(answer.payload, "null");
}

// Builds an array nested depth levels deep: depth 1 gives [], and depth 3 wraps it twice, giving
// [[[]]].
Json nested_array(std::size_t depth) {
  Json value = Json::array();
  for (std::size_t level = 1; level < depth; ++level) value = Json::array({std::move(value)});
  return value;
}

// A value one level past max_argument_depth is refused with the 512-level text. At exactly the
// bound, ?1 binds the params array's single element, itself an array of one element, so
// json_array_length answers 1.
TEST_F(CommandArguments, AValueNestedBeyondTheBoundIsRefusedBeforeAnyCopy) {
  const auto refused =
      call("query", Json{{"sql", "SELECT 1 AS one"}, {"params", nested_array(max_argument_depth + 1)}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.payload,
            R"(invalid args "params" for command "query": the value is nested deeper than 512 levels)");

  const auto within =
      call("query", Json{{"sql", "SELECT json_array_length(?1) AS one"}, {"params", nested_array(max_argument_depth)}});
  EXPECT_TRUE(within.ok) << within.payload;
  EXPECT_EQ(within.payload, R"([{"one":1}])");
}

}  // namespace
}  // namespace zarvelon::commands
