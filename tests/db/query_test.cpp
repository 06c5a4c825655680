/*
 * Tests `run_query`, the read-only path the page reads through. Each row becomes a JSON object
 * whose members are in byte order, and each value follows its SQL type, with bad UTF-8 replaced.
 * JSON parameters are bound by position and kind. Exactly one statement runs, writes fail, and a
 * result is bounded by its byte limit and by allocation failure. `QueryTest` builds a fresh
 * archive for each test through a writer connection, then opens the read-only connection that
 * every query here uses; the writer only sets up data and later confirms that nothing changed.
 */
#include "db/query.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>

#include "db/archive.hpp"
#include "db/read_only.hpp"
#include "support/sql.hpp"
#include "support/temp_dir.hpp"

namespace zarvelon::db {
namespace {

using Json = nlohmann::json;
using testing::scalar;
using testing::TempDir;

// An archive with a writer connection and the read-only connection the page reads through.
class QueryTest : public ::testing::Test {
 protected:
  // Runs before each test, so every test starts from the same two articles, one institution and
  // one full-text row.
  void SetUp() override {
    auto opened = open_archive(tmp_.path());
    ASSERT_TRUE(opened) << opened.error();
    // The connections live in optionals because they exist only once `SetUp` has opened them.
    writer_.emplace(std::move(*opened));
    // The full-text row is keyed by article 1, both by rowid and by `article_id`.
    testing::exec_ok(*writer_,
                     "INSERT INTO institutions (id, name) VALUES (7, 'ישיבה');"
                     "INSERT INTO articles (id, title, institution_id, updated_at, index_title, index_meta) "
                     "VALUES (1, 'ראשון', 7, '2024-01-01', 'ראשונ', 'מטא'), (2, 'שני', NULL, '2024-01-02', 'שני', '');"
                     "INSERT INTO articles_fts (rowid, title, body, article_id) VALUES (1, 'ראשונ', 'מטא', 1);");
    auto reader = open_read_only(tmp_.path());
    ASSERT_TRUE(reader) << reader.error();
    reader_.emplace(std::move(*reader));
  }

  std::expected<Json, std::string> query(std::string_view sql, std::vector<Json> params = {},
                                         std::size_t result_limit = default_result_limit) {
    // Without a `result_limit`, queries run under `default_result_limit`.
    return run_query(*reader_, sql, params, result_limit);
  }

  // The rows as compact JSON text, or the failure text prefixed with "error: ".
  std::string rows_text(std::string_view sql, std::vector<Json> params = {}) {
    auto rows = query(sql, std::move(params));
    // `nlohmann::json` keeps object members in a sorted map, so `dump` writes them in byte order
    // with no spaces.
    return rows ? rows->dump() : "error: " + rows.error();
  }

