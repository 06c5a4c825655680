// Times the page's local-search statements before and after the full-text changes, side
// by side in one run, over a synthetic archive:
//   before  the full-text table without its prefix index, FTS5's own bm25, plain SQLite;
//   prefix  the table with its prefix index, FTS5's own bm25, plain SQLite;
//   rank    the table without the prefix index, this program's bm25, plain SQLite;
//   mmap    the table without the prefix index, FTS5's bm25, the file read through a
//           memory map as the page's connection reads it, plain SQLite;
//   after   all three, plain SQLite;
//   query   all three, through run_query on the page's read-only connection (its overhead
//           is against "after").
// Every way must return the same ids in the same order.
//
//   bench_query [articles] [--runs N] [--seed S] [--dir FOLDER]
//
// articles defaults to 20000. The archive is built as a file from before the prefix index,
// with a copy of its full-text table in "before.sqlite" beside it, and then opened with
// open_archive, which gives it the index (the time and sizes are printed). With --dir the
// files are kept in FOLDER and reused by a later run with the same articles and seed;
// otherwise they are built in a temporary folder and removed.

#include "db/query.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bare_load.hpp"
#include "db/archive.hpp"
#include "db/fts_rank.hpp"
#include "db/read_only.hpp"
#include "db/settings.hpp"
#include "page_search.hpp"
#include "synthetic.hpp"
#include "timing.hpp"

namespace {

using namespace zarvelon;
using Json = nlohmann::json;

constexpr std::string_view usage = "usage: bench_query [articles] [--runs N] [--seed S] [--dir FOLDER]\n";
// Marks an archive this program built, so that --dir can reuse it.
constexpr std::string_view built_key = "bench_query_archive";
constexpr std::string_view before_file_name = "before.sqlite";
// The full-text table as files from before the prefix index have it.
constexpr std::string_view old_fulltext_sql =
    "CREATE VIRTUAL TABLE articles_fts USING fts5(title, body, article_id UNINDEXED, "
    "tokenize = 'unicode61 remove_diacritics 0')";

struct Settings {
  std::size_t articles = 20000;
  std::size_t runs = 11;
  std::uint64_t seed = 1;
  std::filesystem::path dir;
};

bool parse(int argc, char** argv, Settings& settings) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--runs" && has_value) {
      settings.runs = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--seed" && has_value) {
      settings.seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--dir" && has_value) {
      settings.dir = argv[++i];
    } else if (!arg.empty() && arg.find_first_not_of("0123456789") == std::string::npos) {
      settings.articles = std::strtoull(arg.c_str(), nullptr, 10);
    } else {
      return false;
    }
  }
  return settings.articles > 0 && settings.runs > 0;
}

[[noreturn]] void fail(const std::string& text) {
  std::fprintf(stderr, "bench_query: %s\n", text.c_str());
  std::exit(1);
}

void check(const db::Result& done) {
  if (!done) fail(done.error());
}

std::int64_t pragma_value(db::Connection& conn, const std::string& sql) {
  auto stmt = db::Statement::prepare(conn, sql);
  if (!stmt) fail(stmt.error());
  auto row = stmt->step();
  if (!row || !*row) fail("no value for " + sql);
  return stmt->column_int64(0);
}

// Bytes of the pages in use (a file keeps the pages a dropped table freed).
double used_megabytes(db::Connection& conn) {
  return static_cast<double>((pragma_value(conn, "PRAGMA page_count") - pragma_value(conn, "PRAGMA freelist_count")) *
                             pragma_value(conn, "PRAGMA page_size")) /
         1e6;
}

db::Connection open_plain(const std::filesystem::path& file, int flags = SQLITE_OPEN_READONLY) {
  auto conn = db::Connection::open(file.string(), flags | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI);
  if (!conn) fail(conn.error());
  conn->set_busy_timeout(std::chrono::milliseconds(db::busy_timeout_ms));
  return std::move(*conn);
}

// The full-text table of before.sqlite with the archive's other tables behind it: the
// page's statements read `articles` from the attached archive.
db::Connection open_before(const std::filesystem::path& dir, int flags = SQLITE_OPEN_READONLY) {
  db::Connection conn = open_plain(dir / before_file_name, flags);
  const std::string archive = "file:" + (dir / db::archive_file_name).string() + "?mode=ro";
  auto attach = db::Statement::prepare(conn, "ATTACH ? AS archive");
  if (!attach) fail(attach.error());
  check(attach->bind(1, archive));
  check(attach->run());
  return conn;
}

