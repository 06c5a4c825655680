#pragma once
// The full-text search's rank function on the page's read-only connection: the same
// score as FTS5's built-in bm25, computed with less work per matching row.

#include "db/sqlite.hpp"

namespace zarvelon::db {

// Registers an FTS5 auxiliary function named "bm25" on `conn`, replacing the built-in
// there and nowhere else. It returns the built-in's value (same IDF with its floor, same
// k1 and b, same column weights and average row size, summed in the same order, so equal
// to the bit) but reads each phrase's hits with xPhraseFirst/xPhraseNext instead of
// building FTS5's merged instance list of all phrases for every row. The document counts
// are taken afresh for each statement. Each row's size is read from a copy of all rows'
// sizes that the connection keeps until another connection commits (`RowSizes::kept`), or
// from FTS5 row by row, as the built-in does (`RowSizes::by_row`, for comparison).
enum class RowSizes { kept, by_row };
Result register_fts_rank(Connection& conn, RowSizes row_sizes = RowSizes::kept);

}  // namespace zarvelon::db