  TempDir tmp_;
  std::optional<Connection> writer_;
  std::optional<Connection> reader_;
};

TEST_F(QueryTest, MembersAreInByteOrderAndTheRightmostOfARepeatedNameWins) {
  // Members are set one by one into that map, so a repeated name keeps the last value assigned.
  EXPECT_EQ(rows_text("SELECT 1 AS b, 2 AS a"), R"([{"a":2,"b":1}])");
  EXPECT_EQ(rows_text("SELECT 1 AS x, 2 AS x"), R"([{"x":2}])");
  // Upper case sorts before lower case, Hebrew after ASCII.
  EXPECT_EQ(rows_text("SELECT 1 AS b, 2 AS B, 3 AS א, 4 AS a"), R"([{"B":2,"a":4,"b":1,"א":3}])");
  // The same column name from two tables of a join keeps the right-hand table's value.
  EXPECT_EQ(rows_text("SELECT a.id, i.id FROM articles a JOIN institutions i ON i.id = a.institution_id"),
            R"([{"id":7}])");
  // Without an alias the member is named by SQLite's name for the column.
  EXPECT_EQ(rows_text("SELECT a.title, count(*) FROM articles a WHERE a.id = 1"),
            R"x([{"count(*)":1,"title":"ראשון"}])x");
}

TEST_F(QueryTest, RowsComeInStatementOrderAndNoRowIsAnEmptyList) {
  // Rows come in the statement's own order, 3, 1, 2, not sorted.
  EXPECT_EQ(rows_text("SELECT value AS v FROM json_each('[3,1,2]')"), R"([{"v":3},{"v":1},{"v":2}])");
  EXPECT_EQ(rows_text("SELECT id FROM articles ORDER BY id DESC"), R"([{"id":2},{"id":1}])");
  EXPECT_EQ(rows_text("SELECT id FROM articles WHERE id = 99"), "[]");
  // A text without any statement runs nothing.
  EXPECT_EQ(rows_text("  -- nothing here\n"), "[]");
}

TEST_F(QueryTest, ValuesFollowTheirSqlType) {
  struct Case {
    const char* expression;
    Json value;
  };
  for (const Case& c : {
           // JSON has no infinity, so 1e999 and -1e999 become null, as does every blob, empty or
           // not.
           Case{"NULL", nullptr},
           Case{"42", 42},
           Case{"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
           Case{"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
           Case{"1.5", 1.5},
           Case{"2.0", 2.0},
           Case{"1e999", nullptr},
           Case{"-1e999", nullptr},
           Case{"x'00'", nullptr},
           Case{"x''", nullptr},
           Case{"zeroblob(4)", nullptr},
           Case{"'שלום'", "שלום"},
           Case{"''", ""},
       }) {
    SCOPED_TRACE(c.expression);
    auto rows = query(std::string("SELECT ") + c.expression + " AS v");
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0]["v"], c.value);
    // The type is compared too, so real 2.0 cannot pass as integer 2.
    EXPECT_EQ((*rows)[0]["v"].type(), c.value.type());
  }
}

TEST_F(QueryTest, TextThatIsNotUtf8GetsOneReplacementPerBadSequence) {
  struct Case {
    const char* hex;
    const char* text;
  };
  for (const Case& c : {
           Case{"D7A9D79CF09F9880", "של\U0001F600"},      // well-formed, kept as is
           Case{"618062", "a\uFFFDb"},                    // lone continuation byte
           Case{"8080", "\uFFFD\uFFFD"},                  // two of them
           Case{"E282", "\uFFFD"},                        // three-byte character cut at the end
           Case{"E28241", "\uFFFDA"},                     // ... cut before an ASCII letter
           Case{"F09F9841", "\uFFFDA"},                   // four-byte character cut short
           Case{"C0AF", "\uFFFD\uFFFD"},                  // overlong two-byte form
           Case{"E080AF", "\uFFFD\uFFFD\uFFFD"},          // overlong three-byte form
           Case{"EDA080", "\uFFFD\uFFFD\uFFFD"},          // UTF-16 surrogate D800
           Case{"F4908080", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
           Case{"FF61FE", "\uFFFDa\uFFFD"},               // bytes that never occur
           Case{"D7A9D7", "ש\uFFFD"},                     // a good letter, then a cut one
       }) {
    SCOPED_TRACE(c.hex);
    // Casting a blob literal to TEXT puts the raw bytes into a text value without any UTF-8 check.
    auto rows = query(std::string("SELECT CAST(x'") + c.hex + "' AS TEXT) AS t");
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ((*rows)[0]["t"].get<std::string>(), c.text);
    // `nlohmann::json::dump` throws on invalid UTF-8 by default, so the repair must happen before
    // the rows are returned.
    EXPECT_NO_THROW((void)rows->dump());
  }
}

TEST_F(QueryTest, RepairIsTheSameWhereverTheBadBytesFallInALongText) {
  // Long enough that the bad bytes land at every place within the eight-byte steps of the check.
  const std::string before = "שלום עולם, abc דף כא. \u2026 \U0001F600 ושוב ";
  const std::string after = " ותו לא \u20AC end of text";
  struct Bad {
    const char* bytes;
    const char* replaced;
  };
  for (const Bad& bad :
       {Bad{"\x80", "\uFFFD"}, Bad{"\xC0\xAF", "\uFFFD\uFFFD"}, Bad{"\xC1\xBF", "\uFFFD\uFFFD"}, Bad{"\xD7", "\uFFFD"},
        Bad{"\xE2\x82", "\uFFFD"}, Bad{"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"}, Bad{"\xF8", "\uFFFD"}}) {
    // `cut` takes every position up to and including the end of `before`.
    for (std::size_t cut = 0; cut <= before.size(); ++cut) {
      // A continuation byte (10xxxxxx) is inside a character; cutting there would make `before`
      // itself malformed.
      if (cut < before.size() && (static_cast<unsigned char>(before[cut]) & 0xC0) == 0x80) continue;
      SCOPED_TRACE(std::to_string(cut) + " " + bad.replaced);
      const std::string text = before.substr(0, cut) + bad.bytes + before.substr(cut) + after;
      // A `std::string` parameter binds as text, so the bad bytes reach SQLite unchecked.
      auto rows = query("SELECT ? AS t", {text});
      ASSERT_TRUE(rows) << rows.error();
      // For example, cut 0 with `"\xC0\xAF"` expects two replacement characters followed by the
      // whole of `before`.
      EXPECT_EQ((*rows)[0]["t"].get<std::string>(), before.substr(0, cut) + bad.replaced + before.substr(cut) + after);
    }
  }
  // Well-formed text of every length comes back unchanged.
  for (std::size_t length = 0; length <= before.size(); ++length) {
    if (length < before.size() && (static_cast<unsigned char>(before[length]) & 0xC0) == 0x80) continue;
    auto rows = query("SELECT ? AS t", {before.substr(0, length)});
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ((*rows)[0]["t"].get<std::string>(), before.substr(0, length));
  }
}

TEST_F(QueryTest, ParametersBindByTheirJsonKind) {
  struct Case {
    const char* json;
    const char* type;
    Json value;
  };
  for (const Case& c : {
           Case{"null", "null", nullptr},
           Case{"true", "integer", 1},
           Case{"false", "integer", 0},
           Case{"0", "integer", 0},
           Case{"-0", "integer", 0},
           Case{"9223372036854775807", "integer", std::numeric_limits<std::int64_t>::max()},
           Case{"9223372036854775808", "real", 9223372036854775808.0},
           Case{"18446744073709551615", "real", 18446744073709551615.0},
           Case{"18446744073709551616", "real", 18446744073709551616.0},
           Case{"-9223372036854775808", "integer", std::numeric_limits<std::int64_t>::min()},
           Case{"-9223372036854775809", "real", -9223372036854775809.0},
           Case{"2.0", "real", 2.0},
           Case{"1e2", "real", 100.0},
           Case{"-0.5", "real", -0.5},
           Case{R"("it's")", "text", "it's"},
           Case{R"("")", "text", ""},
           Case{R"([1, "a", null, {"y": 1}])", "text", R"([1,"a",null,{"y":1}])"},
           Case{R"({"b": 1, "a": [2, 3], "B": true})", "text", R"({"B":true,"a":[2,3],"b":1})"},
           Case{R"({"a": 1, "a": 2})", "text", R"({"a":2})"},
           Case{R"({"ש": "\u05e9"})", "text", R"({"ש":"ש"})"},
           Case{"[]", "text", "[]"},
           Case{"{}", "text", "{}"},
           Case{R"([[], {}, [[]], {"a": {}}])", "text", R"([[],{},[[]],{"a":{}}])"},
           Case{R"({"b": {"d": [1, {"f": null}], "c": 2.5}, "a": []})", "text",
                R"({"a":[],"b":{"c":2.5,"d":[1,{"f":null}]}})"},
           Case{R"(["a\"b\\", "\u0001\n", 2.0, -0.0, 1e300, 18446744073709551615])", "text",
                R"(["a\"b\\","\u0001\n",2.0,-0.0,1e+300,18446744073709551615])"},
       }) {
    SCOPED_TRACE(c.json);
    // `?1` appears twice, so one parameter gives both its type and its value.
    auto rows = query("SELECT typeof(?1) AS type, ?1 AS value", {Json::parse(c.json)});
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ((*rows)[0]["type"], c.type);
    EXPECT_EQ((*rows)[0]["value"], c.value);
  }
}

TEST_F(QueryTest, BadUtf8InsideAnArrayOrObjectParameterIsReplaced) {
  Json object(Json::value_t::object);
  object["k\xff"] = Json::array({std::string("a\xC0")});
  // `json_param_value` returns a variant whose string alternative holds the compact JSON text,
  // here with both the key and the array element repaired.
  EXPECT_EQ(std::get<std::string>(json_param_value(object)), "{\"k\uFFFD\":[\"a\uFFFD\"]}");
}

TEST_F(QueryTest, BooleansCompareEqualToOneAndZero) {
  // `true` binds as integer 1 and `false` as 0, so both comparisons give 1.
  EXPECT_EQ(rows_text("SELECT ? = 1 AS t, ? = 0 AS f", {true, false}), R"([{"f":1,"t":1}])");
}

TEST_F(QueryTest, AnArrayParameterCanBeReadWithJsonEach) {
  // The array binds as its JSON text, which `json_each` reads back. Id 5 has no article, so only 1
  // and 2 come out.
  EXPECT_EQ(rows_text("SELECT id FROM articles WHERE id IN (SELECT value FROM json_each(?)) ORDER BY id",
                      {Json::parse("[2, 1, 5]")}),
            R"([{"id":1},{"id":2}])");
}

TEST_F(QueryTest, ParametersBindByPositionWhateverTheirForm) {
  // One named parameter used twice shares one index.
  EXPECT_EQ(rows_text("SELECT :a AS x, :b AS y, :a AS z", {"one", "two"}), R"([{"x":"one","y":"two","z":"one"}])");
  EXPECT_EQ(rows_text("SELECT ?1 AS x, ?1 AS y", {5}), R"([{"x":5,"y":5}])");
  // ?3 makes the count 3, even though 1 and 2 are unused.
  EXPECT_EQ(rows_text("SELECT ?3 AS x", {1, 2, 3}), R"([{"x":3}])");
  // A bare `?` after `?5` takes index 6, so six parameters are needed and `z` gets the sixth.
  EXPECT_EQ(rows_text("SELECT ? AS x, ?5 AS y, ? AS z", {1, 2, 3, 4, 5, 6}), R"([{"x":1,"y":5,"z":6}])");
}

TEST_F(QueryTest, AParameterCountThatDiffersFailsBeforeTheStatementRuns) {
  struct Case {
    const char* sql;
    std::vector<Json> params;
    const char* error;
  };
  for (const Case& c : {
           // The needed count is the highest index, not the number of markers: `?1, ?1` needs 1
           // and `?3` needs 3.
           Case{"SELECT ?", {}, "Wrong number of parameters passed to query. Got 0, needed 1"},
           Case{"SELECT ?", {1, 2, 3}, "Wrong number of parameters passed to query. Got 3, needed 1"},
           Case{"SELECT 1", {1}, "Wrong number of parameters passed to query. Got 1, needed 0"},
           Case{"SELECT ?1, ?1", {1, 1}, "Wrong number of parameters passed to query. Got 2, needed 1"},
           Case{"SELECT ?3", {1}, "Wrong number of parameters passed to query. Got 1, needed 3"},
           // Run, this would fail as a write; the count is checked first.
           Case{"INSERT INTO kv (key, value) VALUES (?, ?)",
                {"k"},
                "Wrong number of parameters passed to query. Got 1, needed 2"},
       }) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(rows_text(c.sql, c.params), std::string("error: ") + c.error);
  }
}