// Builds the archive in `dir` unless the one there was built with the same settings: first
// as a file from before the prefix index, whose full-text table is copied to before.sqlite,
// then opened with open_archive, which gives the table its index.
void ensure_archive(const std::filesystem::path& dir, const bench::SyntheticArchive& archive) {
  const std::string marker =
      std::to_string(archive.size()) + " articles, seed " + std::to_string(archive.options().seed);
  {
    auto conn = db::open_archive(dir);
    if (!conn) fail(conn.error());
    const std::optional<std::string> built = db::kv_get(*conn, built_key);
    if (built == marker && std::filesystem::exists(dir / before_file_name)) {
      std::printf("archive: reused %s in %s\n", marker.c_str(), dir.c_str());
      return;
    }
    if (!built) {
      auto articles = db::Statement::prepare(*conn, "SELECT 1 FROM articles LIMIT 1");
      if (!articles) fail(articles.error());
      auto any = articles->step();
      if (!any || *any) fail(dir.string() + " holds an archive this program did not build; choose another folder");
    }
    check(
        conn->execute_batch("DELETE FROM articles; DELETE FROM refs; DELETE FROM institutions; DELETE FROM topics; "
                   "DELETE FROM abbreviations; DELETE FROM kv; DROP TABLE articles_fts;"));
    check(conn->execute_batch(old_fulltext_sql));
    const double ms = bench::milliseconds_of([&] { check(bench::bare_load(*conn, archive)); });
    std::printf("archive: built %s in %.1f s (%.0f articles/s)\n", marker.c_str(), ms / 1000,
                static_cast<double>(archive.size()) / (ms / 1000));
    check(conn->execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  std::error_code ec;
  std::filesystem::remove(dir / before_file_name, ec);
  {
    db::Connection before = open_before(dir, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    check(before.execute_batch(old_fulltext_sql));  // unqualified: made in main, not in the archive
    const double ms = bench::milliseconds_of([&] {
      check(
          before.execute_batch("BEGIN; INSERT INTO main.articles_fts (rowid, title, body, article_id) "
                      "SELECT rowid, title, body, article_id FROM archive.articles_fts; COMMIT;"));
    });
    std::printf("before.sqlite: copied the full-text table in %.1f s\n", ms / 1000);
  }
  double before_mb = 0;
  {
    db::Connection plain = open_plain(dir / db::archive_file_name);
    before_mb = used_megabytes(plain);
  }
  std::optional<db::Connection> conn;
  const double ms = bench::milliseconds_of([&] {
    auto opened = db::open_archive(dir);
    if (!opened) fail(opened.error());
    conn.emplace(std::move(*opened));
  });
  check(conn->execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"));
  std::printf("prefix index: open_archive gave the existing file its index in %.1f s\n", ms / 1000);
  const double after_mb = used_megabytes(*conn);
  std::printf("archive size: before %.1f MB, after %.1f MB in use (%+.1f%%)\n", before_mb, after_mb,
              (after_mb / before_mb - 1) * 100);
  check(db::kv_set(*conn, built_key, marker));
}

// The same statement straight on SQLite: prepare, bind, step and read every value; the ids
// of column 0 come back.
std::vector<std::int64_t> run_plain(db::Connection& conn, std::string_view sql, const std::vector<Json>& params) {
  auto stmt = db::Statement::prepare(conn, sql);
  if (!stmt) fail(stmt.error());
  for (std::size_t i = 0; i < params.size(); ++i) {
    const int index = static_cast<int>(i) + 1;
    auto bound = params[i].is_string() ? stmt->bind(index, params[i].get_ref<const std::string&>())
                                       : stmt->bind(index, params[i].get<std::int64_t>());
    if (!bound) fail(bound.error());
  }
  std::vector<std::int64_t> ids;
  std::size_t bytes = 0;
  while (true) {
    auto row = stmt->step();
    if (!row) fail(row.error());
    if (!*row) break;
    ids.push_back(stmt->column_int64(0));
    for (int col = 1; col < stmt->column_count(); ++col) {
      if (stmt->column_type(col) == SQLITE_TEXT)
        bytes += stmt->column_text_view(col).size();
    }
  }
  if (bytes == static_cast<std::size_t>(-1)) ids.push_back(0);  // keeps the reads
  return ids;
}

struct Case {
  std::string name;
  std::string sql;
  std::vector<Json> params;
};

std::string without_amud(std::string ref) {
  if (ref.ends_with('a') || ref.ends_with('b')) ref.pop_back();
  return ref;
}

struct Way {
  const char* name;
  db::Connection* conn;  // null: run_query on the page's connection
  std::vector<double> ms;
};

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Settings settings;
  if (!parse(argc, argv, settings)) {
    std::fputs(usage.data(), stderr);
    return 2;
  }
  const bool temporary = settings.dir.empty();
  if (temporary) {
    std::string pattern = (std::filesystem::temp_directory_path() / "bench-query-XXXXXX").string();
    if (!mkdtemp(pattern.data())) fail("cannot make a temporary folder");
    settings.dir = pattern;
  }

  bench::SyntheticOptions options;
  options.articles = settings.articles;
  options.seed = settings.seed;
  const bench::SyntheticArchive archive(options);
  ensure_archive(settings.dir, archive);
  std::error_code ec;
  const auto file = settings.dir / db::archive_file_name;
  std::printf("archive: %.1f MB on disk in %s\n", static_cast<double>(std::filesystem::file_size(file, ec)) / 1e6,
              file.c_str());

  auto reader = db::open_read_only(settings.dir);
  if (!reader) fail(reader.error());
  db::Connection before = open_before(settings.dir);
  db::Connection rank_only = open_before(settings.dir);
  check(db::register_fts_rank(rank_only));
  db::Connection prefix_only = open_plain(file);
  db::Connection map_only = open_before(settings.dir);
  const std::string map_pragma = "PRAGMA mmap_size = " + std::to_string(db::read_only_map_bytes);
  check(map_only.execute_batch(map_pragma));
  db::Connection after = open_plain(file);
  check(db::register_fts_rank(after));
  check(after.execute_batch(map_pragma));

  const auto& words = archive.words();
  const auto word = [&](std::size_t rank) { return words[std::min(rank, words.size() - 1)]; };
  const std::vector<bench::AbbreviationPair> pairs = bench::abbreviation_pairs(archive.meta());
  const auto match = [&](std::vector<std::string> query_words) { return bench::match_expression(query_words, pairs); };
  const std::string ref = without_amud(archive.article(archive.size() / 2).catalog.main_ref.value_or("Ketubot 12"));
  const std::string fulltext(bench::fulltext_search_sql);
  std::vector<Case> cases = {
      {"rare word", fulltext, {match({word(40000)})}},
      {"common word", fulltext, {match({word(23)})}},
      {"two words", fulltext, {match({word(30), word(300)})}},
      {"three words", fulltext, {match({word(40), word(500), word(5000)})}},
      {"one-letter word", fulltext, {match({"ב"})}},
      // רש"י: the word and the phrase of its expansion.
      {"abbreviation", fulltext, {match({"רשי"})}},
      // The full-text half of a search for a reference written as text: ב"מ כא.
      {"reference text", fulltext, {match({"במ", "כא"})}},
      {"reference", std::string(bench::reference_search_sql), {ref, ref + "a", ref + "b"}},
  };
  // Not the page's statement: the same join on the full-text rowid, which is the article id.
  // Reading article_id makes FTS5 read the row's whole stored text; the rowid costs nothing.
  {
    std::string by_rowid = fulltext;
    by_rowid.replace(by_rowid.find("articles_fts.article_id"), std::string_view("articles_fts.article_id").size(),
                     "articles_fts.rowid");
    cases.push_back({"common (rowid)*", by_rowid, cases[1].params});
  }
  // The rows of one page of 20 hits of the common word, bodies included.
  {
    std::vector<Json> ids;
    for (std::int64_t id : run_plain(after, cases[1].sql, cases[1].params)) {
      if (ids.size() == 20) break;
      ids.push_back(id);
    }
    cases.push_back({"page of hit rows", bench::hit_rows_sql(ids.size()), ids});
  }

  std::printf("runs per query: %zu; times in ms, median and p95\n", settings.runs);
  std::printf(
      "  before = no prefix index, FTS5's bm25, read(); prefix, rank, mmap = that change alone;\n"
      "  after = all three, plain SQLite; query = all three through run_query (overhead against after);\n"
      "  * not the page's statement: the common word joined on articles_fts.rowid instead of article_id\n");
  std::printf("%-16s %5s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s\n", "query", "rows", "before", "p95", "prefix", "rank",
              "mmap", "after", "query", "p95", "speed-up", "overhead");
  for (const Case& c : cases) {
    // A statement beyond the read-only connection's time budget is refused there; say so.
    auto first = db::run_query(*reader, c.sql, c.params);
    if (!first) {
      std::printf("%-16s run_query failed: %s\n", c.name.c_str(), first.error().c_str());
      continue;
    }
    std::vector<Way> ways = {{"before", &before, {}}, {"prefix", &prefix_only, {}}, {"rank", &rank_only, {}},
                             {"mmap", &map_only, {}}, {"after", &after, {}},        {"query", nullptr, {}}};
    std::vector<std::int64_t> ids;
    for (const Json& row : *first) ids.push_back(row["id"].get<std::int64_t>());
    for (Way& way : ways) {
      if (way.conn && run_plain(*way.conn, c.sql, c.params) != ids)
        fail(c.name + ": " + way.name + " and query return different rows");
    }
    std::size_t refused = 0;  // runs of the page connection that its time budget stopped
    for (std::size_t run = 0; run < settings.runs; ++run) {
      // Rotate which goes first, so none always finds the caches warmed by another.
      for (std::size_t turn = 0; turn < ways.size(); ++turn) {
        Way& way = ways[(run + turn) % ways.size()];
        way.ms.push_back(bench::milliseconds_of([&] {
          if (way.conn)
            run_plain(*way.conn, c.sql, c.params);
          else if (!db::run_query(*reader, c.sql, c.params))
            ++refused;
        }));
      }
    }
    std::vector<bench::Spread> spread;
    for (const Way& way : ways) spread.push_back(bench::spread_of(way.ms));
    const auto median = [&](std::size_t way) { return spread[way].median; };
    std::printf("%-16s %5zu %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f %7.1fx %7.1f%%\n", c.name.c_str(),
                ids.size(), median(0), spread[0].p95, median(1), median(2), median(3), median(4), median(5),
                spread[5].p95, median(0) / median(5), (median(5) / median(4) - 1) * 100);
    if (refused) std::printf("%-16s %zu runs stopped by the page connection's time budget\n", "", refused);
  }

  if (temporary) std::filesystem::remove_all(settings.dir, ec);
  return 0;
}
