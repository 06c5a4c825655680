#pragma once
// The baseline that imports and syncs are measured against: the same rows written into
// the same schema with plain INSERTs, without reading JSON and without any checks.

#include "db/sqlite.hpp"
#include "synthetic.hpp"

namespace zarvelon::bench {

// Writes every article of `archive` (catalog columns, body, refs, institution), its
// full-text row (rowid = article id) and the metadata, in one transaction, into an
// archive that holds none of them yet.
db::Result bare_load(db::Connection& conn, const SyntheticArchive& archive);

}  // namespace zarvelon::bench