TEST_F(QueryTest, OnlyOneStatementRuns) {
  struct Case {
    const char* sql;
    const char* result;
  };
  for (const Case& c : {
           // Only blanks, comments and semicolons may follow the first statement. A rest that
           // prepares to anything is refused, and a rest that fails to prepare reports its own
           // error. In `" SELEC 2"` the rest starts with a blank, so SELEC is at offset 1.
           Case{"SELECT 1 AS x; SELECT 2", "error: Multiple statements provided"},
           Case{"SELECT 1 AS x;;  ; SELECT 2", "error: Multiple statements provided"},
           Case{"SELECT 1 AS x; -- then\n SELECT 2", "error: Multiple statements provided"},
           Case{"SELECT ? AS x; SELECT 2", "error: Multiple statements provided"},
           Case{"SELECT 1 AS x;", R"([{"x":1}])"},
           Case{"SELECT 1 AS x; -- done", R"([{"x":1}])"},
           Case{"SELECT 1 AS x ; /* a */ ; ;\n", R"([{"x":1}])"},
           // A rest that does not prepare fails with its own error, named by the rest's text.
           Case{"SELECT 1 AS x; SELEC 2", "error: near \"SELEC\": syntax error in  SELEC 2 at offset 1"},
           Case{"SELECT 1 AS x; SELECT * FROM nowhere", "error: no such table: nowhere"},
       }) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(rows_text(c.sql), c.result);
  }
}

