#include "db/fts_rank.hpp"

#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

namespace zarvelon::db {
namespace {

// The constants of FTS5's own bm25.
constexpr double k1 = 1.2;
constexpr double b = 0.75;
constexpr double idf_floor = 1e-6;
constexpr const char* function_name = "bm25";

// What one statement's scores share: computed on its first row, dropped with the statement.
struct QueryData {
  double average_row_size = 0;
  std::vector<double> idf;        // by phrase
  std::vector<double> frequency;  // by phrase, for the row being scored
};

int count_row(const Fts5ExtensionApi*, Fts5Context*, void* count) {
  ++*static_cast<std::int64_t*>(count);
  return SQLITE_OK;
}

void free_query_data(void* data) { delete static_cast<QueryData*>(data); }

int make_query_data(const Fts5ExtensionApi* api, Fts5Context* fts, QueryData*& out) {
  out = static_cast<QueryData*>(api->xGetAuxdata(fts, 0));
  if (out) return SQLITE_OK;
  auto* data = new (std::nothrow) QueryData;
  if (!data) return SQLITE_NOMEM;
  const int phrases = api->xPhraseCount(fts);
  sqlite3_int64 rows = 0;
  sqlite3_int64 tokens = 0;
  int rc = api->xRowCount(fts, &rows);
  if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
  if (rc == SQLITE_OK) {
    data->average_row_size = static_cast<double>(tokens) / static_cast<double>(rows);
    data->idf.assign(static_cast<std::size_t>(phrases), 0.0);
    data->frequency.assign(static_cast<std::size_t>(phrases), 0.0);
  }
  for (int phrase = 0; rc == SQLITE_OK && phrase < phrases; ++phrase) {
    std::int64_t hits = 0;
    rc = api->xQueryPhrase(fts, phrase, &hits, count_row);
    if (rc != SQLITE_OK) break;
    // A phrase in more than half the rows would get a negative IDF; FTS5 floors it.
    double idf =
        std::log((static_cast<double>(rows) - static_cast<double>(hits) + 0.5) / (static_cast<double>(hits) + 0.5));
    if (idf <= 0.0) idf = idf_floor;
    data->idf[static_cast<std::size_t>(phrase)] = idf;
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
  int rc = make_query_data(api, fts, data);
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
  // A position past the last column ends the scoring with an error, not a wrong score.
  for (int phrase = 0; rc == SQLITE_OK && phrase < phrases; ++phrase) {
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
  if (!stmt->bind_pointer(1, static_cast<void*>(&api), "fts5_api_ptr")) return nullptr;
  if (!stmt->step()) return nullptr;
  return api;
}

}  // namespace

Result register_fts_rank(Connection& conn) {
  fts5_api* api = fts5_api_of(conn);
  if (!api) return std::unexpected(std::string("FTS5 is not available"));
  if (api->xCreateFunction(api, function_name, nullptr, rank, nullptr) != SQLITE_OK)
    return std::unexpected(conn.message());
  return {};
}

}  // namespace zarvelon::db
