/*
 * Checks how the record reader turns JSON text into catalog, body, meta and pack records. Each
 * record may come as an object keyed by field name or as an array in field order, and every
 * failure must give one exact text with the line and column where it was found. outcome() reads
 * each input once as a whole string and twice through in_chunks(), so every expectation also
 * asserts that streamed reading gives the same text and, on success, an equal record. Columns
 * count bytes and name the last byte consumed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pack/records_json.hpp"

namespace zarvelon::pack {
namespace {

// Hands out the input `chunk` bytes at a time, as a reply body arrives.
ByteSource in_chunks(std::string_view json, std::size_t chunk) {
  // The lambda is not mutable, so its copied captures are const; keeping the position behind a
  // shared_ptr still lets each call advance it, and copies of the ByteSource share one position.
  auto offset = std::make_shared<std::size_t>(0);
  return [json, chunk, offset](std::span<char> buffer) -> std::expected<std::size_t, std::string> {
    // Each call gives at most `chunk` bytes, never more than the buffer holds or than remain; once
    // all of json is handed out, every later call returns 0.
    std::size_t n = std::min({chunk, buffer.size(), json.size() - *offset});
    std::copy_n(json.data() + *offset, n, buffer.data());
    *offset += n;
    return n;
  };
}

constexpr std::string_view kOk = "ok";

// "ok" or the failure text; reading the same input as a stream, in small and odd pieces, must give the same.
template <class R>
std::string outcome(std::string_view json) {
  // The whole-string read sets the expected text, and both streamed reads must match it exactly,
  // line and column included. Pieces of 1 byte put every token and escape across a boundary, and
  // pieces of 5 bytes move the boundaries by an odd step.
  auto whole = read_record<R>(json);
  std::string text = whole ? std::string(kOk) : whole.error();
  for (std::size_t chunk : {std::size_t{1}, std::size_t{5}}) {
    auto streamed = read_record<R>(in_chunks(json, chunk));
    EXPECT_EQ(streamed ? std::string(kOk) : streamed.error(), text) << "read " << chunk << " bytes at a time";
    if (whole && streamed) {
      // Records are compared only when both reads succeed; a difference in success alone already
      // fails the text comparison above, since one side is "ok".
      EXPECT_TRUE(*whole == *streamed);
    }
  }
  return text;
}

struct Case {
  // A pointer to one instantiation of outcome, so a single list can mix record types such as Ref,
  // Catalog and Meta.
  std::string (*read)(std::string_view);
  std::string_view json;
  std::string_view expected;
};

void check(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.json));
    EXPECT_EQ(c.read(c.json), c.expected);
  }
}

// A catalog row built from its members, so that a test can leave some out or reorder them.
using Members = std::vector<std::pair<std::string, std::string>>;
// Nineteen members in the record's field order, each value raw JSON text, so strings keep their
// quotes. ArrayFormReadsLikeObjectForm builds the array form from this order, so reordering here
// changes what that test reads.
Members row_members() {
  return {{"id", "1"},
          {"title", "\"כותרת\""},
          {"type", "\"zarvela\""},
          {"author", "\"ר' משה\""},
          {"institution", "null"},
          {"main_source", "\"שבת ב.\""},
          {"main_ref", "\"Shabbat 2a\""},
          {"masechta", "\"shabbat\""},
          {"daf_sort", "4"},
          {"topics", "[\"שבת\",\"חגים\"]"},
          {"summary", "\"s\""},
          {"version", "3"},
          {"responds_to", "12"},
          {"date_hebrew", "\"ה' אדר\""},
          {"published_at", "\"2024-03-01\""},
          {"updated_at", "\"2024-03-02 10:00\""},
          {"views", "7"},
          {"size", "9000"},
          {"index", "{\"title\":\"כותרת\",\"body\":\"מטא\"}"}};
}
std::string object_of(const Members& members) {
  std::string json = "{";
  // A comma goes before each member but the first, that is, whenever json already holds more than
  // the opening brace.
  for (const auto& [key, value] : members) json += (json.size() > 1 ? "," : "") + ("\"" + key + "\":" + value);
  return json + "}";
}
Members without(Members members, std::initializer_list<std::string_view> keys) {
  // Removes every member whose key is listed; listed keys that are not present are ignored.
  std::erase_if(members, [&](const auto& m) { return std::ranges::find(keys, m.first) != keys.end(); });
  return members;
}
Members with(Members members, std::string_view key, std::string value) {
  // A key that is not present leaves the members unchanged, so a misspelt key tests the unchanged
  // row.
  for (auto& m : members) {
    if (m.first == key) m.second = std::move(value);
  }
  return members;
}

CatalogRow catalog_row(const Members& members) {
  // On failure the test is marked failed and a default row is returned, so the caller's
  // comparisons still run.
  auto row = read_record<CatalogRow>(object_of(members));
  EXPECT_TRUE(row) << row.error();
  return row.value_or(CatalogRow{});
}

TEST(RecordValues, ObjectFormFillsEveryField) {
  CatalogRow row = catalog_row(row_members());
  EXPECT_EQ(row.id, 1);
  EXPECT_EQ(row.title, "כותרת");
  EXPECT_EQ(row.type, "zarvela");
  EXPECT_EQ(row.author, "ר' משה");
  EXPECT_EQ(row.institution, std::nullopt);
  EXPECT_EQ(row.main_source, "שבת ב.");
  EXPECT_EQ(row.main_ref, "Shabbat 2a");
  EXPECT_EQ(row.masechta, "shabbat");
  EXPECT_EQ(row.daf_sort, 4);
  EXPECT_EQ(row.topics, (std::vector<std::string>{"שבת", "חגים"}));
  EXPECT_EQ(row.summary, "s");
  EXPECT_EQ(row.version, 3);
  EXPECT_EQ(row.responds_to, 12);
  EXPECT_EQ(row.date_hebrew, "ה' אדר");
  EXPECT_EQ(row.published_at, "2024-03-01");
  EXPECT_EQ(row.updated_at, "2024-03-02 10:00");
  EXPECT_EQ(row.views, 7);
  EXPECT_EQ(row.size, 9000);
  EXPECT_EQ(row.index, (IndexRow{"כותרת", "מטא"}));
}

TEST(RecordValues, KeyOrderDoesNotMatter) {
  Members reversed = row_members();
  // Reversing puts index first and id last; the read must not depend on where a key appears.
  std::ranges::reverse(reversed);
  EXPECT_TRUE(catalog_row(reversed) == catalog_row(row_members()));
}

TEST(RecordValues, ArrayFormReadsLikeObjectForm) {
  std::string array = "[";
  // The values alone, in row_members() order, make a 19-element array whose positions are the
  // record's field order.
  for (const auto& [key, value] : row_members()) array += (array.size() > 1 ? "," : "") + value;
  array += "]";
  auto from_array = read_record<CatalogRow>(array);
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_TRUE(*from_array == catalog_row(row_members()));

  auto pack_from_objects = read_pack(R"({"format":"zarvelon-pack","version":2,"created":"2025-01-01T00:00:00Z",
    "cursor":"c9","ids":[1,-2],"catalog":[],
    "bodies":[{"id":2,"updated_at":"u","body_html":"<p>גוף</p>","body_text":"גוף",
               "refs":[{"ref":null,"source_text":"מקור","is_main":1},{"ref":"Berakhot 2a","source_text":"ב","is_main":0}],
               "index_body":"i"}],
    "meta":{"topics":["שבת"],"abbreviations":[{"abbr":"רמב\"ם","expansion":"רבי משה בן מימון","kind":"person"}]}})");
  // Every nested record here is an array too: each body row, each ref inside it, meta and its
  // abbreviation. So the array form applies at any depth, not only at the top.
  auto pack_from_arrays = read_pack(R"(["zarvelon-pack",2,"2025-01-01T00:00:00Z","c9",[1,-2],[],
    [[2,"u","<p>גוף</p>","גוף",[[null,"מקור",1],["Berakhot 2a","ב",0]],"i"]],
    [["שבת"],[["רמב\"ם","רבי משה בן מימון","person"]]]])");
  ASSERT_TRUE(pack_from_objects) << pack_from_objects.error();
  ASSERT_TRUE(pack_from_arrays) << pack_from_arrays.error();
  EXPECT_TRUE(*pack_from_objects == *pack_from_arrays);
  EXPECT_EQ(pack_from_arrays->bodies.at(0).refs.at(0), (Ref{std::nullopt, "מקור", 1}));
  EXPECT_EQ(pack_from_arrays->meta.abbreviations.at(0).abbr, "רמב\"ם");
  EXPECT_EQ(pack_from_arrays->ids, (std::vector<std::int64_t>{1, -2}));
}

TEST(RecordValues, TopRecordsReadInBothForms) {
  // An object-form Catalog whose one row is in array form, so the form is chosen record by record;
  // the row's last element, the array ["a","b"], reads as an IndexRow.
  auto catalog = read_catalog(R"({"version":2,"cursor":"c","rows":[[1,"t","z",null,null,null,null,null,null,[],null,
    1,null,null,null,"u",1,2,["a","b"]]],"ids":[1]})");
  ASSERT_TRUE(catalog) << catalog.error();
  EXPECT_EQ(catalog->rows.at(0).index, (IndexRow{"a", "b"}));
  // In array form a Catalog is version, cursor, rows, ids, in that order.
  auto catalog_array = read_catalog(R"([2,"c",[],[]])");
  ASSERT_TRUE(catalog_array) << catalog_array.error();
  EXPECT_EQ(catalog_array->version, 2);
  EXPECT_EQ(catalog_array->cursor, "c");

  auto bodies = read_bodies(R"({"rows":[]})");
  ASSERT_TRUE(bodies) << bodies.error();
  EXPECT_TRUE(bodies->rows.empty());
  // The outer array is Bodies with its single rows element; the text " t" keeps its leading space.
  auto bodies_array = read_bodies(R"([[[7,"u","h"," t",[],"i"]]])");
  ASSERT_TRUE(bodies_array) << bodies_array.error();
  EXPECT_EQ(bodies_array->rows.at(0).body_text, " t");

  auto meta = read_meta(R"([["a","b"],[]])");
  ASSERT_TRUE(meta) << meta.error();
  EXPECT_EQ(meta->topics, (std::vector<std::string>{"a", "b"}));
}

TEST(RecordValues, OptionalFieldsAbsentNullOrEmpty) {
  EXPECT_EQ(catalog_row(without(row_members(), {"author"})).author, std::nullopt);
  // A null or absent field reads as nullopt, while an empty string stays a present value.
  EXPECT_EQ(catalog_row(with(row_members(), "author", "null")).author, std::nullopt);
  EXPECT_EQ(catalog_row(with(row_members(), "author", "\"\"")).author, std::optional<std::string>(""));
  EXPECT_EQ(catalog_row(with(row_members(), "daf_sort", "null")).daf_sort, std::nullopt);
  EXPECT_EQ(catalog_row(with(row_members(), "responds_to", "-5")).responds_to, -5);

  // All ten optional fields left out at once; the required ones, such as topics and views, must
  // still be read.
  CatalogRow sparse =
      catalog_row(without(row_members(), {"author", "institution", "main_source", "main_ref", "masechta", "daf_sort",
                                          "summary", "responds_to", "date_hebrew", "published_at"}));
  EXPECT_FALSE(sparse.author || sparse.institution || sparse.main_source || sparse.main_ref || sparse.masechta ||
               sparse.daf_sort || sparse.summary || sparse.responds_to || sparse.date_hebrew || sparse.published_at);
  EXPECT_TRUE(sparse.topics.size() == 2 && sparse.views == 7);
}

TEST(RecordValues, BodyTextDefaultsOnlyWhenLeftOut) {
  auto left_out = read_record<BodyRow>(R"({"id":1,"updated_at":"u","body_html":"h","refs":[],"index_body":"i"})");
  ASSERT_TRUE(left_out) << left_out.error();
  // body_text may be left out and then reads as empty, but an explicit null is refused below: the
  // null ends at column 57.
  EXPECT_EQ(left_out->body_text, "");
  EXPECT_EQ(left_out->index_body, "i");
  EXPECT_EQ(
      outcome<BodyRow>(R"({"id":1,"updated_at":"u","body_html":"h","body_text":null,"refs":[],"index_body":"i"})"),
      "invalid type: null, expected a string at line 1 column 57");
}

TEST(RecordValues, UnknownKeysAreSkippedWhateverTheyHold) {
  Members extra = row_members();
  // Inserted at position 3, between type and author, so an unknown member holding deep nesting and
  // an escaped quote is skipped in the middle of known members.
  extra.insert(extra.begin() + 3, {"extra", R"({"a":[1,{"b":[true,false,null,"s\"}",-1.5e+300,0.0]}],"c":{}})"});
  extra.emplace_back("more", "[[[]]]");
  // Repeating an unknown key is accepted, unlike a known key, which KnownKeyTwiceIsRefused shows
  // being refused.
  extra.emplace_back("more", "\"repeats of an unknown key are not checked\"");
  extra.emplace_back("Views", "\"keys are compared with case\"");
  // A lone surrogate escape passes here because a skipped string is only checked for its form; the
  // same escape in a kept text fails in EscapedSurrogatesMustPairInKeptTexts.
  extra.emplace_back("lone", R"("\ud800")");
  // Exponents beyond any integer type: a skipped number is only checked for its form.
  extra.emplace_back("huge", "[1e99999999999,-1E-99999999999,0e+4294967296,2.5e2147483648]");
  EXPECT_TRUE(catalog_row(extra) == catalog_row(row_members()));
}

TEST(RecordValues, StringsAreUnescaped) {
  auto row = read_record<IndexRow>(R"({"title":"\u00e9\u05d0\ud83d\ude00\u0000","\u0062ody":"\"\\\/\b\f\n\r\t"})");
  ASSERT_TRUE(row) << row.error();
  EXPECT_EQ(row->title, std::string("é\xd7\x90\xf0\x9f\x98\x80\0", 9));
  EXPECT_EQ(row->body, "\"\\/\b\f\n\r\t");
}

// Longer than the stream buffer, with escapes and multi-byte letters falling across every chunk boundary.
TEST(RecordValues, LongTextsReadTheSameFromAStream) {
  std::string body;
  for (int i = 0; i < 20000; ++i) body += "<p class=\\\"x\\\">שלום " + std::to_string(i) + "</p>\\n";
  std::string json =
      R"({"rows":[{"id":1,"updated_at":"u","body_html":")" + body + R"(","refs":[],"index_body":")" + body + R"("}]})";
  auto whole = read_bodies(json);
  ASSERT_TRUE(whole) << whole.error();
  // Each repetition holds three two-byte escapes, \" twice and \n once, and each decodes to one
  // byte. So the decoded text is 3 bytes shorter per repetition, 60000 bytes over 20000
  // repetitions.
  EXPECT_EQ(whole->rows.at(0).body_html.size(), body.size() - 3 * 20000);
  // A piece of 4093 bytes is odd-sized, so boundaries fall at shifting offsets across escapes and
  // two-byte letters; the larger pieces each hold many of them.
  for (std::size_t chunk : {std::size_t{4093}, std::size_t{65536}, std::size_t{1} << 20}) {
    auto streamed = read_bodies(in_chunks(json, chunk));
    ASSERT_TRUE(streamed) << streamed.error();
    EXPECT_TRUE(*streamed == *whole);
  }
}

TEST(Stream, PositionsCountLinesAndBytesAcrossPieces) {
  std::string json = "{\"rows\":[\n";
  for (int i = 0; i < 3000; ++i)
    json += R"(  [1,"u","שלום","עולם",[],"i"],)"
            "\n";
  json += R"(  [1,"u","h","t",[],"i"] x)";
  const std::string expected = "expected `,` or `]` at line 3002 column 26";
  EXPECT_EQ(read_bodies(json).error(), expected);
  for (std::size_t chunk : {std::size_t{4093}, std::size_t{65536}, std::size_t{1} << 20}) {
    EXPECT_EQ(read_bodies(in_chunks(json, chunk)).error(), expected) << chunk;
  }
}

TEST(Stream, SourceFailureIsHandedBackUnchanged) {
  constexpr std::string_view json = R"({"rows":[]})";
  // fail_after 0 fails on the first call and 4 after one partial piece. json.size() fails only
  // once the whole record has been handed out, so the reader's request for more must still return
  // the source's text unchanged.
  for (std::size_t fail_after : {std::size_t{0}, std::size_t{4}, json.size()}) {
    SCOPED_TRACE(fail_after);
    std::size_t given = 0;
    ByteSource source = [&](std::span<char> buffer) -> std::expected<std::size_t, std::string> {
      if (given == fail_after) return std::unexpected("timed out");
      std::size_t n = std::min(buffer.size(), fail_after - given);
      std::copy_n(json.data() + given, n, buffer.data());
      given += n;
      return n;
    };
    auto read = read_bodies(source);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "timed out");
  }
}

TEST(ObjectForm, MissingFieldsAreNamedInTableOrder) {
  // The first missing field is named in field order and reported at the closing brace, the last
  // byte read.
  EXPECT_EQ(outcome<CatalogRow>(object_of(without(row_members(), {"views"}))),
            "missing field `views` at line 1 column 392");
  EXPECT_EQ(outcome<CatalogRow>(object_of(without(row_members(), {"index"}))),
            "missing field `index` at line 1 column 355");
  Members reordered = without(row_members(), {"id", "views"});
  std::ranges::reverse(reordered);
  // With id and views both gone and the rest reversed, id is still named because it comes first in
  // field order, not in text order.
  EXPECT_EQ(outcome<CatalogRow>(object_of(reordered)), "missing field `id` at line 1 column 385");
  check({
      {outcome<Ref>, R"({"source_text":"s"})", "missing field `is_main` at line 1 column 19"},
      {outcome<Ref>, R"({})", "missing field `source_text` at line 1 column 2"},
      {outcome<Bodies>, R"({})", "missing field `rows` at line 1 column 2"},
      {outcome<Bodies>, "{\n}\n", "missing field `rows` at line 2 column 1"},
      {outcome<Catalog>, "{\n  \"cursor\": \"\xd7\x90\xd7\x91\", \"x\": 1\n}",
       "missing field `version` at line 3 column 1"},
  });
}

TEST(ObjectForm, KnownKeyTwiceIsRefused) {
  check({
      {outcome<Ref>, R"({"ref":null,"source_text":"s","ref":"r","is_main":1})",
       "duplicate field `ref` at line 1 column 35"},
      {outcome<Ref>, R"({"ref":"a","ref":"b"})", "duplicate field `ref` at line 1 column 16"},
      {outcome<Ref>, "{\"source_text\" : \"s\" , \"source_text\"\n: \"t\"}",
       "duplicate field `source_text` at line 2 column 0"},
      {outcome<Catalog>, R"({"version":1,"\u0076ersion":2})", "duplicate field `version` at line 1 column 27"},
      {outcome<Catalog>, R"({"Version":1,"version":2,"cursor":"c","rows":[],"ids":[]})", kOk},
  });
}

TEST(ArrayForm, LengthMustMatchTheRecord) {
  check({
      {outcome<Ref>, R"([null,"s",0])", kOk},
      {outcome<Ref>, R"([null,"s"])", "invalid length 2, expected struct Ref with 3 elements at line 1 column 10"},
      {outcome<Ref>, R"([])", "invalid length 0, expected struct Ref with 3 elements at line 1 column 2"},
      {outcome<Ref>, R"([null,"s",0,1])", "trailing characters at line 1 column 13"},
      {outcome<Ref>, R"([null,"s",0,])", "trailing comma at line 1 column 13"},
      {outcome<BodyRow>, R"([1,"u","h"])",
       "invalid length 4, expected struct BodyRow with 6 elements at line 1 column 11"},
      {outcome<BodyRow>, R"([1,"u","h","t"])",
       "invalid length 4, expected struct BodyRow with 6 elements at line 1 column 15"},
      {outcome<BodyRow>, R"([1,"u","h",null,[],"i"])", "invalid type: null, expected a string at line 1 column 15"},
      {outcome<Meta>, R"({"topics":[],"abbreviations":[["a","b"]]})",
       "invalid length 2, expected struct Abbreviation with 3 elements at line 1 column 39"},
      {outcome<Bodies>, R"([])", "invalid length 0, expected struct Bodies with 1 element at line 1 column 2"},
      {outcome<Pack>, R"(["f",2,"c","k",[],[],[],{"topics":[],"abbreviations":[]},null])",
       "trailing characters at line 1 column 58"},
      {outcome<IndexRow>, R"(["t"])", "invalid length 1, expected struct IndexRow with 2 elements at line 1 column 5"},
  });
}

TEST(FieldTypes, WrongKindsAreRefused) {
  // A scalar of the wrong type is reported at its last byte: true ends at column 33. A sequence or
  // map is reported before its opening bracket is consumed, so [0] gives column 29, the colon.
  check({
      {outcome<Ref>, R"({"source_text":"s","is_main":true})",
       "invalid type: boolean `true`, expected i64 at line 1 column 33"},
      {outcome<Ref>, R"({"source_text":"s","is_main":1})", kOk},
      {outcome<Ref>, R"({"is_main":"1","source_text":"s"})",
       "invalid type: string \"1\", expected i64 at line 1 column 14"},
      {outcome<Ref>, R"({"is_main":null,"source_text":"s"})", "invalid type: null, expected i64 at line 1 column 15"},
      {outcome<Ref>, R"({"source_text":7,"is_main":0})",
       "invalid type: integer `7`, expected a string at line 1 column 16"},
      {outcome<Ref>, R"({"source_text":-7,"is_main":0})",
       "invalid type: integer `-7`, expected a string at line 1 column 17"},
      {outcome<Ref>, R"({"source_text":[],"is_main":0})",
       "invalid type: sequence, expected a string at line 1 column 15"},
      {outcome<Ref>, R"({"source_text":{},"is_main":0})", "invalid type: map, expected a string at line 1 column 15"},
      {outcome<Ref>, R"({"source_text":"s","is_main":[0]})",
       "invalid type: sequence, expected i64 at line 1 column 29"},
      {outcome<Ref>, R"({"ref":false,"source_text":"s","is_main":0})",
       "invalid type: boolean `false`, expected a string at line 1 column 12"},
      {outcome<Ref>, R"({"source_text":"a\nb\"c","is_main":"\tx\\"})",
       R"(invalid type: string "\tx\\", expected i64 at line 1 column 42)"},
      {outcome<Meta>, R"({"topics":["a",null],"abbreviations":[]})",
       "invalid type: null, expected a string at line 1 column 19"},
      {outcome<Meta>, R"({"topics":"a","abbreviations":[]})",
       "invalid type: string \"a\", expected a sequence at line 1 column 13"},
      {outcome<Bodies>, R"({"rows":{}})", "invalid type: map, expected a sequence at line 1 column 8"},
      {outcome<Bodies>, R"({"rows":[null]})",
       "invalid type: null, expected struct BodyRow with 6 elements at line 1 column 13"},
      {outcome<Catalog>, "{\n  \"version\": 1,\n  \"cursor\": \"\xd7\x90\xd7\x91\",\n  \"rows\": 5\n}",
       "invalid type: integer `5`, expected a sequence at line 4 column 11"},
  });
  // An integer field holding digits in quotes is still a string and is refused.
  EXPECT_EQ(outcome<CatalogRow>(object_of(with(row_members(), "daf_sort", "\"14\""))),
            "invalid type: string \"14\", expected i64 at line 1 column 174");
}

TEST(FieldTypes, IntegersAreSigned64BitWithoutFractionOrExponent) {
  // The prefix fills columns 1 to 43, so each number starts at column 44 and the error falls on
  // its last byte: 19 digits end at 62.
  auto ids = [](std::string list) {
    return outcome<Catalog>(R"({"version":1,"cursor":"c","rows":[],"ids":)" + list + "}");
  };
  EXPECT_EQ(ids("[9223372036854775807,-9223372036854775808,0,-0]"), kOk);
  // Too big for i64 but within u64 is an integer value out of range. Below i64 or beyond u64, the
  // number falls back to a double, shown rounded as -9223372036854776000.0.
  EXPECT_EQ(ids("[9223372036854775808]"),
            "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 62");
  EXPECT_EQ(ids("[-9223372036854775809]"),
            "invalid type: floating point `-9223372036854776000.0`, expected i64 at line 1 column 63");
  EXPECT_EQ(ids("[18446744073709551616]"),
            "invalid type: floating point `18446744073709552000.0`, expected i64 at line 1 column 63");
  // Any fraction or exponent makes a floating point even when the value is whole. 1e-400
  // underflows to 0.0 and is refused by type, while 1e400 overflows and is refused as out of
  // range.
  EXPECT_EQ(ids("[1.0]"), "invalid type: floating point `1.0`, expected i64 at line 1 column 46");
  EXPECT_EQ(ids("[1e2]"), "invalid type: floating point `100.0`, expected i64 at line 1 column 46");
  EXPECT_EQ(ids("[-2.5e-3]"), "invalid type: floating point `-0.0025`, expected i64 at line 1 column 50");
  EXPECT_EQ(ids("[1e-400]"), "invalid type: floating point `0.0`, expected i64 at line 1 column 49");
  EXPECT_EQ(ids("[1e400]"), "number out of range at line 1 column 48");
  EXPECT_EQ(ids("[1e99999999999]"), "number out of range at line 1 column 55");
  EXPECT_EQ(ids("[\"5\"]"), "invalid type: string \"5\", expected i64 at line 1 column 46");

  auto read = read_catalog(R"({"version":1,"cursor":"c","rows":[],"ids":[9223372036854775807,-9223372036854775808]})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->ids, (std::vector<std::int64_t>{INT64_MAX, INT64_MIN}));
}

TEST(TopLevel, OneRecordThenOnlyWhitespace) {
  // An object-form pack may hold meta in array form.
  constexpr std::string_view pack =
      R"({"format":"f","version":2,"created":"c","cursor":"k","ids":[],"catalog":[],"bodies":[],"meta":[[],[]]})";
  check({
      {outcome<Pack>, std::string(pack) + "\n \t\r\n", kOk},
      {outcome<Pack>, std::string(pack) + "\n{\"format\":\"f\"}", "trailing characters at line 2 column 1"},
      {outcome<Pack>, std::string(pack) + " x", "trailing characters at line 1 column 104"},
      {outcome<Catalog>, "", "EOF while parsing a value at line 1 column 0"},
      {outcome<Catalog>, "  \n ", "EOF while parsing a value at line 2 column 1"},
      {outcome<Ref>, R"("ref")",
       "invalid type: string \"ref\", expected struct Ref with 3 elements at line 1 column 5"},
      {outcome<Ref>, "null", "invalid type: null, expected struct Ref with 3 elements at line 1 column 4"},
      {outcome<Ref>, "17", "invalid type: integer `17`, expected struct Ref with 3 elements at line 1 column 2"},
      {outcome<Ref>, "false", "invalid type: boolean `false`, expected struct Ref with 3 elements at line 1 column 5"},
      {outcome<Meta>, "\xef\xbb\xbf{}", "expected value at line 1 column 1"},
  });
}

TEST(Syntax, MalformedJsonIsRefusedWhereItWasFound) {
  // Each syntax error is reported at the offending byte: in {"version":1 "cursor":"c"} the quote
  // where a comma belongs is column 14.
  check({
      {outcome<Catalog>, R"({"version":1 "cursor":"c"})", "expected `,` or `}` at line 1 column 14"},
      {outcome<Catalog>, R"({"version" 1})", "expected `:` at line 1 column 12"},
      {outcome<Catalog>, R"({"version":})", "expected value at line 1 column 12"},
      {outcome<Catalog>, R"({version:1})", "key must be a string at line 1 column 2"},
      {outcome<Catalog>, R"({"version":1,"cursor":nul})", "expected ident at line 1 column 26"},
      {outcome<Catalog>, R"({"version":1,"cursor":"c","rows":[],"ids":[1 2]})",
       "expected `,` or `]` at line 1 column 46"},
      {outcome<Catalog>, R"({"version":1,"cursor":"c","rows":[],"ids":[1,]})", "trailing comma at line 1 column 46"},
      {outcome<Catalog>, R"({"version":1,"cursor":"c","rows":[],"ids":[1,2],})", "trailing comma at line 1 column 49"},
      {outcome<Catalog>, R"({"version":1,"cursor":"c","rows":[],"ids":[01]})", "invalid number at line 1 column 45"},
      {outcome<Catalog>, R"({"version":1,"cursor":"c","rows":[],"ids":[1.]})", "invalid number at line 1 column 46"},
      {outcome<Catalog>, R"({"version":1,"cursor":"c","rows":[],"ids":[-]})", "invalid number at line 1 column 45"},
      {outcome<Catalog>, R"({"version":1,"cursor":"c","rows":[],"ids":[1,2)",
       "EOF while parsing a list at line 1 column 46"},
      {outcome<Catalog>, R"({"version":1,"cursor":"c","rows":[],"ids":[1,2])",
       "EOF while parsing an object at line 1 column 47"},
      {outcome<Catalog>, R"({"version":1,"cursor":"c)", "EOF while parsing a string at line 1 column 24"},
      {outcome<Catalog>, R"({"version":1,"cursor":)", "EOF while parsing a value at line 1 column 22"},
      {outcome<Catalog>, R"({"version":1,)", "EOF while parsing a value at line 1 column 13"},
      {outcome<Catalog>, R"({"version":1)", "EOF while parsing an object at line 1 column 12"},
      {outcome<Catalog>, R"({"version":1,"cursor":"a\x"})", "invalid escape at line 1 column 26"},
      {outcome<Catalog>, "{\"version\":1,\"cursor\":\"a\tb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 25"},
  });
}

TEST(Syntax, SkippedValuesMustBeWellFormed) {
  // Skipped values are parsed fully, but some errors read differently from kept fields. Inside a
  // skipped value, [1,] gives expected value at the bracket where the kept ids gave trailing
  // comma, and {"a":1,} gives key must be a string.
  check({
      {outcome<Catalog>, R"({"x":[1,,2]})", "expected value at line 1 column 9"},
      {outcome<Catalog>, R"({"x":[1,]})", "expected value at line 1 column 9"},
      {outcome<Catalog>, R"({"x":{"a" 1}})", "expected `:` at line 1 column 11"},
      {outcome<Catalog>, R"({"x":{"a":1,}})", "key must be a string at line 1 column 13"},
      {outcome<Catalog>, R"({"x":{1:1}})", "key must be a string at line 1 column 7"},
      {outcome<Catalog>, R"({"x":tru})", "expected ident at line 1 column 9"},
      {outcome<Catalog>, R"({"x":1.e5})", "invalid number at line 1 column 8"},
      {outcome<Catalog>, R"({"x":"\q"})", "invalid escape at line 1 column 8"},
      {outcome<Catalog>, "{\"x\":\"a\x01b\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
      {outcome<Catalog>, R"({"x":[1)", "EOF while parsing a list at line 1 column 7"},
      {outcome<Catalog>, R"({"x":{"a":1)", "EOF while parsing an object at line 1 column 11"},
      {outcome<Catalog>, R"({"x":[1 2]})", "expected `,` or `]` at line 1 column 9"},
  });
  // The id value carries a whole unknown member after it, so the row starts
  // {"id":1,"extra":{"a":[1,}}, and the } closing the bad inner array is column 25.
  EXPECT_EQ(outcome<CatalogRow>(object_of(with(row_members(), "id", R"(1,"extra":{"a":[1,}})"))),
            "expected value at line 1 column 25");
}

TEST(Utf8, TextsAreStrictUtf8) {
  // A string's bytes are checked as UTF-8 once its closing quote is read, so the error points at
  // that quote. The cursor text starts at column 24, and four bytes fill 24 to 27, putting the
  // quote at 28.
  auto cursor = [](std::string text) {
    return outcome<Catalog>(R"({"version":1,"cursor":")" + text + R"(","rows":[],"ids":[]})");
  };
  EXPECT_EQ(cursor("\xf0\x9f\x98\x80 \xd7\xa9 \xef\xbf\xbd"), kOk);
  EXPECT_EQ(cursor("\xff"), "invalid unicode code point at line 1 column 25");
  EXPECT_EQ(cursor("\xc0\x80"), "invalid unicode code point at line 1 column 26");          // overlong
  EXPECT_EQ(cursor("\xed\xa0\x80"), "invalid unicode code point at line 1 column 27");      // a surrogate
  EXPECT_EQ(cursor("\xf4\x90\x80\x80"), "invalid unicode code point at line 1 column 28");  // above U+10FFFF
  EXPECT_EQ(cursor("\xd7"), "invalid unicode code point at line 1 column 25");              // cut short
  // The decoded newline lands between the two bytes of a letter, so the decoded text is invalid.
  EXPECT_EQ(cursor("\xd7\\n\x90"), "invalid unicode code point at line 1 column 28");       // split by an escape
  EXPECT_EQ(cursor("abcdefgh\xd7"), "invalid unicode code point at line 1 column 33");
  check({
      {outcome<Catalog>, "{\"\xd7\":1}", "invalid unicode code point at line 1 column 4"},
      {outcome<Catalog>, "{\"x\":\"\xff\"}", "invalid unicode code point at line 1 column 8"},
      {outcome<Catalog>, "{\"x\":[\"\xe0\x80\x80\"]}", "invalid unicode code point at line 1 column 11"},
  });
}

TEST(Utf8, EscapedSurrogatesMustPairInKeptTexts) {
  auto cursor = [](std::string text) {
    return outcome<Catalog>(R"({"version":1,"cursor":")" + text + R"(","rows":[],"ids":[]})");
  };
  EXPECT_EQ(cursor(R"(\ud83d\ude00)"), kOk);
  EXPECT_EQ(cursor(R"(\udc00)"), "lone leading surrogate in hex escape at line 1 column 29");
  EXPECT_EQ(cursor(R"(\ud800)"), "unexpected end of hex escape at line 1 column 30");
  EXPECT_EQ(cursor(R"(\ud800x)"), "unexpected end of hex escape at line 1 column 30");
  // After the backslash at column 30 the reader expects u, so the n at column 31 is refused.
  EXPECT_EQ(cursor(R"(\ud800\n)"), "unexpected end of hex escape at line 1 column 31");
  EXPECT_EQ(cursor(R"(\ud800\u0041)"), "lone leading surrogate in hex escape at line 1 column 35");
  // The closing quote at column 28 is not a hex digit, so the short escape fails there.
  EXPECT_EQ(cursor(R"(\u12)"), "invalid escape at line 1 column 28");
  EXPECT_EQ(cursor(R"(\u12x4)"), "invalid escape at line 1 column 28");
  // Input ending inside an escape is reported as the end of a string, at the last byte present.
  EXPECT_EQ(outcome<Catalog>(R"({"version":1,"cursor":"\ud800)"), "EOF while parsing a string at line 1 column 29");
  EXPECT_EQ(outcome<Catalog>(R"({"version":1,"cursor":"\u12)"), "EOF while parsing a string at line 1 column 27");
  // A skipped value only has to be well-formed: its escapes are not decoded.
  EXPECT_EQ(outcome<Catalog>(R"({"x":["\udc00","\ud800x"],"version":2,"cursor":"c","rows":[],"ids":[]})"), kOk);
}

}  // namespace
}  // namespace zarvelon::pack
