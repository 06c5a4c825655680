#include "db/fts_rank.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace zarvelon::db {
namespace {

// The constants of FTS5's own bm25.
constexpr double k1 = 1.2;
constexpr double b = 0.75;
constexpr double idf_floor = 1e-6;
constexpr const char* function_name = "bm25";

// FTS5 keeps each row's size in tokens, by column, as a blob of varints, in this table of
// the archive's one full-text table.
constexpr const char* row_sizes_sql = "SELECT id, sz FROM articles_fts_docsize ORDER BY id";

// Every full-text row's size (all columns), read in one pass and kept for as long as the
// archive stays as it was. FTS5 reads a row's size with a statement of its own for each
// row it scores; a common word scores every row of the archive.
struct KeptRowSizes {
  bool loaded = false;
  unsigned version = 0;  // the connection's data version when they were read
  std::vector<std::pair<sqlite3_int64, int>> by_rowid;  // ascending rowid
};

struct StatementCloser {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};

// SQLite's varint, as FTS5 writes the sizes; false when the blob ends inside one.
bool read_varint(const unsigned char*& at, const unsigned char* end, std::uint64_t& value) {
  value = 0;
  for (int i = 0; i < 9; ++i) {
    if (at == end) return false;
    const unsigned char byte = *at++;
    if (i == 8) {
      value = (value << 8) | byte;
      return true;
    }
    value = (value << 7) | (byte & 0x7f);
    if (!(byte & 0x80)) return true;
  }
  return true;
}

// The sum of a row's column sizes, or -1 when the blob does not read as `columns` of them.
int row_size_of(const unsigned char* blob, int bytes, int columns) {
  const unsigned char* at = blob;
  const unsigned char* end = blob + bytes;
  std::uint64_t total = 0;
  for (int col = 0; col < columns; ++col) {
    std::uint64_t size = 0;
    if (!read_varint(at, end, size)) return -1;
    total += static_cast<std::uint32_t>(size);  // FTS5 reads each as a 32-bit int
  }
  return total > static_cast<std::uint64_t>(INT32_MAX) ? -1 : static_cast<int>(total);
}

// Reads the sizes again when another connection has committed since they were read. Runs
// inside the scoring statement's read transaction, so the sizes are those of the state it
// reads. Any failure leaves them unloaded, and the rows are then asked for one by one.
void refresh_row_sizes(sqlite3* db, KeptRowSizes& sizes, int columns) {
  unsigned version = 0;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_DATA_VERSION, &version) != SQLITE_OK) {
    sizes.loaded = false;
    return;
  }
  if (sizes.loaded && sizes.version == version) return;
  sizes.loaded = false;
  sizes.by_rowid.clear();
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, row_sizes_sql, -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return;
  }
  const std::unique_ptr<sqlite3_stmt, StatementCloser> stmt(raw);
  int rc = SQLITE_OK;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(stmt.get(), 1));
    const int size = row_size_of(blob, sqlite3_column_bytes(stmt.get(), 1), columns);
    if (size < 0) break;
    sizes.by_rowid.emplace_back(sqlite3_column_int64(stmt.get(), 0), size);
  }
  if (rc != SQLITE_DONE) {
    sizes.by_rowid.clear();
    return;
  }
  sizes.loaded = true;
  sizes.version = version;
}

// What one statement's scores share: computed on its first row, dropped with the statement.
struct QueryData {
  double average_row_size = 0;
  std::vector<double> idf;        // by phrase
  std::vector<double> frequency;  // by phrase, for the row being scored
  // The phrases that some row holds. The others are never looked for: their frequency stays
  // 0 and adds exactly 0 to every score. The page asks for each word with all its prefixed
  // forms, most of which no row holds, and each look cost a call into FTS5 for every row.
  std::vector<int> found_phrases;
  const KeptRowSizes* sizes = nullptr;  // null: ask FTS5 for each row's size
};

int count_row(const Fts5ExtensionApi*, Fts5Context*, void* count) {
  ++*static_cast<std::int64_t*>(count);
  return SQLITE_OK;
}

void free_query_data(void* data) { delete static_cast<QueryData*>(data); }
void free_row_sizes(void* sizes) { delete static_cast<KeptRowSizes*>(sizes); }

int make_query_data(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3* db, QueryData*& out) {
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
    if (hits > 0) data->found_phrases.push_back(phrase);
  }
  if (rc == SQLITE_OK) {
    // Kept sizes serve only the table they were read from: one for each of its rows.
    auto* sizes = static_cast<KeptRowSizes*>(api->xUserData(fts));
    if (sizes) refresh_row_sizes(db, *sizes, api->xColumnCount(fts));
    if (sizes && sizes->loaded && static_cast<sqlite3_int64>(sizes->by_rowid.size()) == rows) data->sizes = sizes;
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
  int rc = make_query_data(api, fts, sqlite3_context_db_handle(result), data);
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

  // A position past the last column ends the scoring with an error, not a wrong score.
  for (const int phrase : data->found_phrases) {
    if (rc != SQLITE_OK) break;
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
  int row_size = -1;
  if (rc == SQLITE_OK && data->sizes) {
    const sqlite3_int64 rowid = api->xRowid(fts);
    const auto& rows = data->sizes->by_rowid;
    const auto found = std::ranges::lower_bound(rows, rowid, {}, &std::pair<sqlite3_int64, int>::first);
    if (found != rows.end() && found->first == rowid) row_size = found->second;
  }
  if (rc == SQLITE_OK && row_size < 0) rc = api->xColumnSize(fts, -1, &row_size);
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

Result register_fts_rank(Connection& conn, RowSizes row_sizes) {
  fts5_api* api = fts5_api_of(conn);
  if (!api) return std::unexpected(std::string("FTS5 is not available"));
  KeptRowSizes* sizes = nullptr;
  if (row_sizes == RowSizes::kept) {
    sizes = new (std::nothrow) KeptRowSizes;
    if (!sizes) return std::unexpected(std::string("out of memory"));
  }
  // Freed with the function when the connection closes; FTS5 keeps nothing when it fails.
  if (api->xCreateFunction(api, function_name, sizes, rank, free_row_sizes) != SQLITE_OK) {
    delete sizes;
    return std::unexpected(conn.message());
  }
  return {};
}

}  // namespace zarvelon::db
