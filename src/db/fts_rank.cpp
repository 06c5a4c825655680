#include "db/fts_rank.hpp"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zarvelon::db {
namespace {

// The constants of FTS5's own bm25.
constexpr double k1 = 1.2;
constexpr double b = 0.75;
constexpr double idf_floor = 1e-6;
constexpr const char* function_name = "bm25";

// How many rows hold each phrase of a statement, as counted for one state of the archive.
struct KnownCounts {
  std::vector<unsigned> data_versions;  // of every database of the connection
  std::int64_t rows = 0;
  std::vector<std::int64_t> hits;  // by phrase
};

// The counts of the statements run on one connection, by the statement's text with its
// parameters written in. The same text gives the same phrases; a commit to any database
// of the connection, by any connection, makes its counts stale.
class CountCache {
 public:
  std::unordered_map<std::string, KnownCounts> by_statement;
  static constexpr std::size_t limit = 64;
};

// What one statement's scores share: computed on its first row, dropped with the statement.
struct QueryData {
  double average_row_size = 0;
  std::vector<double> idf;        // by phrase
  std::vector<double> frequency;  // by phrase, for the row being scored
};

bool mentions_match(const char* sql) {
  constexpr std::string_view word = "match";
  const std::string_view text(sql);
  for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
    std::size_t i = 0;
    while (i < word.size() && std::tolower(static_cast<unsigned char>(text[at + i])) == word[i]) ++i;
    if (i == word.size()) return true;
  }
  return false;
}

// The text, parameters written in, of the statement being stepped that this score
// belongs to: the one busy statement of the connection that holds a MATCH. FTS5's own
// statements never do. None when it cannot be told.
std::optional<std::string> statement_key(sqlite3* db) {
  sqlite3_stmt* found = nullptr;
  for (sqlite3_stmt* each = sqlite3_next_stmt(db, nullptr); each; each = sqlite3_next_stmt(db, each)) {
    const char* sql = sqlite3_sql(each);
    if (!sqlite3_stmt_busy(each) || !sql || !mentions_match(sql)) continue;
    if (found) return std::nullopt;
    found = each;
  }
  if (!found) return std::nullopt;
  std::unique_ptr<char, decltype(&sqlite3_free)> text(sqlite3_expanded_sql(found), sqlite3_free);
  if (!text) return std::nullopt;
  return std::string(text.get());
}

std::optional<std::vector<unsigned>> data_versions(sqlite3* db) {
  std::vector<unsigned> versions;
  for (int i = 0; const char* name = sqlite3_db_name(db, i); ++i) {
    unsigned version = 0;
    if (sqlite3_file_control(db, name, SQLITE_FCNTL_DATA_VERSION, &version) != SQLITE_OK) {
      if (i == 1) continue;  // temp: may have no file yet
      return std::nullopt;
    }
    versions.push_back(version);
  }
  return versions;
}

int count_row(const Fts5ExtensionApi*, Fts5Context*, void* count) {
  ++*static_cast<std::int64_t*>(count);
  return SQLITE_OK;
}

void free_query_data(void* data) { delete static_cast<QueryData*>(data); }

// The document count of every phrase: from the cache when this statement text was counted
// in the same state of the archive, else counted now with one query per phrase.
int phrase_hits(const Fts5ExtensionApi* api, Fts5Context* fts, CountCache* cache, sqlite3* db, std::int64_t rows,
                std::vector<std::int64_t>& hits) {
  const int phrases = api->xPhraseCount(fts);
  std::optional<std::string> key;
  std::optional<std::vector<unsigned>> versions;
  if (cache && phrases > 0) {
    key = statement_key(db);
    versions = data_versions(db);
  }
  if (key && versions) {
    const auto known = cache->by_statement.find(*key);
    if (known != cache->by_statement.end() && known->second.data_versions == *versions && known->second.rows == rows &&
        known->second.hits.size() == static_cast<std::size_t>(phrases)) {
      hits = known->second.hits;
      return SQLITE_OK;
    }
  }
  hits.assign(static_cast<std::size_t>(phrases), 0);
  for (int phrase = 0; phrase < phrases; ++phrase) {
    if (int rc = api->xQueryPhrase(fts, phrase, &hits[static_cast<std::size_t>(phrase)], count_row); rc != SQLITE_OK)
      return rc;
  }
  if (key && versions) {
    if (cache->by_statement.size() >= CountCache::limit) cache->by_statement.clear();
    cache->by_statement[*key] = KnownCounts{*versions, rows, hits};
  }
  return SQLITE_OK;
}

