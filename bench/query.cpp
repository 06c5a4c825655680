// Times the page's local-search statements over a synthetic archive, before and after the
// page's full-text statement moved its join to the full-text row key, side by side in one
// run:
//   before  the statement joined on articles_fts.article_id, through run_query on the page's
//           read-only connection;
//   after   the statement as the page sends it now (joined on articles_fts.rowid), the same way;
//   plain   the page's statement straight on SQLite with the connection's settings, the
//           baseline of the query path's overhead;
//   by row  plain, but the rank asks FTS5 for each row's size instead of keeping all rows'
//           sizes on the connection;
//   no map  after, on a page connection that reads every page with read() instead of the
//           program's memory map (opened through bench/map/unmapped_vfs.cpp).
// Every way must return the same ids in the same order.
//
//   bench_query [articles] [--runs N] [--seed S] [--dir FOLDER] [--only QUERY]
//
// articles defaults to 20000. The archive is loaded into a fresh file (the time and size
// are printed). With --dir the file is kept in FOLDER and reused by a later run with the
// same articles and seed; otherwise it is built in a temporary folder and removed. --only
// times that one query (by its name in the table, e.g. "reference text"), for profiling.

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
#include "unmapped_vfs.hpp"

namespace {

using namespace zarvelon;
using Json = nlohmann::json;

constexpr std::string_view usage =
    "usage: bench_query [articles] [--runs N] [--seed S] [--dir FOLDER] [--only QUERY]\n";
// Marks an archive this program built, so that --dir can reuse it.
constexpr std::string_view built_key = "bench_query_archive";

struct Settings {
  std::size_t articles = 20000;
  std::size_t runs = 11;
  std::uint64_t seed = 1;
  std::filesystem::path dir;
  std::string only;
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
    } else if (arg == "--only" && has_value) {
      settings.only = argv[++i];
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

// Bytes of the pages in use.
double used_megabytes(db::Connection& conn) {
  return static_cast<double>((pragma_value(conn, "PRAGMA page_count") - pragma_value(conn, "PRAGMA freelist_count")) *
                             pragma_value(conn, "PRAGMA page_size")) /
         1e6;
}

// The connection the page's statements run on, without run_query and its limits: the
// same memory map and the same bm25 (with the row sizes kept or read row by row).
db::Connection open_plain(const std::filesystem::path& dir, db::RowSizes sizes = db::RowSizes::kept) {
  auto conn = db::Connection::open(db::archive_path(dir), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI);
  if (!conn) fail(conn.error());
  conn->set_busy_timeout(std::chrono::milliseconds(db::busy_timeout_ms));
  check(conn->execute_batch("PRAGMA mmap_size = " + std::to_string(db::read_only_map_bytes)));
  check(db::register_fts_rank(*conn, sizes));
  return std::move(*conn);
}

// The page's connection, reading every page with read().
db::Connection open_unmapped_reader(const std::filesystem::path& dir) {
  bench::read_without_map(true);
  auto reader = db::open_read_only(dir);
  bench::read_without_map(false);
  if (!reader) fail(reader.error());
  if (bench::files_opened_without_map() == 0) fail("the connection without a map was opened with one");
  return std::move(*reader);
}

// Loads the archive into `dir` unless the one there was built with the same settings.
void ensure_archive(const std::filesystem::path& dir, const bench::SyntheticArchive& archive) {
  const std::string marker =
      std::to_string(archive.size()) + " articles, seed " + std::to_string(archive.options().seed);
  auto conn = db::open_archive(dir);
  if (!conn) fail(conn.error());
  const std::optional<std::string> built = db::kv_get(*conn, built_key);
  if (built == marker) {
    std::printf("archive: reused %s in %s\n", marker.c_str(), dir.c_str());
    return;
  }
  if (!built) {
    auto articles = db::Statement::prepare(*conn, "SELECT 1 FROM articles LIMIT 1");
    if (!articles) fail(articles.error());
    auto any = articles->step();
    if (!any || *any) fail(dir.string() + " holds an archive this program did not build; choose another folder");
  }
  check(conn->execute_batch(
      "DELETE FROM articles; DELETE FROM refs; DELETE FROM institutions; DELETE FROM topics; "
      "DELETE FROM abbreviations; DELETE FROM kv; DELETE FROM articles_fts;"));
  const double ms = bench::milliseconds_of([&] { check(bench::bare_load(*conn, archive)); });
  std::printf("archive: built %s in %.1f s (%.0f articles/s)\n", marker.c_str(), ms / 1000,
              static_cast<double>(archive.size()) / (ms / 1000));
  check(conn->execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"));
  std::printf("archive: %.1f MB in use\n", used_megabytes(*conn));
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
  std::string sql;  // as the page sends it
  std::vector<Json> params;
  std::string before_sql;  // as the page sent it before; empty: unchanged
};

std::string without_amud(std::string ref) {
  if (ref.ends_with('a') || ref.ends_with('b')) ref.pop_back();
  return ref;
}

struct Way {
  const char* name;
  db::Connection* conn;
  bool through_run_query;  // else straight on SQLite
  const std::string* sql;
  std::vector<double> ms;
};

void print_load_average(const char* when) {
  double load[3] = {};
  if (getloadavg(load, 3) == 3) std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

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
  db::Connection unmapped = open_unmapped_reader(settings.dir);
  db::Connection plain = open_plain(settings.dir);
  db::Connection sizes_by_row = open_plain(settings.dir, db::RowSizes::by_row);

  const auto& words = archive.words();
  const auto word = [&](std::size_t rank) { return words[std::min(rank, words.size() - 1)]; };
  const std::vector<bench::AbbreviationPair> pairs = bench::abbreviation_pairs(archive.meta());
  const auto match = [&](std::vector<std::string> query_words) { return bench::match_expression(query_words, pairs); };
  const std::string ref = without_amud(archive.article(archive.size() / 2).catalog.main_ref.value_or("Ketubot 12"));
  const std::string fulltext(bench::fulltext_search_sql);
  const std::string by_article_id(bench::fulltext_search_by_article_id_sql);
  std::vector<Case> cases = {
      {"rare word", fulltext, {match({word(40000)})}, by_article_id},
      {"common word", fulltext, {match({word(23)})}, by_article_id},
      {"two words", fulltext, {match({word(30), word(300)})}, by_article_id},
      {"three words", fulltext, {match({word(40), word(500), word(5000)})}, by_article_id},
      {"one-letter word", fulltext, {match({"ב"})}, by_article_id},
      // רש"י: the word and the phrase of its expansion.
      {"abbreviation", fulltext, {match({"רשי"})}, by_article_id},
      // The full-text half of a search for a reference written as text: ב"מ כא.
      {"reference text", fulltext, {match({"במ", "כא"})}, by_article_id},
      {"reference", std::string(bench::reference_search_sql), {ref, ref + "a", ref + "b"}, {}},
  };
  // The rows of one page of 20 hits of the common word, bodies included.
  {
    std::vector<Json> ids;
    for (std::int64_t id : run_plain(plain, cases[1].sql, cases[1].params)) {
      if (ids.size() == 20) break;
      ids.push_back(id);
    }
    cases.push_back({"page of hit rows", bench::hit_rows_sql(ids.size()), ids, {}});
  }

  if (!settings.only.empty() && std::ranges::none_of(cases, [&](const Case& c) { return c.name == settings.only; }))
    fail("no query named \"" + settings.only + "\"");

  // The first search on the connection also reads every row's size; so does the first one
  // after another connection commits.
  {
    const double ms =
        bench::milliseconds_of([&] { static_cast<void>(db::run_query(*reader, cases[1].sql, cases[1].params)); });
    std::printf("first search on the page's connection (common word, reads the row sizes): %.1f ms\n", ms);
    const double unmapped_ms =
        bench::milliseconds_of([&] { static_cast<void>(db::run_query(unmapped, cases[1].sql, cases[1].params)); });
    std::printf("the same without the map: %.1f ms\n", unmapped_ms);
  }
  print_load_average("before the runs");
  std::printf("runs per query: %zu; times in ms, median and p95\n", settings.runs);
  std::printf(
      "  before = the full-text statement joined on articles_fts.article_id, through run_query;\n"
      "  after = the page's statement (joined on articles_fts.rowid), through run_query;\n"
      "  plain = the page's statement on plain SQLite with the same settings (overhead of after against it);\n"
      "  by row = plain, but bm25 asks FTS5 for each row's size instead of the connection's kept sizes;\n"
      "  no map = after, on a page connection that reads every page with read(), without the memory map\n");
  std::printf("%-16s %5s %8s %8s %8s %8s %8s %8s %8s %8s %9s %9s\n", "query", "rows", "before", "p95", "after", "p95",
              "no map", "p95", "plain", "by row", "speed-up", "overhead");
  for (const Case& c : cases) {
    if (!settings.only.empty() && c.name != settings.only) continue;
    // A statement beyond the read-only connection's time budget is refused there; say so.
    auto first = db::run_query(*reader, c.sql, c.params);
    if (!first) {
      std::printf("%-16s run_query failed: %s\n", c.name.c_str(), first.error().c_str());
      continue;
    }
    const std::string& before_sql = c.before_sql.empty() ? c.sql : c.before_sql;
    std::vector<Way> ways = {{"before", &*reader, true, &before_sql, {}},
                             {"after", &*reader, true, &c.sql, {}},
                             {"plain", &plain, false, &c.sql, {}},
                             {"by row", &sizes_by_row, false, &c.sql, {}},
                             {"no map", &unmapped, true, &c.sql, {}}};
    std::vector<std::int64_t> ids;
    for (const Json& row : *first) ids.push_back(row["id"].get<std::int64_t>());
    if (run_plain(plain, c.sql, c.params) != ids) fail(c.name + ": plain SQLite and run_query return different rows");
    if (run_plain(sizes_by_row, c.sql, c.params) != ids)
      fail(c.name + ": sizes read row by row and kept sizes return different rows");
    if (run_plain(unmapped, c.sql, c.params) != ids) fail(c.name + ": the connection without a map returns different rows");
    std::vector<std::int64_t> before_ids;
    if (auto rows = db::run_query(*reader, before_sql, c.params)) {
      for (const Json& row : *rows) before_ids.push_back(row["id"].get<std::int64_t>());
      if (before_ids != ids) fail(c.name + ": the statement joined on article_id returns different rows");
    }
    std::size_t refused = 0;  // runs of the page connection that its time budget stopped
    for (std::size_t run = 0; run < settings.runs; ++run) {
      // Rotate which goes first, so none always finds the caches warmed by another.
      for (std::size_t turn = 0; turn < ways.size(); ++turn) {
        Way& way = ways[(run + turn) % ways.size()];
        way.ms.push_back(bench::milliseconds_of([&] {
          if (!way.through_run_query)
            run_plain(*way.conn, *way.sql, c.params);
          else if (!db::run_query(*way.conn, *way.sql, c.params))
            ++refused;
        }));
      }
    }
    const bench::Spread before = bench::spread_of(ways[0].ms);
    const bench::Spread after = bench::spread_of(ways[1].ms);
    const bench::Spread base = bench::spread_of(ways[2].ms);
    const bench::Spread by_row = bench::spread_of(ways[3].ms);
    const bench::Spread without_map = bench::spread_of(ways[4].ms);
    std::printf("%-16s %5zu %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f %8.1fx %8.1f%%\n", c.name.c_str(),
                ids.size(), before.median, before.p95, after.median, after.p95, without_map.median, without_map.p95,
                base.median, by_row.median, before.median / after.median, (after.median / base.median - 1) * 100);
    if (refused) std::printf("%-16s %zu runs stopped by the page connection's time budget\n", "", refused);
  }
  print_load_average("after the runs");

  if (temporary) std::filesystem::remove_all(settings.dir, ec);
  return 0;
}
