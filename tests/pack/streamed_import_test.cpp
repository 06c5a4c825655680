// The streamed import against the whole read: the same result, the same failure text and the
// same archive afterwards, above all when a pack has several faults that the stream meets in
// another order than their rank.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/archive.hpp"
#include "pack/pack_file.hpp"
#include "pack/pack_texts.hpp"
#include "pack/payload_stream.hpp"
#include "support/pack_writer.hpp"
#include "support/sql.hpp"
#include "support/temp_dir.hpp"

namespace zarvelon::pack {
namespace {

using nlohmann::json;
using testing::exec_ok;

// Assembles a pack file by hand: the magic, an ed25519 signature of the payload under the
// development seed, then the payload. Because the already altered gzip bytes are what gets signed,
// the signature matches them and the fault under test lies past it.
std::string signed_file(std::string_view payload) {
  return std::string(testing::pack_file_magic) + testing::ed25519_sign(testing::dev_pack_seed(), payload) +
         std::string(payload);
}

// A pack of `count` articles with bodies whose texts run to about `body_bytes` each.
json big_pack(int count, std::size_t body_bytes) {
  // Every id gets an entry in ids, a catalog row and a body row, all stamped with the same time.
  // The body is "<p>", body_bytes letters x, then "</p>", so big_pack(3, 10) holds three bodies of
  // 17 characters each.
  json pack = testing::pack_json("2025-03-01T00:00:00Z", "2025-03-01");
  for (int id = 1; id <= count; ++id) {
    pack["ids"].push_back(id);
    pack["catalog"].push_back(testing::catalog_row_json(id, "2025-03-01 00:00:00"));
    json body = testing::body_row_json(id, "2025-03-01 00:00:00");
    body["body_html"] = "<p>" + std::string(body_bytes, 'x') + "</p>";
    pack["bodies"].push_back(body);
  }
  return pack;
}

// The members in the order the site writes them; json::dump() sorts the keys, which puts the
// bodies before the catalog and the format and version after both.
std::string in_site_order(const json& pack) {
  // Keys missing from the pack are skipped, as meta is for the no_meta case. A comma goes in only
  // once the text holds more than its opening brace. Each key passes through json dump, so it is
  // quoted as JSON. The result carries the same content as pack.dump(), in another member order.
  std::string text = "{";
  for (const char* key : {"format", "version", "created", "cursor", "ids", "catalog", "bodies", "meta"}) {
    if (!pack.contains(key)) continue;
    if (text.size() > 1) text += ',';
    text += json(key).dump() + ":" + pack[key].dump();
  }
  return text + "}";
}

// XORs the byte from_end places before the end with 0x55, so that byte always differs. A gzip
// member ends with a four-byte CRC-32 and then the four-byte input length, so from_end 1 alters
// the length and from_end 8 the first checksum byte. from_end must lie between 1 and gz.size().
std::string with_trailer_byte_changed(std::string gz, std::size_t from_end) {
  gz[gz.size() - from_end] = static_cast<char>(gz[gz.size() - from_end] ^ 0x55);
  return gz;
}

// tmp is declared before conn, so the folder exists when the archive opens in it and is removed
// only after the connection is destroyed.
struct Archive {
  testing::TempDir tmp;
  db::Connection conn = std::move(*db::open_archive(tmp.path()));

