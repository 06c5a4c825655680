#pragma once
// The full-text search's rank function on the page's read-only connection: the same
// score as FTS5's built-in bm25, computed with less work per matching row.

#include "db/sqlite.hpp"

namespace zarvelon::db {

// Registers an FTS5 auxiliary function named "bm25" on `conn`, replacing the built-in
// there and nowhere else. It returns the built-in's value (same IDF with its floor, same
// k1 and b, same column weights and average row size) but reads each phrase's hits with
// xPhraseFirst/xPhraseNext instead of the merged instance list, and keeps the document
// count of each phrase until another connection commits.
Result register_fts_rank(Connection& conn);

}  // namespace zarvelon::db
