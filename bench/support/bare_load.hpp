#pragma once
// The baseline that imports and syncs are measured against: the same rows written into
// the same schema with plain INSERTs, without reading JSON and without any checks.

#include "db/sqlite.hpp"
#include "pack/records.hpp"
#include "synthetic.hpp"

namespace zarvelon::bench {

// A fresh archive holds none of the rows yet; a reload writes over every one, as a second
// import of the same pack does.
enum class Load { fresh, reload };

// Writes every article of `archive` (catalog columns, body, refs, institution), its
// full-text row (rowid = article id) and the metadata, in one transaction, into an
// archive that holds none of them yet.
db::Result bare_load(db::Connection& conn, const SyntheticArchive& archive);

// The same for the records of a pack already read, with its cursor and creation stamp.
db::Result bare_load(db::Connection& conn, const pack::Pack& pack, Load load = Load::fresh);

}  // namespace zarvelon::bench