TEST_F(QueryTest, PrepareFailuresFollowTheErrorTextRule) {
  // Offset 14 is the byte at which WHERE starts in `SELECT 1 FROM WHERE`. The missing-table
  // message carries neither the text nor an offset.
  EXPECT_EQ(rows_text("SELECT 1 FROM WHERE"),
            "error: near \"WHERE\": syntax error in SELECT 1 FROM WHERE at offset 14");
  EXPECT_EQ(rows_text("SELECT * FROM nowhere"), "error: no such table: nowhere");
}

// The read-only connection refuses every kind of write, including the FTS5 `'rebuild'` command.
TEST_F(QueryTest, WritesFailAsReadOnlyAndChangeNothing) {
  for (const char* sql : {
           "INSERT INTO kv (key, value) VALUES ('k', 'v')",
           "UPDATE articles SET title = 'x'",
           "DELETE FROM articles",
           "REPLACE INTO wanted (kind, value) VALUES ('article', '1')",
           "INSERT INTO articles_fts (rowid, title, body, article_id) VALUES (9, 'a', 'b', 9)",
           "INSERT INTO articles_fts (articles_fts) VALUES ('rebuild')",
           "DELETE FROM articles_fts",
       }) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(rows_text(sql), "error: attempt to write a readonly database");
  }
  // Checked through the writer: none of the refused writes left a trace.
  EXPECT_EQ(scalar(*writer_, "SELECT count(*) FROM kv"), "0");
  EXPECT_EQ(scalar(*writer_, "SELECT count(*) FROM wanted"), "0");
  EXPECT_EQ(scalar(*writer_, "SELECT group_concat(title, ',') FROM articles"), "ראשון,שני");
  EXPECT_EQ(scalar(*writer_, "SELECT count(*) FROM articles_fts"), "1");
}

