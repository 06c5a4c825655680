#pragma once
// The writes that bring what the site publishes into the archive: catalog rows, bodies,
// topics and abbreviations, and the removal of articles the site no longer has. None of
// them opens a transaction: they run inside the caller's, which commits or rolls back
// the whole unit.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "db/sqlite.hpp"
#include "pack/records.hpp"

namespace zarvelon::pack {

enum class UpsertOutcome { Added, Updated, SkippedOlder };

// A stamp stored later wins; equal or smaller is overwritten (byte order, a longer text beats its prefix).
bool stored_is_newer(std::string_view stored, std::string_view incoming);

// Applies any number of records on one connection. Each statement is prepared on its first
// use and reused for every later record, so a whole catalog costs one prepare per statement.
// The connection must outlive the applier.
//
// Each write rebuilds its article's full-text row at once. A bulk writer that gives most
// articles a catalog row and then a body may choose `FullText::Deferred`: a catalog row then
// leaves the rebuild to the article's body, or to finish(), which the writer must call
// before it commits.
class Applier {
 public:
  enum class FullText { Immediate, Deferred };

  explicit Applier(db::Connection& conn, FullText full_text = FullText::Immediate);
  Applier(Applier&&) noexcept;
  Applier& operator=(Applier&&) noexcept;
  ~Applier();

  // Writes one catalog entry unless the archive holds a newer one; the body columns are kept.
  std::expected<UpsertOutcome, std::string> upsert_article(const CatalogRow& row);
  // Stores one body with its refs; false when the article is absent or its stored body is newer.
  std::expected<bool, std::string> apply_body(const BodyRow& body);
  // Replaces every topic and abbreviation.
  db::Result replace_meta(const Meta& meta);
  // Deletes every article not in `keep`, with its refs and full-text row, then the
  // institutions no article names. Returns the number of articles deleted.
  std::expected<std::uint64_t, std::string> prune_articles(std::span<const std::int64_t> keep);
  // Rebuilds the full-text rows that deferred writes left behind (an article pruned since
  // ends with none).
  db::Result finish();

 private:
  struct Statements;
  db::Result rebuild_fulltext(std::int64_t id);

  db::Connection* conn_;
  std::unique_ptr<Statements> statements_;
  FullText full_text_;
  std::unordered_set<std::int64_t> stale_fulltext_;  // deferred: articles whose row waits for finish()
};

// One record at a time, for callers with a single record to apply.
std::expected<UpsertOutcome, std::string> upsert_article(db::Connection& conn, const CatalogRow& row);
std::expected<bool, std::string> apply_body(db::Connection& conn, const BodyRow& body);
db::Result replace_meta(db::Connection& conn, const Meta& meta);
std::expected<std::uint64_t, std::string> prune_articles(db::Connection& conn, std::span<const std::int64_t> keep);

}  // namespace zarvelon::pack