int make_query_data(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result, QueryData*& out) {
  out = static_cast<QueryData*>(api->xGetAuxdata(fts, 0));
  if (out) return SQLITE_OK;
  auto* data = new (std::nothrow) QueryData;
  if (!data) return SQLITE_NOMEM;
  sqlite3_int64 rows = 0;
  sqlite3_int64 tokens = 0;
  std::vector<std::int64_t> hits;
  int rc = api->xRowCount(fts, &rows);
  if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
  if (rc == SQLITE_OK)
    rc = phrase_hits(api, fts, static_cast<CountCache*>(api->xUserData(fts)), sqlite3_context_db_handle(result), rows,
                     hits);
  if (rc == SQLITE_OK) {
    data->average_row_size = static_cast<double>(tokens) / static_cast<double>(rows);
    data->frequency.assign(hits.size(), 0.0);
    for (const std::int64_t hit : hits) {
      // A phrase in more than half the rows would get a negative IDF; FTS5 floors it.
      double idf =
          std::log((static_cast<double>(rows) - static_cast<double>(hit) + 0.5) / (static_cast<double>(hit) + 0.5));
      if (idf <= 0.0) idf = idf_floor;
      data->idf.push_back(idf);
    }
  }
  if (rc == SQLITE_OK)
    rc = api->xSetAuxdata(fts, data, free_query_data);  // frees data itself on failure
  else
    delete data;
  if (rc != SQLITE_OK) return rc;
  out = data;
  return SQLITE_OK;
}

void rank(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result, int argc, sqlite3_value** argv) {
  QueryData* data = nullptr;
  int rc = make_query_data(api, fts, result, data);
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(result, rc);
    return;
  }
  const int columns = api->xColumnCount(fts);
  double weights[8];
  std::vector<double> more_weights;
  double* weight = weights;
  if (columns > 8) {
    more_weights.resize(static_cast<std::size_t>(columns));
    weight = more_weights.data();
  }
  for (int col = 0; col < columns; ++col) weight[col] = argc > col ? sqlite3_value_double(argv[col]) : 1.0;

  const int phrases = static_cast<int>(data->idf.size());
  for (int phrase = 0; phrase < phrases; ++phrase) {
    // Hits in the order FTS5's instance list has them, so the sums match to the bit.
    double frequency = 0.0;
    Fts5PhraseIter iter;
    int col = 0;
    int offset = 0;
    rc = api->xPhraseFirst(fts, phrase, &iter, &col, &offset);
    if (rc != SQLITE_OK) break;
    for (; col >= 0; api->xPhraseNext(fts, &iter, &col, &offset)) {
      if (col >= columns) {
        rc = SQLITE_CORRUPT_VTAB;
        break;
      }
      frequency += weight[col];
    }
    data->frequency[static_cast<std::size_t>(phrase)] = frequency;
  }
  int row_size = 0;
  if (rc == SQLITE_OK) rc = api->xColumnSize(fts, -1, &row_size);
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(result, rc);
    return;
  }
  const double size = static_cast<double>(row_size);
  double score = 0.0;
  for (std::size_t phrase = 0; phrase < data->idf.size(); ++phrase) {
    const double frequency = data->frequency[phrase];
    score +=
        data->idf[phrase] * ((frequency * (k1 + 1.0)) / (frequency + k1 * (1 - b + b * size / data->average_row_size)));
  }
  sqlite3_result_double(result, -1.0 * score);
}

fts5_api* fts5_api_of(Connection& conn) {
  fts5_api* api = nullptr;
  auto stmt = Statement::prepare(conn, "SELECT fts5(?1)");
  if (!stmt) return nullptr;
  sqlite3_bind_pointer(stmt->handle(), 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  if (!stmt->step()) return nullptr;
  return api;
}

}  // namespace

Result register_fts_rank(Connection& conn) {
  fts5_api* api = fts5_api_of(conn);
  if (!api) return std::unexpected(std::string("FTS5 is not available"));
  auto* cache = new CountCache;
  // Once registered, FTS5 owns the cache and destroys it with the connection.
  if (api->xCreateFunction(api, function_name, cache, rank, [](void* p) { delete static_cast<CountCache*>(p); }) !=
      SQLITE_OK) {
    delete cache;
    return std::unexpected(conn.message());
  }
  return {};
}

}  // namespace zarvelon::db
