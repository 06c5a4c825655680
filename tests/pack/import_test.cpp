/*
 * Tests import_pack_file, which verifies and parses a pack and writes articles, bodies, refs, the
 * full-text index, institutions, topics, abbreviations and two settings, returning the counts in
 * an ImportResult. The Import fixture opens a fresh archive in a temporary directory for each
 * test. Its helpers read the archive back: counts formats the counters, ids lists article ids,
 * setting reads kv and dump snapshots every row. The pack's cursor, compared with the stored one,
 * decides whether a pack is older. An older pack still brings rows whose stamps are newer, but it
 * neither prunes nor replaces metadata nor moves the cursor. Failing imports are checked by
 * comparing dumps before and after.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "db/archive.hpp"
#include "db/settings.hpp"
#include "pack/pack_file.hpp"
#include "pack/pack_texts.hpp"
#include "support/pack_writer.hpp"
#include "support/sql.hpp"
#include "support/temp_dir.hpp"

namespace zarvelon::pack {
namespace {

using nlohmann::json;
using testing::body_row_json;
using testing::catalog_row_json;
using testing::column;
using testing::exec_ok;
using testing::make_pack_file;
using testing::pack_json;
using testing::PackFileOptions;
using testing::scalar;

// Builds a file from pack with default options altered by change. The parameter is a plain
// function pointer, so only lambdas without captures fit.
std::string damaged(const json& pack, void (*change)(PackFileOptions&)) {
  PackFileOptions options;
  change(options);
  return make_pack_file(pack.dump(), options);
}

// A pack of articles `ids`, each with a body carrying one ref, listing them all in `ids`.
json pack_of(std::initializer_list<std::int64_t> ids, std::string_view stamp = "2025-01-01 00:00:00",
             std::string_view cursor = "2025-01-01") {
  // stamp goes on both the catalog row and the body, and cursor is the pack's cursor. Each article
  // gets one main ref and an institution, and meta gets one topic and one abbreviation, so a
  // single import touches every table dump reads.
  json pack = pack_json("2025-01-01T00:00:00Z", cursor);
  for (std::int64_t id : ids) {
    pack["ids"].push_back(id);
    json row = catalog_row_json(id, stamp);
    row["institution"] = "מכון";
    pack["catalog"].push_back(row);
    json body = body_row_json(id, stamp);
    body["refs"].push_back({{"ref", "Berakhot 2a"}, {"source_text", "ברכות ב."}, {"is_main", 1}});
    pack["bodies"].push_back(body);
  }
  pack["meta"]["topics"] = {"שבת"};
  pack["meta"]["abbreviations"] = {{{"abbr", "ר'"}, {"expansion", "רבי"}, {"kind", "abbr"}}};
  return pack;
}

class Import : public ::testing::Test {
 protected:
  testing::TempDir tmp;
  // tmp is declared first, so members are built in that order: the directory exists before
  // open_archive runs and outlives the connection. The dereference assumes the archive opens.
  db::Connection conn = std::move(*db::open_archive(tmp.path()));

  // Reports a failed import as a test failure but returns zero counts, so the test goes on.
  ImportResult import(const json& pack) {
    auto result = import_pack_file(conn, make_pack_file(pack.dump()));
    EXPECT_TRUE(result) << result.error();
    return result.value_or(ImportResult{});
  }
  std::string counts(const ImportResult& r) {
    return std::to_string(r.added) + " added, " + std::to_string(r.updated) + " updated, " + std::to_string(r.bodies) +
           " bodies, " + std::to_string(r.removed) + " removed, " + std::to_string(r.skipped_older) + " skipped";
  }
  std::string ids() {
    std::string joined;
    for (const std::string& id : column(conn, "SELECT id FROM articles ORDER BY id")) joined += id + " ";
    return joined;
  }
  // "absent" stands for a key with no stored value.
  std::string setting(std::string_view key) { return db::kv_get(conn, key).value_or("absent"); }

  // Every row of every table in a stable order; with `index_tables` the full-text index's own
  // tables too, which hold its segments byte for byte.
  std::vector<std::string> dump(bool index_tables = true) {
    std::vector<std::string> rows;
    // Every user table, minus the articles_fts_ tables when index_tables is false. The "1"/"0"
    // term switches the NOT LIKE filter on or off.
    for (const std::string& table :
         column(conn,
                "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT "
                "LIKE 'sqlite_%' AND (" +
                    std::string(index_tables ? "1" : "0") + " OR name NOT LIKE 'articles_fts_%') ORDER BY 1")) {
      auto stmt = db::Statement::prepare(conn, "SELECT * FROM \"" + table + "\"");
      // A table that cannot be prepared is reported and skipped, so the rest of the snapshot is
      // still taken.
      if (!stmt) {
        ADD_FAILURE() << stmt.error();
        continue;
      }
      // A step error ends the table just as the last row does.
      while (stmt->step().value_or(false)) {
        std::string row = table;
        for (int i = 0; i < stmt->column_count(); ++i)
          row += "|" + std::to_string(stmt->column_type(i)) + ":" + stmt->column_blob(i);
        rows.push_back(std::move(row));
      }
    }
    // Sorting makes snapshots comparable whatever order SQLite returns the rows in.
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

TEST_F(Import, AppliesCatalogBodiesMetaAndSettings) {
  json pack = pack_of({1, 2, 3});
  // A different institution for the third article means the institutions table must hold two
  // distinct names.
  pack["catalog"][2]["institution"] = "כולל";
  const ImportResult result = import(pack);
  EXPECT_EQ(result.created, "2025-01-01T00:00:00Z");
  EXPECT_EQ(counts(result), "3 added, 0 updated, 3 bodies, 0 removed, 0 skipped");
  EXPECT_EQ(ids(), "1 2 3 ");
  EXPECT_EQ(scalar(conn, "SELECT count(*) FROM refs WHERE is_main = 1"), "3");
  // Each index row holds the summary, a newline and the body under the article's id; replace()
  // shows the newline as '/'.
  EXPECT_EQ(column(conn, "SELECT rowid || '|' || replace(body, char(10), '/') FROM articles_fts ORDER BY rowid"),
            (std::vector<std::string>{"1|תקציר 1/גוף 1", "2|תקציר 2/גוף 2", "3|תקציר 3/גוף 3"}));
  EXPECT_EQ(column(conn, "SELECT name FROM institutions ORDER BY name"), (std::vector<std::string>{"כולל", "מכון"}));
  EXPECT_EQ(column(conn, "SELECT name FROM topics"), std::vector<std::string>{"שבת"});
  EXPECT_EQ(scalar(conn, "SELECT abbr || '=' || expansion FROM abbreviations"), "ר'=רבי");
  EXPECT_EQ(setting(db::keys::cursor), "2025-01-01");
  EXPECT_EQ(setting(db::keys::imported_at), "2025-01-01T00:00:00Z");
}

TEST_F(Import, PackWithoutArticles) {
  // A pack with no articles still sets both settings.
  EXPECT_EQ(counts(import(pack_json("c1", "k1"))), "0 added, 0 updated, 0 bodies, 0 removed, 0 skipped");
  EXPECT_EQ(setting(db::keys::cursor), "k1");
  EXPECT_EQ(setting(db::keys::imported_at), "c1");
  // Not older and listing nothing: every article goes.
  import(pack_of({1, 2}, "s", "k2"));
  // The empty pack is not older, so it prunes both articles. The sum below shows that their refs,
  // index rows, institutions and topics go with them.
  EXPECT_EQ(counts(import(pack_json("c3", "k3"))), "0 added, 0 updated, 0 bodies, 2 removed, 0 skipped");
  EXPECT_EQ(scalar(conn,
                   "SELECT (SELECT count(*) FROM articles) + (SELECT count(*) FROM refs) + "
                   "(SELECT count(*) FROM articles_fts) + (SELECT count(*) FROM institutions) + "
                   "(SELECT count(*) FROM topics)"),
            "0");
}

// The stored cursor is ahead of the pack's, so the pack is older. Article 1's catalog row is newer
// and updates, but its body is older and is not applied. Article 2's row is older and is skipped.
// Article 4 is new and is added with its body. Article 3 stays because nothing is pruned. Topics
// and cursor stay, while imported_at still moves.
TEST_F(Import, OlderPackOnlyBringsWhatIsNewerRowByRow) {
  import(pack_of({1, 2, 3}, "2025-01-02 00:00:00", "2025-01-02"));
  json older = pack_json("2025-01-05T00:00:00Z", "2025-01-01");
  older["ids"] = {1, 4};
  json newer_entry = catalog_row_json(1, "2025-01-03 00:00:00");
  newer_entry["title"] = "חדש";
  older["catalog"] = {newer_entry, catalog_row_json(2, "2025-01-01 00:00:00"), catalog_row_json(4)};
  older["bodies"] = {body_row_json(1, "2025-01-01 00:00:00"), body_row_json(4)};
  older["meta"]["topics"] = {"אחר"};
  EXPECT_EQ(counts(import(older)), "1 added, 1 updated, 1 bodies, 0 removed, 1 skipped");
  EXPECT_EQ(ids(), "1 2 3 4 ");
  EXPECT_EQ(scalar(conn, "SELECT title || '|' || body_updated_at FROM articles WHERE id = 1"),
            "חדש|2025-01-02 00:00:00");
  EXPECT_EQ(column(conn, "SELECT name FROM topics"), std::vector<std::string>{"שבת"});
  EXPECT_EQ(setting(db::keys::cursor), "2025-01-02");
  EXPECT_EQ(setting(db::keys::imported_at), "2025-01-05T00:00:00Z");
}

TEST_F(Import, CursorOrderDecidesWhetherPruningMetaAndCursorApply) {
  struct CursorCase {
    const char* stored;  // nullptr: no cursor stored
    const char* pack;
    bool older;
  };
  // A pack counts as older only when its cursor sorts before the stored one. An equal cursor, or
  // no stored cursor, does not make it older. The last two cases show plain string order: a stored
  // cursor that extends the pack's with a time part makes the pack older, and the reverse does
  // not.
  for (const CursorCase& c :
       {CursorCase{nullptr, "", false}, CursorCase{"2025-01-02", "2025-01-01", true},
        CursorCase{"2025-01-01", "2025-01-01", false}, CursorCase{"2025-01-01", "2025-01-01 00:00", false},
        CursorCase{"2025-01-01 00:00", "2025-01-01", true}}) {
    SCOPED_TRACE(std::string(c.stored ? c.stored : "(none)") + " then " + c.pack);
    // The fixture's archive is shared by every loop case, so each case resets the tables to one
    // article 9 and one topic.
    exec_ok(conn, "DELETE FROM articles; DELETE FROM articles_fts; DELETE FROM kv; DELETE FROM topics");
    exec_ok(conn,
            "INSERT INTO articles (id, title, updated_at) VALUES (9, 't', 'u'); INSERT INTO topics VALUES ('ישן')");
    if (c.stored) {
      ASSERT_TRUE(db::kv_set(conn, db::keys::cursor, c.stored));
    }
    const ImportResult result = import(pack_json("created", c.pack));
    EXPECT_EQ(result.removed, c.older ? 0u : 1u);
    EXPECT_EQ(ids(), c.older ? "9 " : "");
    EXPECT_EQ(scalar(conn, "SELECT count(*) FROM topics"), c.older ? "1" : "0");
    EXPECT_EQ(setting(db::keys::cursor), c.older ? c.stored : c.pack);
    EXPECT_EQ(setting(db::keys::imported_at), "created");
  }
}

TEST_F(Import, ArticleMissingFromIdsIsAddedThenRemoved) {
  json pack = pack_of({1, 2});
  pack["ids"] = {1};
  // An article in the catalog but not in ids is added and then pruned in the same import, so it
  // counts under both added and removed. Its ref and index row go too.
  EXPECT_EQ(counts(import(pack)), "2 added, 0 updated, 2 bodies, 1 removed, 0 skipped");
  EXPECT_EQ(ids(), "1 ");
  EXPECT_EQ(scalar(conn, "SELECT group_concat(article_id) FROM refs"), "1");
  EXPECT_EQ(scalar(conn, "SELECT group_concat(rowid) FROM articles_fts"), "1");
}

TEST_F(Import, BodyOfAnArticleNowhereIsDroppedUncounted) {
  json pack = pack_of({1});
  // Id 5 is in neither the catalog nor the archive, so its body is dropped and not counted under
  // bodies.
  pack["bodies"].push_back(body_row_json(5));
  EXPECT_EQ(counts(import(pack)), "1 added, 0 updated, 1 bodies, 0 removed, 0 skipped");
  EXPECT_EQ(ids(), "1 ");
}

TEST_F(Import, SamePackTwiceUpdatesAndReappliesBodies) {
  const json pack = pack_of({1, 2});
  import(pack);
  // Leaves out the index's own tables; every other row must be identical after the second import.
  const std::vector<std::string> first = dump(false);
  EXPECT_EQ(counts(import(pack)), "0 added, 2 updated, 2 bodies, 0 removed, 0 skipped");
  EXPECT_EQ(dump(false), first);
}

TEST_F(Import, AnyVersionUpToTwoIsRead) {
  // Every version up to 2 is read, however negative it is; version 3 is refused in the failure
  // cases below.
  for (std::int64_t version : {std::int64_t{2}, std::int64_t{1}, std::int64_t{0}, std::int64_t{-1},
                               std::numeric_limits<std::int64_t>::min()}) {
    SCOPED_TRACE(version);
    json pack = pack_of({1});
    pack["version"] = version;
    EXPECT_EQ(import(pack).bodies, 1u);
  }
}

TEST_F(Import, FailuresLeaveTheArchiveAsItWas) {
  import(pack_of({1, 2}, "2025-01-01 00:00:00", "2025-01-01"));
  ASSERT_TRUE(db::kv_set(conn, db::keys::imported_at, "before"));
  // The snapshot includes the index tables and the hand-set imported_at, so any partial write by a
  // failing case shows up.
  const std::vector<std::string> before = dump();

  // A pack that would change every table if it went through.
  json pack = pack_of({3}, "2025-02-01 00:00:00", "2025-02-01");
  const std::string good = make_pack_file(pack.dump());
  std::string flipped_last = good;
  // Inverts every bit of the final byte, which lies in the payload.
  flipped_last.back() = static_cast<char>(~flipped_last.back());
  // Signs arbitrary payloads, so checks past the signature can be reached with content the writer
  // would not produce.
  auto signed_payload = [](std::string_view payload) {
    return std::string(testing::pack_file_magic) + testing::ed25519_sign(testing::dev_pack_seed(), payload) +
           std::string(payload);
  };
  auto pack_text = [&](json changed) { return make_pack_file(changed.dump()); };
  json no_meta = pack;
  no_meta.erase("meta");
  json blank_format = pack;
  blank_format["format"] = "zarvelon-pack ";
  json newer = pack;
  newer["version"] = 3;
  // Parse errors start with this text and the JSON reader words the rest, so those cases check
  // only the start and that something follows it.
  const std::string prefix(texts::unreadable_prefix);

  struct FailureCase {
    const char* name;
    std::string file;
    std::string text;
    bool prefix_only = false;  // the text is the start of the failure; the reader words the rest
  };
  // flip_byte 8 and 71 are the first and last signature bytes, so the magic is eight bytes and the
  // header is 72. A 71-byte file is shorter than the header. The signature covers the whole
  // payload, so truncating the file or appending a byte fails verification before anything is
  // parsed.
  for (const FailureCase& c : {
           FailureCase{"empty file", "", std::string(texts::not_a_pack)},
           FailureCase{"71 bytes", good.substr(0, 71), std::string(texts::not_a_pack)},
           FailureCase{"lower-case magic", damaged(pack, [](auto& o) { o.magic = "zrvnpk01"; }),
                       std::string(texts::not_a_pack)},
           FailureCase{"signed, foreign magic", damaged(pack, [](auto& o) { o.magic = "ZRVNPK02"; }),
                       std::string(texts::not_a_pack)},
           FailureCase{"unsigned", damaged(pack, [](auto& o) { o.sign = false; }), std::string(texts::not_verified)},
           FailureCase{"first signature byte changed", damaged(pack, [](auto& o) { o.flip_byte = 8; }),
                       std::string(texts::not_verified)},
           FailureCase{"last signature byte changed", damaged(pack, [](auto& o) { o.flip_byte = 71; }),
                       std::string(texts::not_verified)},
           FailureCase{"payload byte changed", damaged(pack, [](auto& o) { o.flip_byte = 100; }),
                       std::string(texts::not_verified)},
           FailureCase{"last byte changed", flipped_last, std::string(texts::not_verified)},
           FailureCase{"truncated", damaged(pack, [](auto& o) { o.truncate_to = 200; }),
                       std::string(texts::not_verified)},
           FailureCase{"byte added", good + "x", std::string(texts::not_verified)},
           FailureCase{"signed by another key", damaged(pack, [](auto& o) { o.seed = std::string(32, '\7'); }),
                       std::string(texts::not_verified)},
           FailureCase{"72 bytes, signed empty payload", signed_payload(""), "invalid gzip data"},
           FailureCase{"not gzip", damaged(pack, [](auto& o) { o.compress = false; }), "invalid gzip data"},
           FailureCase{"not UTF-8", signed_payload(testing::gzip("{\"format\":\"\xff\"}")),
                       "stream did not contain valid UTF-8"},
           FailureCase{"not JSON", signed_payload(testing::gzip("זה לא JSON")), prefix, true},
           FailureCase{"JSON but not a pack", signed_payload(testing::gzip("[1, 2]")), prefix, true},
           FailureCase{"no meta", pack_text(no_meta), prefix + "missing field `meta`", true},
           FailureCase{"second value after the pack", signed_payload(testing::gzip(pack.dump() + " {}")),
                       prefix + "trailing characters", true},
           FailureCase{"format with a trailing blank", pack_text(blank_format), std::string(texts::not_a_pack)},
           FailureCase{"version 3", pack_text(newer), std::string(texts::too_new)},
       }) {
    SCOPED_TRACE(c.name);
    // Called directly, since the import helper expects success.
    auto result = import_pack_file(conn, c.file);
    ASSERT_FALSE(result);
    if (c.prefix_only) {
      EXPECT_TRUE(result.error().starts_with(c.text)) << result.error();
      EXPECT_GT(result.error().size(), c.text.size());
    } else {
      EXPECT_EQ(result.error(), c.text);
    }
    EXPECT_EQ(dump(), before);
  }
}

// The trigger makes the abbreviations insert raise 'boom'. The message comes back as the error,
// and no rows and no open transaction remain.
TEST_F(Import, DatabaseFailureHalfwayRollsBackEverything) {
  import(pack_of({1, 2}, "2025-01-01 00:00:00", "2025-01-01"));
  // The metadata is written after every article and body.
  exec_ok(conn,
          "CREATE TRIGGER no_abbreviations BEFORE INSERT ON abbreviations BEGIN SELECT RAISE(ABORT, 'boom'); END");
  const std::vector<std::string> before = dump();
  auto result = import_pack_file(conn, make_pack_file(pack_of({1, 3}, "2025-02-01", "2025-02-01").dump()));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "boom");
  EXPECT_EQ(dump(), before);
  EXPECT_TRUE(!conn.in_transaction());
}

TEST_F(Import, ArchiveLockedByAnotherWriterFailsUntouched) {
  const std::vector<std::string> before = dump();
  auto other = db::open_archive(tmp.path());
  ASSERT_TRUE(other) << other.error();
  // A second connection takes the write lock. The short busy timeout makes the import give up with
  // SQLite's "database is locked" instead of waiting; the lock is released before the dump.
  exec_ok(*other, "BEGIN IMMEDIATE");
  conn.set_busy_timeout(std::chrono::milliseconds(50));
  auto result = import_pack_file(conn, make_pack_file(pack_of({1}).dump()));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "database is locked");
  exec_ok(*other, "ROLLBACK");
  EXPECT_EQ(dump(), before);
  EXPECT_TRUE(!conn.in_transaction());
}

// Large enough to show anything quadratic in the number of articles.
TEST_F(Import, HundredThousandSmallArticles) {
  constexpr int count = 100'000;
  // From the expected counts: every article is indexed, half of them carry a body with one ref,
  // and they share 50 institutions.
  const std::string text = testing::small_articles_pack_text(count);

  auto result = import_pack_file(conn, make_pack_file(text));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(counts(*result), "100000 added, 0 updated, 50000 bodies, 0 removed, 0 skipped");
  EXPECT_EQ(scalar(conn,
                   "SELECT (SELECT count(*) FROM articles) || ' ' || (SELECT count(*) FROM articles_fts) || ' ' "
                   "|| (SELECT count(*) FROM refs) || ' ' || (SELECT count(*) FROM institutions)"),
            "100000 100000 50000 50");
  // The phrase finds exactly the article with that number, so index rowids follow article ids.
  EXPECT_EQ(scalar(conn, "SELECT rowid FROM articles_fts WHERE articles_fts MATCH '\"תקציר 77777\"'"), "77777");
}

TEST(ImportResultJson, KeysInOrderWithoutBlanks) {
  // Aggregate order is created, added, updated, bodies, removed, skipped_older. The 97-byte length
  // pins the output: no blanks anywhere.
  const std::string line = to_json({"2025-01-01T00:00:00Z", 3, 0, 2, 0, 1});
  EXPECT_EQ(line,
            R"({"created":"2025-01-01T00:00:00Z","added":3,"updated":0,"bodies":2,"removed":0,"skipped_older":1})");
  EXPECT_EQ(line.size(), 97u);
  EXPECT_EQ(to_json({"א\"\\\n\x01/", 18446744073709551615u, 0, 0, 0, 0}),
            R"({"created":"א\"\\\n\u0001/","added":18446744073709551615,"updated":0,"bodies":0,"removed":0,)"
            R"("skipped_older":0})");
}

}  // namespace
}  // namespace zarvelon::pack
