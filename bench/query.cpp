// Times the page's local-search statements through run_query on the locked-down read-only
// connection, against the same SQL on a plain read-only connection in the same run, over
// a synthetic archive.
//
//   bench_query [articles] [--runs N] [--seed S] [--dir FOLDER]
//
// articles defaults to 20000. With --dir the archive is kept in FOLDER and reused by a
// later run with the same articles and seed; otherwise it is built in a temporary folder
// and removed.

#include "db/query.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bare_load.hpp"
#include "db/archive.hpp"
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

// Builds the archive in `dir` unless the one there was built with the same settings.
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
  if (auto cleared = conn->execute_batch("DELETE FROM articles; DELETE FROM refs; DELETE FROM articles_fts; "
                                "DELETE FROM institutions; DELETE FROM topics; DELETE FROM abbreviations;");
      !cleared)
    fail(cleared.error());
  const double ms = bench::milliseconds_of([&] {
    if (auto loaded = bench::bare_load(*conn, archive); !loaded) fail(loaded.error());
  });
  if (auto marked = db::kv_set(*conn, built_key, marker); !marked) fail(marked.error());
  std::printf("archive: built %s in %.1f s (%.0f articles/s)\n", marker.c_str(), ms / 1000,
              static_cast<double>(archive.size()) / (ms / 1000));
}

// The same statement straight on SQLite: prepare, bind, step and read every value.
std::size_t run_plain(db::Connection& conn, std::string_view sql, const std::vector<Json>& params) {
  auto stmt = db::Statement::prepare(conn, sql);
  if (!stmt) fail(stmt.error());
  for (std::size_t i = 0; i < params.size(); ++i) {
    const int index = static_cast<int>(i) + 1;
    auto bound = params[i].is_string() ? stmt->bind(index, params[i].get_ref<const std::string&>())
                                       : stmt->bind(index, params[i].get<std::int64_t>());
    if (!bound) fail(bound.error());
  }
  std::size_t rows = 0;
  std::size_t bytes = 0;
  while (true) {
    auto row = stmt->step();
    if (!row) fail(row.error());
    if (!*row) break;
    ++rows;
    for (int col = 0; col < stmt->column_count(); ++col) {
      switch (stmt->column_type(col)) {
        case SQLITE_INTEGER:
          bytes += static_cast<std::size_t>(stmt->column_int64(col) & 1);
          break;
        case SQLITE_FLOAT:
          bytes += stmt->column_double(col) > 0;
          break;
        case SQLITE_TEXT:
          bytes += stmt->column_text_view(col).size();
          break;
        default:
          break;
      }
    }
  }
  return rows + (bytes == static_cast<std::size_t>(-1));  // keeps the reads
}

std::size_t run_page_query(db::Connection& conn, std::string_view sql, const std::vector<Json>& params) {
  auto rows = db::run_query(conn, sql, params);
  if (!rows) fail(rows.error());
  return rows->size();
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
  std::printf("archive: %.1f MB in %s\n", static_cast<double>(std::filesystem::file_size(file, ec)) / 1e6,
              file.c_str());

  auto reader = db::open_read_only(settings.dir);
  if (!reader) fail(reader.error());
  auto plain = db::Connection::open(file.string(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!plain) fail(plain.error());
  plain->set_busy_timeout(std::chrono::milliseconds(db::busy_timeout_ms));

  const auto& words = archive.words();
  const auto word = [&](std::size_t rank) { return words[std::min(rank, words.size() - 1)]; };
  const auto match = [](std::vector<std::string> query_words) { return bench::match_expression(query_words); };
  const std::string ref = without_amud(archive.article(archive.size() / 2).catalog.main_ref.value_or("Ketubot 12"));
  std::vector<Case> cases = {
      {"rare word", std::string(bench::fulltext_search_sql), {match({word(40000)})}},
      {"common word", std::string(bench::fulltext_search_sql), {match({word(23)})}},
      {"two words", std::string(bench::fulltext_search_sql), {match({word(30), word(300)})}},
      {"three words", std::string(bench::fulltext_search_sql), {match({word(40), word(500), word(5000)})}},
      {"one-letter word", std::string(bench::fulltext_search_sql), {match({"ב"})}},
      {"reference", std::string(bench::reference_search_sql), {ref, ref + "a", ref + "b"}},
  };
  // The rows of one page of 20 hits of the common word, bodies included.
  {
    auto hits = db::run_query(*reader, cases[1].sql, cases[1].params);
    if (!hits) fail(hits.error());
    std::vector<Json> ids;
    for (const Json& hit : *hits) {
      if (ids.size() == 20) break;
      ids.push_back(hit["id"]);
    }
    cases.push_back({"page of hit rows", bench::hit_rows_sql(ids.size()), ids});
  }

  std::printf("runs per query: %zu; times in ms; plain = the same SQL on a plain read-only connection\n",
              settings.runs);
  std::printf("%-18s %6s %12s %9s %12s %9s %9s\n", "query", "rows", "plain med", "p95", "query med", "p95", "overhead");
  for (const Case& c : cases) {
    // A statement beyond the read-only connection's time budget is refused there; say so.
    if (auto first = db::run_query(*reader, c.sql, c.params); !first) {
      std::printf("%-18s run_query failed: %s\n", c.name.c_str(), first.error().c_str());
      continue;
    }
    const std::size_t rows = run_page_query(*reader, c.sql, c.params);
    if (run_plain(*plain, c.sql, c.params) != rows) fail(c.name + ": the two connections disagree");
    std::vector<double> plain_ms;
    std::vector<double> query_ms;
    for (std::size_t run = 0; run < settings.runs; ++run) {
      // Alternate which goes first, so neither always finds the caches warmed by the other.
      for (std::size_t turn = 0; turn < 2; ++turn) {
        if ((run + turn) % 2 == 0)
          plain_ms.push_back(bench::milliseconds_of([&] { run_plain(*plain, c.sql, c.params); }));
        else
          query_ms.push_back(bench::milliseconds_of([&] { run_page_query(*reader, c.sql, c.params); }));
      }
    }
    const bench::Spread p = bench::spread_of(plain_ms);
    const bench::Spread q = bench::spread_of(query_ms);
    std::printf("%-18s %6zu %12.2f %9.2f %12.2f %9.2f %8.1f%%\n", c.name.c_str(), rows, p.median, p.p95, q.median,
                q.p95, (q.median / p.median - 1) * 100);
  }

  reader = std::unexpected(std::string());
  plain = std::unexpected(std::string());
  if (temporary) std::filesystem::remove_all(settings.dir, ec);
  return 0;
}