TEST_F(QueryTest, StepFailuresGiveSqliteMessageAndTheConnectionGoesOn) {
  // The malformed MATCH text is found only while stepping, not while preparing.
  auto malformed = query("SELECT rowid FROM articles_fts WHERE articles_fts MATCH ?", {"\"unclosed"});
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error(), "unterminated string");
  // Row 1 would come out before row 2 fails, yet the whole result is the error, with no partial
  // rows.
  auto rows_lost = query("SELECT id, CASE WHEN id = 2 THEN json('{') ELSE id END AS v FROM articles ORDER BY id");
  ASSERT_FALSE(rows_lost);
  EXPECT_EQ(rows_lost.error(), "malformed JSON");
  // The read-only connection still answers after both failures.
  EXPECT_EQ(rows_text("SELECT count(*) AS n FROM articles"), R"([{"n":2}])");
}

// A statement without the LIMIT it needed: rows without end, each carrying ?1.
constexpr std::string_view endless_rows_sql =
    "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c) SELECT n, ?1 AS t FROM c";

TEST_F(QueryTest, RowsBeyondTheResultLimitEndTheStatement) {
  // A 1 MiB limit. Rows of 100,000 bytes pass it after about eleven rows, while `LIMIT 8` stays at
  // 800,000 bytes.
  constexpr std::size_t limit = 1 << 20;
  const std::string text(100'000, 'x');
  const std::string too_large = "error: " + std::string(result_too_large_text);
  struct Case {
    std::string sql;
    std::vector<Json> params;
    std::string result;  // the rows' count, or the failure
  };
  for (const Case& c : {
           Case{std::string(endless_rows_sql), {text}, too_large},
           Case{std::string(endless_rows_sql) + " LIMIT 8", {text}, "8 rows"},
           // Small rows count too, not only their texts.
           Case{std::string(endless_rows_sql), {1}, too_large},
           Case{std::string(endless_rows_sql) + " LIMIT 1000", {1}, "1000 rows"},
           // One value larger than the whole limit is refused before it is copied.
           Case{"SELECT ?1 AS t", {std::string(limit + 1, 'x')}, too_large},
       }) {
    SCOPED_TRACE(c.sql);
    auto rows = query(c.sql, c.params, limit);
    EXPECT_EQ(rows ? std::to_string(rows->size()) + " rows" : "error: " + rows.error(), c.result);
  }
  // A statement ended by the limit leaves the connection usable.
  EXPECT_EQ(rows_text("SELECT count(*) AS n FROM articles"), R"([{"n":2}])");
}

// Caps the address space a little above what the process holds now, as a machine short of
// memory would.
void limit_address_space(std::size_t headroom) {
  std::size_t pages = 0;
  // The first field of `/proc/self/statm` is the process's whole virtual size, in pages.
  std::ifstream("/proc/self/statm") >> pages;
  // For example, 10,000 pages of 4096 bytes plus 64 MiB of headroom gives a cap of 40,960,000 +
  // 67,108,864 bytes.
  const auto bytes = static_cast<rlim_t>(pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + headroom);
  const rlimit limit{bytes, bytes};
  // Exit code 3 marks a failed setup, apart from the 1 that means the check failed.
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
}

TEST_F(QueryTest, AnAllocationThatFailsIsAFailureTextNotAnAbort) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Rows of 100 KB texts under the default limit, with 64 MB of address space to hold them:
  // the copies of the rows run out long before the limit is reached.
  EXPECT_EXIT(
      {
        const std::string text(100'000, 'x');
        limit_address_space(std::size_t{64} << 20);
        auto rows = query(endless_rows_sql, {text});
        std::_Exit(!rows && rows.error() == out_of_memory_text ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // Here, with memory enough, the limit ends the same statement.
  auto rows = query(endless_rows_sql, {std::string(100'000, 'x')}, std::size_t{16} << 20);
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error(), result_too_large_text);
}

// Runs `work` on a thread with a 256 KiB stack, far less than the window's threads have.
void run_on_small_stack(std::function<void()> work) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // A stack of 256 KiB, set before the thread is made.
  pthread_attr_setstacksize(&attr, std::size_t{256} << 10);
  pthread_t thread;
  // A lambda without captures converts to the plain function pointer that `pthread_create` needs.
  const auto body = [](void* arg) -> void* {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
  };
  // The address of `work` is passed, which stays valid because the thread is joined before this
  // function returns.
  if (pthread_create(&thread, &attr, body, &work) != 0) std::_Exit(3);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// Builds `depth` openers, then `inner`, then `depth` closers; `nested(2, "[", "1", "]")` gives
// `[[1]]`.
std::string nested(std::size_t depth, std::string_view open, std::string_view inner, std::string_view close) {
  std::string text;
  text.reserve(depth * (open.size() + close.size()) + inner.size());
  for (std::size_t i = 0; i < depth; ++i) text += open;
  text += inner;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

TEST_F(QueryTest, ParametersNestedVeryDeepAreWrittenWithoutExhaustingTheStack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The third text uses `depth / 2` because each step opens an array and an object, making 100,000
  // levels in all.
  constexpr std::size_t depth = 100'000;
  // Run in a child process, so that a stack overflow fails this test alone.
  EXPECT_EXIT(
      {
        bool ok = true;
        for (const std::string& text : {nested(depth, "[", "1", "]"), nested(depth, R"({"a":)", "null", "}"),
                                        nested(depth / 2, R"([{"a":)", "[]", R"(,"b":{}}])")}) {
          // Parsing runs on the child's ordinary stack; only the writing and the query run on the
          // small one.
          Json value = Json::parse(text);
          std::vector<Json> params;
          params.push_back(std::move(value));
          run_on_small_stack([&] {
            // The texts have no blanks and their keys are already in order (`"a"` before `"b"`),
            // so the compact text must equal the input exactly.
            ok = ok && std::get<std::string>(json_param_value(params[0])) == text;
            auto rows = query("SELECT length(?1) AS n", std::move(params));
            // Every character is ASCII, so SQLite's character length equals the byte size.
            ok = ok && rows && (*rows)[0]["n"] == text.size();
          });
        }
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zarvelon::db
