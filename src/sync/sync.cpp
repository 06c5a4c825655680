/*
 * Runs the archive sync against the site. The catalog since the stored cursor is fetched first,
 * the outbox is flushed, and the catalog version is checked. The metadata is then fetched, and the
 * catalog, the metadata and the new cursor are applied in one transaction. Missing bodies follow
 * in batches, and the sync time is recorded last. Each reply is read streamed through
 * fetch_record, which turns transport failures, error statuses and unreadable bodies into the
 * sync's text. A failing step returns its text at once, and work already committed before it stays
 * committed.
 */
#include "sync/sync.hpp"

#include <algorithm>
#include <variant>

#include "db/settings.hpp"
#include "outbox/outbox.hpp"
#include "pack/apply.hpp"
#include "pack/records_json.hpp"
#include "sync/http.hpp"
#include "sync/json_value.hpp"
#include "sync/site.hpp"
#include "sync/text.hpp"

namespace zarvelon::sync {
namespace {

// Appended to the catalog path only when a cursor is stored.
constexpr std::string_view since_query = "?since=";

// Reads the reply to a GET of `path` as one record, as it arrives; every failure is the
// sync's text.
template <class Record, class Read>
std::expected<Record, std::string> fetch_record(HttpAgent& agent, std::string_view path, Read read) {
  // site_base is read for each request, so the catalog, meta and body requests of one sync each
  // see the variable's value at that moment.
  StreamOutcome outcome = agent.get_streamed(site_base() + std::string(path));
  if (std::holds_alternative<TransportFailure>(outcome)) return std::unexpected(std::string(no_connection_text));
  if (const auto* status = std::get_if<ErrorStatus>(&outcome)) return std::unexpected(site_error_text(status->code));
  BodyStream& body = std::get<BodyStream>(outcome);
  // The source holds `body` by reference, so it is valid only while `read` runs inside this call.
  const pack::ByteSource source = [&body](std::span<char> buffer) { return body.read(buffer); };
  auto record = read(source);
  if (!record) {
    // A transfer that broke off is told in its own words, a body that does not read as the reader's.
    const std::string reading = body.failed() ? record.error() : std::string(json_failure_prefix) + record.error();
    // fill puts the reading text in place of the template's "{}".
    return std::unexpected(fill(unexpected_reply_template, reading));
  }
  return std::move(*record);
}

// The cursor is the site's own text and goes back as it came, but for the bytes that a
// URL cannot carry (the blank, control characters) or that would cut the value short ("#").
std::string catalog_request_path(const std::optional<std::string>& cursor) {
  std::string path(catalog_path);
  if (!cursor) return path;
  path += since_query;
  // Only these bytes are escaped. For example, the cursor "a b#c" gives
  // "/api/sync/catalog?since=a%20b%23c".
  path += percent_encode(*cursor, [](unsigned char c) { return c <= 0x20 || c == 0x7F || c == '#'; });
  return path;
}

struct CatalogCounts {
  std::uint64_t added = 0;
  std::uint64_t updated = 0;
  std::uint64_t removed = 0;
};

std::expected<CatalogCounts, std::string> apply_catalog(db::Connection& conn, const pack::Catalog& catalog,
                                                        const pack::Meta& meta) {
  // Every early return below leaves before commit, so the rows, the pruning, the meta and the
  // cursor are committed together or not at all.
  auto tx = db::Transaction::begin(conn);
  if (!tx) return std::unexpected(tx.error());
  pack::Applier applier(conn);
  CatalogCounts counts;
  for (const pack::CatalogRow& row : catalog.rows) {
    auto outcome = applier.upsert_article(row);
    // Outcomes other than Added and Updated are counted in neither field.
    if (!outcome) return std::unexpected(outcome.error());
    if (*outcome == pack::UpsertOutcome::Added) ++counts.added;
    if (*outcome == pack::UpsertOutcome::Updated) ++counts.updated;
  }
  // The full id list of the catalog decides which stored articles are pruned, and the applier
  // answers how many went.
  auto removed = applier.prune_articles(catalog.ids);
  if (!removed) return std::unexpected(removed.error());
  counts.removed = *removed;
  if (auto replaced = applier.replace_meta(meta); !replaced) return std::unexpected(replaced.error());
  // The cursor is stored inside the same transaction, so a failed apply leaves the old cursor and
  // the next sync asks from the same point.
  if (auto stored = db::kv_set(conn, db::keys::cursor, catalog.cursor); !stored) {
    return std::unexpected(stored.error());
  }
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  return counts;
}

}  // namespace

std::string sync_result_to_json(const SyncResult& r) {
  const auto count = [](std::string_view key, std::uint64_t value) {
    // Gives one member, for example "\"added\":2", and the members follow in a fixed order.
    return "\"" + std::string(key) + "\":" + std::to_string(value);
  };
  return "{" + count("added", r.added) + "," + count("updated", r.updated) + "," + count("removed", r.removed) + "," +
         count("bodies", r.bodies) + ",\"cursor\":" + compact_json(r.cursor) + "," + count("sent", r.sent) + "," +
         count("failed", r.failed) + "}";
}

std::expected<SyncResult, std::string> sync_archive(db::Connection& conn) {
  HttpAgent agent = http_agent();
  const std::optional<std::string> cursor = db::kv_get(conn, db::keys::cursor);
  auto catalog = fetch_record<pack::Catalog>(agent, catalog_request_path(cursor),
                                             [](const pack::ByteSource& body) { return pack::read_catalog(body); });
  if (!catalog) return std::unexpected(catalog.error());

  // Waiting submissions go out even when the catalog turns out to be too new to apply.
  auto flushed = outbox::outbox_flush(conn);
  if (!flushed) return std::unexpected(flushed.error());
  // Checked only after the flush, so waiting submissions go out even when the sync then stops
  // here.
  if (catalog->version > newest_catalog_version) return std::unexpected(std::string(newer_site_text));

  auto meta =
      fetch_record<pack::Meta>(agent, meta_path, [](const pack::ByteSource& body) { return pack::read_meta(body); });
  if (!meta) return std::unexpected(meta.error());
  auto counts = apply_catalog(conn, *catalog, *meta);
  if (!counts) return std::unexpected(counts.error());

  // The cursor is moved out before the catalog is cleared on the next line.
  SyncResult result{counts->added, counts->updated, counts->removed, 0, std::move(catalog->cursor),
                    flushed->sent, flushed->failed};
  catalog.value() = {};  // the rows are applied; the bodies need the memory more

  // Asked only after the catalog is committed, so articles added or updated by this sync are
  // included.
  auto needed = bodies_needed(conn);
  if (!needed) return std::unexpected(needed.error());
  auto stored = fetch_bodies(conn, *needed);
  if (!stored) return std::unexpected(stored.error());
  result.bodies = *stored;
  // Reached only when every batch of bodies was stored, so a failed download leaves the previous
  // sync time in place.
  if (auto marked = mark_synced(conn); !marked) return std::unexpected(marked.error());
  return result;
}

std::expected<std::uint64_t, std::string> fetch_bodies(db::Connection& conn, std::span<const std::int64_t> ids) {
  HttpAgent agent = http_agent();
  pack::Applier applier(conn);
  std::uint64_t total = 0;
  // With 120 ids the batches hold 50, 50 and then min(50, 20) = 20. An empty list sends no request
  // and answers 0.
  for (std::size_t start = 0; start < ids.size(); start += body_batch_size) {
    const auto batch = ids.subspan(start, std::min(body_batch_size, ids.size() - start));
    // Builds, for example, "/api/sync/bodies?ids=3,7,9".
    std::string path(bodies_path);
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (i > 0) path += ',';
      path += std::to_string(batch[i]);
    }
    auto bodies =
        fetch_record<pack::Bodies>(agent, path, [](const pack::ByteSource& body) { return pack::read_bodies(body); });
    if (!bodies) return std::unexpected(bodies.error());
    // Each batch commits on its own, so batches stored before a failing one stay stored.
    auto tx = db::Transaction::begin(conn);
    if (!tx) return std::unexpected(tx.error());
    for (const pack::BodyRow& row : bodies->rows) {
      auto applied = applier.apply_body(row);
      if (!applied) return std::unexpected(applied.error());
      // Only rows for which apply_body answers true add to the total.
      if (*applied) ++total;
    }
    if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  }
  return total;
}

}  // namespace zarvelon::sync
