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

#include "db/sqlite.hpp"
#include "pack/records.hpp"

namespace zarvelon::pack {

enum class UpsertOutcome { Added, Updated, SkippedOlder };

// A stamp stored later wins; equal or smaller is overwritten (byte order, a longer text beats its prefix).
bool stored_is_newer(std::string_view stored, std::string_view incoming);

// Applies any number of records on one connection. Each statement is prepared on its first
// use and reused for every later record, so a whole catalog costs one prepare per statement.
// The connection must outlive the applier.
class Applier {
 public:
  explicit Applier(db::Connection& conn);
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

 private:
  struct Statements;
  db::Connection* conn_;
  std::unique_ptr<Statements> statements_;
};

// One record at a time, for callers with a single record to apply.
std::expected<UpsertOutcome, std::string> upsert_article(db::Connection& conn, const CatalogRow& row);
std::expected<bool, std::string> apply_body(db::Connection& conn, const BodyRow& body);
db::Result replace_meta(db::Connection& conn, const Meta& meta);
std::expected<std::uint64_t, std::string> prune_articles(db::Connection& conn, std::span<const std::int64_t> keep);

}  // namespace zarvelon::pack
