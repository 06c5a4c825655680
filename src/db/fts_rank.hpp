#pragma once
// The full-text search's rank function on the page's read-only connection: the same
// score as FTS5's built-in bm25, computed with less work per matching row.

#include "db/sqlite.hpp"

namespace zarvelon::db {

// Registers an FTS5 auxiliary function named "bm25" on `conn`, replacing the built-in
// there and nowhere else. It returns the built-in's value (same IDF with its floor, same
// k1 and b, same column weights and average row size, summed in the same order) but reads
// each phrase's hits with xPhraseFirst/xPhraseNext instead of the merged instance list.
// The document count of each phrase, which costs one more pass over every phrase, is kept
// per statement text until any database of the connection changes (SQLite's data
// version), so showing the next page of the same search counts nothing again. Meant for a
// connection that does not write: its own uncommitted changes do not change the version.
Result register_fts_rank(Connection& conn);

}  // namespace zarvelon::db