  // Folds articles, kv pairs, topic names and the search rows into one sorted list of strings, so
  // two archives, or one archive before and after, compare with a single vector equality. Search
  // rows give their body's length, not the body.
  std::vector<std::string> dump() {
    return testing::column(conn,
                           "SELECT id || '|' || updated_at || '|' || coalesce(body_html, '') FROM articles "
                           "UNION ALL SELECT key || '=' || value FROM kv UNION ALL SELECT name FROM topics "
                           "UNION ALL SELECT rowid || ':' || title || length(body) FROM articles_fts ORDER BY 1");
  }
};

// One scenario: a name for the trace, the pack bytes both importers receive, the expected outcome
// text and optional SQL setup.
struct Case {
  const char* name;
  std::string file;
  std::string text;        // empty: imported; else the failure, or its start when the reader words the rest
  std::string setup = {};  // SQL run on both archives first
};

// Each case runs once per importer, on two archives prepared alike. The two must agree on success,
// on the result or exact error text, and on the archive left behind. A failed streamed import must
// also leave its archive as it was before.
TEST(StreamedImport, SameOutcomeAsTheWholeRead) {
  const json small = big_pack(3, 10);
  const json large = big_pack(150, 60'000);  // about 9 MB of text, more pieces than the pipe holds
  const std::string prefix(texts::unreadable_prefix);
  const std::string failing_insert =
      "CREATE TRIGGER no_articles BEFORE INSERT ON articles BEGIN SELECT RAISE(ABORT, 'boom'); END";

  json bad_format = large;
  bad_format["format"] = "other";
  json newer = large;
  newer["version"] = 3;
  json no_meta = large;
  no_meta.erase("meta");
  const std::string sound_text = in_site_order(large);
  std::string late_bad_letter = sound_text;
  // Puts a 0xff byte three characters before the end, inside the trailing meta member and far past
  // the bodies. With the trigger set, the stream meets the database abort first, yet the expected
  // text is the UTF-8 fault.
  late_bad_letter.insert(late_bad_letter.size() - 3, "\xff");
  std::string early_json_fault = sound_text;
  // Two commas after the opening brace make the JSON invalid at its second character, a reader
  // fault the stream meets before any row.
  early_json_fault.insert(1, ",,");

  // The expected texts rank the faults. Gzip faults and invalid UTF-8 win over reader and database
  // faults the stream meets earlier, and a reader fault wins over an earlier database fault. With
  // sorted keys, the format and version checks win even though the bodies and catalog, and so the
  // trigger, come first.
  std::vector<Case> cases{
      {"sound, the site's order", signed_file(testing::gzip(sound_text)), ""},
      {"sound, keys sorted: bodies before the catalog", testing::make_pack_file(large.dump()), ""},
      {"sound, the array form",
       signed_file(testing::gzip(json::array({large["format"], large["version"], large["created"], large["cursor"],
                                              large["ids"], large["catalog"], large["bodies"], large["meta"]})
                                     .dump())),
       ""},
      {"sound, small", testing::make_pack_file(small.dump()), ""},
      {"checksum off after a reader fault", signed_file(with_trailer_byte_changed(testing::gzip(early_json_fault), 8)),
       std::string(invalid_gzip_text)},
      {"trailer length lies", signed_file(with_trailer_byte_changed(testing::gzip(sound_text), 1)),
       std::string(invalid_gzip_text)},
      {"member cut short", signed_file(testing::gzip(sound_text).substr(0, testing::gzip(sound_text).size() / 2)),
       std::string(invalid_gzip_text)},
      {"bytes after the member", signed_file(testing::gzip(sound_text) + "x"), std::string(trailing_gzip_text)},
      {"bytes after the member and a database fault", signed_file(testing::gzip(sound_text) + "x"),
       std::string(trailing_gzip_text), failing_insert},
      {"bad letter at the end after a reader fault", signed_file(testing::gzip(early_json_fault + "\xff")),
       std::string(invalid_utf8_text)},
      {"bad letter at the end after a database fault", signed_file(testing::gzip(late_bad_letter)),
       std::string(invalid_utf8_text), failing_insert},
      {"reader fault at the end after a database fault", signed_file(testing::gzip(sound_text + "x")), prefix,
       failing_insert},
      {"reader fault at the start", signed_file(testing::gzip(early_json_fault)), prefix},
      {"no meta", testing::make_pack_file(in_site_order(no_meta)), prefix + "missing field `meta`"},
      {"foreign format after a database fault", testing::make_pack_file(bad_format.dump()),
       std::string(texts::not_a_pack), failing_insert},
      {"version 3 after a database fault", testing::make_pack_file(newer.dump()), std::string(texts::too_new),
       failing_insert},
      {"foreign format in the site's order", testing::make_pack_file(in_site_order(bad_format)),
       std::string(texts::not_a_pack)},
      {"database fault alone", testing::make_pack_file(large.dump()), "boom", failing_insert},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Archive streamed, whole;
    // Both archives first take the small pack through the whole read and only then run the setup.
    // The trigger therefore never blocks this seeding, and a failing case is checked against rows
    // that already exist.
    for (Archive* archive : {&streamed, &whole}) {
      ASSERT_TRUE(import_pack_file_whole(archive->conn, testing::make_pack_file(small.dump())));
      if (!c.setup.empty()) exec_ok(archive->conn, c.setup);
    }
    // Only the streamed archive's starting state is kept, because a failed streamed import is
    // checked against it below.
    const std::vector<std::string> before = streamed.dump();
    auto streamed_result = import_pack_file(streamed.conn, c.file);
    auto whole_result = import_pack_file_whole(whole.conn, c.file);
    // On a mismatch, the message shows the error of whichever importer failed.
    ASSERT_EQ(streamed_result.has_value(), whole_result.has_value())
        << (streamed_result ? whole_result.error() : streamed_result.error());
    if (streamed_result) {
      EXPECT_TRUE(c.text.empty());
      EXPECT_EQ(to_json(*streamed_result), to_json(*whole_result));
    } else {
      EXPECT_EQ(streamed_result.error(), whole_result.error());
      // A prefix match, since for reader faults the rest of the text is worded by the JSON reader.
      // An empty expectation would match any error, hence the next check.
      EXPECT_TRUE(streamed_result.error().starts_with(c.text)) << streamed_result.error();
      EXPECT_FALSE(c.text.empty()) << streamed_result.error();
      EXPECT_EQ(streamed.dump(), before);
    }
    // Checked after success and failure alike.
    EXPECT_EQ(streamed.dump(), whole.dump());
  }
}

// The text arrives in pieces cut anywhere, letters included.
TEST(PayloadStream, PiecesOfAnySizeGiveTheWholeText) {
  // Each round of the literal adds eleven bytes: letters one to four bytes long, then a space. The
  // small piece sizes below therefore cut inside letters.
  std::string text;
  while (text.size() < 300'000) text += "aא€𝄞 ";
  const std::string gz = testing::gzip(text);
  // The largest size, 1 << 20, exceeds the 300,000-byte text, so a single read may take all of it.
  for (std::size_t piece :
       {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, std::size_t{4096}, std::size_t{1} << 20}) {
    SCOPED_TRACE(piece);
    PayloadStream stream(gz);
    std::string out;
    std::vector<char> buffer(piece);
    while (true) {
      // read fills at most buffer.size() bytes and returns the count. Zero ends the text, and an
      // error fails the case.
      auto got = stream.read(buffer);
      ASSERT_TRUE(got) << got.error();
      if (*got == 0) break;
      out.append(buffer.data(), *got);
    }
    EXPECT_TRUE(out == text);
  }
}

// Utf8Stream is given the raw pieces directly. feed reports a fault it can see so far, and finish
// judges what remains at the end.
TEST(PayloadStream, Utf8FaultsAcrossPieceBoundaries) {
  struct Utf8Case {
    const char* name;
    std::vector<std::string> pieces;
    bool valid;
  };
  for (const Utf8Case& c : {
           Utf8Case{"letter split in three", {"a\xf0\x9d", "\x84", "\x9e"}, true},
           Utf8Case{"letter cut at the end", {"a\xf0\x9d", "\x84"}, false},
           Utf8Case{"surrogate split", {"\xed", "\xa0\x80"}, false},
           Utf8Case{"overlong split", {"\xe0", "\x80\x80"}, false},
           Utf8Case{"stray continuation starts a piece", {"a", "\x80"}, false},
           Utf8Case{"lead byte then ASCII", {"\xd7", "a"}, false},
       }) {
    SCOPED_TRACE(c.name);
    Utf8Stream stream;
    bool ok = true;
    // The && stops feeding after the first failed piece, and below, finish runs only when every
    // feed passed.
    for (const std::string& piece : c.pieces) ok = ok && stream.feed(piece);
    EXPECT_EQ(ok && stream.finish(), c.valid);
  }
}

}  // namespace
}  // namespace zarvelon::pack
