/*
 * Writes pack records into the archive through prepared statements held by each Applier. Every
 * method takes a statement by its Slot from Statements::get, which prepares it on first use, and
 * fresh() resets and rebinds it before each run. upsert_article and apply_body compare update
 * stamps with stored_is_newer and skip older input. Both keep the articles_fts row in step, either
 * at once or, under Deferred, by recording the id in stale_fulltext_ until apply_body or finish()
 * rebuilds it. prune_articles fills a temporary keep table and deletes around it in a fixed order,
 * and each free function wraps one temporary Applier.
 */
#include "pack/apply.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

#include "db/settings.hpp"
#include "pack/json_text.hpp"

namespace zarvelon::pack {
namespace {

// Each slot indexes both `sql` and Statements::prepared, so the order here must match the order of
// the strings in `sql`; slot_count sizes both arrays.
enum Slot : std::size_t {
  select_stamp,
  insert_institution,
  select_institution,
  write_article,
  delete_fts_row,
  insert_fts_row,
  insert_fts_row_with_body,
  select_body_stamp,
  update_body,
  delete_refs,
  insert_ref,
  delete_topics,
  insert_topic,
  delete_abbreviations,
  insert_abbreviation,
  insert_keep,
  delete_refs_not_kept,
  delete_fts_not_kept,
  delete_articles_not_kept,
  delete_unused_institutions,
  slot_count,
};

// write_article's ON CONFLICT branch sets only catalog columns, so a later catalog row for an
// existing id leaves body_html, body_text, body_updated_at and index_body as they were.
constexpr std::array<std::string_view, slot_count> sql = {
    "SELECT updated_at FROM articles WHERE id = ?",
    "INSERT OR IGNORE INTO institutions (name) VALUES (?)",
    "SELECT id FROM institutions WHERE name = ?",
    "INSERT INTO articles (id, title, type, author_name, anonymous, institution_id, main_source, main_ref, masechta,\n"
    " daf_sort, topics, summary, version, responds_to, date_hebrew, published_at, updated_at, views, size,\n"
    " index_title, index_meta)\n"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21)\n"
    " ON CONFLICT(id) DO UPDATE SET\n"
    " title = ?2, type = ?3, author_name = ?4, anonymous = ?5, institution_id = ?6, main_source = ?7,\n"
    " main_ref = ?8, masechta = ?9, daf_sort = ?10, topics = ?11, summary = ?12, version = ?13,\n"
    " responds_to = ?14, date_hebrew = ?15, published_at = ?16, updated_at = ?17, views = ?18, size = ?19,\n"
    " index_title = ?20, index_meta = ?21",
    db::delete_fts_row_sql,
    db::insert_fts_row_sql,
    // The same row as insert_fts_row_sql builds, from the catalog half read before the body
    // was written and the body half in hand: reading back a row that holds a body walks
    // all its overflow pages.
    "INSERT INTO articles_fts (rowid, title, body, article_id) VALUES (?1, ?2, ?3 || char(10) || coalesce(?4, ''), ?1)",
    "SELECT body_updated_at, index_title, index_meta FROM articles WHERE id = ?",
    // The body and its index half in one write: a row that holds a body spans overflow pages,
    // and each UPDATE rewrites all of them.
    "UPDATE articles SET body_html = ?2, body_text = ?3, body_updated_at = ?4, index_body = ?5 WHERE id = ?1",
    "DELETE FROM refs WHERE article_id = ?",
    "INSERT INTO refs (article_id, ref, source_text, is_main, position) VALUES (?1, ?2, ?3, ?4, ?5)",
    "DELETE FROM topics",
    "INSERT OR IGNORE INTO topics (name) VALUES (?)",
    "DELETE FROM abbreviations",
    "INSERT INTO abbreviations (abbr, expansion, kind) VALUES (?1, ?2, ?3)",
    "INSERT OR IGNORE INTO keep (id) VALUES (?)",
    "DELETE FROM refs WHERE article_id NOT IN (SELECT id FROM keep)",
    // Both find the ids to drop through a small index of articles and then delete by rowid:
    // a plain NOT IN scan reads every stored body (the full-text table keeps its own copy),
    // seconds on a cold disk at every sync even when nothing goes.
    "DELETE FROM articles_fts WHERE rowid IN (SELECT id FROM articles WHERE id NOT IN (SELECT id FROM keep))",
    "DELETE FROM articles WHERE id IN (SELECT id FROM articles WHERE id NOT IN (SELECT id FROM keep))",
    "DELETE FROM institutions WHERE id NOT IN (SELECT institution_id FROM articles WHERE institution_id IS NOT NULL)",
};

// The keep set lives in the connection's temporary schema, emptied at every use.
constexpr std::string_view reset_keep_sql =
    "CREATE TEMP TABLE IF NOT EXISTS keep (id INTEGER PRIMARY KEY); DELETE FROM keep;";

// Clears the statement's last use and binds `args` to ?1, ?2, ...
template <typename... Args>
std::expected<db::Statement*, std::string> fresh(std::expected<db::Statement*, std::string> stmt, const Args&... args) {
  // A failed prepare passes through untouched, so a caller can chain get, fresh and run and check
  // the result once.
  if (!stmt) return stmt;
  (*stmt)->reset();
  int index = 0;
  db::Result bound;
  (void)((bound = (*stmt)->bind(++index, args)) && ...);
  if (!bound) return std::unexpected(bound.error());
  return stmt;
}

// Turns a failed prepare or bind into the same Result type that run() gives, so each call site
// checks one value.
db::Result run(std::expected<db::Statement*, std::string> stmt) {
  if (!stmt) return std::unexpected(stmt.error());
  return (*stmt)->run();
}

// Builds a JSON array of the topics in order. A comma goes before each topic after the first,
// because `out` is longer than the opening bracket only once a topic is in it: {} gives [] and {a,
// b} gives ["a","b"].
std::string topics_json(const std::vector<std::string>& topics) {
  std::string out = "[";
  for (const std::string& topic : topics) {
    if (out.size() > 1) out += ',';
    append_json_string(out, topic);
  }
  out += ']';
  return out;
}

}  // namespace

// Compares bytes, not times: stored "b" beats incoming "a" and "ab" beats "a", but an equal stamp
// is not newer, so sending the same record again rewrites it.
bool stored_is_newer(std::string_view stored, std::string_view incoming) { return stored > incoming; }

// Holds one prepared statement per Slot, each made on first request. The struct lives behind a
// unique_ptr, so the Statement pointers that get() hands out stay valid when the Applier is moved.
struct Applier::Statements {
  std::array<std::optional<db::Statement>, slot_count> prepared;

  // A failed prepare leaves the slot empty, so the next request for it tries again.
  std::expected<db::Statement*, std::string> get(db::Connection& conn, Slot slot) {
    std::optional<db::Statement>& stmt = prepared[slot];
    if (!stmt) {
      auto made = db::Statement::prepare(conn, sql[slot]);
      if (!made) return std::unexpected(made.error());
      stmt.emplace(std::move(*made));
    }
    return &*stmt;
  }
};

// No statement is prepared yet; each one is made the first time a method needs it.
Applier::Applier(db::Connection& conn, FullText full_text)
    : conn_(&conn), statements_(std::make_unique<Statements>()), full_text_(full_text) {}
Applier::Applier(Applier&&) noexcept = default;
Applier& Applier::operator=(Applier&&) noexcept = default;
Applier::~Applier() = default;

// The two statements of the full-text upkeep, on prepared copies.
db::Result Applier::rebuild_fulltext(std::int64_t id) {
  // The delete runs before the insert so the insert does not meet the old row; if the delete
  // fails, the insert is not run.
  if (auto deleted = run(fresh(statements_->get(*conn_, delete_fts_row), id)); !deleted) return deleted;
  return run(fresh(statements_->get(*conn_, insert_fts_row), id));
}

db::Result Applier::finish() {
  // In id order, so the full-text index grows at its end.
  std::vector<std::int64_t> stale(stale_fulltext_.begin(), stale_fulltext_.end());
  // The ids are copied and the set is emptied before any rebuild, so after a failed rebuild the
  // remaining ids are no longer queued for another call.
  stale_fulltext_.clear();
  std::sort(stale.begin(), stale.end());
  for (const std::int64_t id : stale) {
    if (auto rebuilt = rebuild_fulltext(id); !rebuilt) return rebuilt;
  }
  return {};
}

std::expected<UpsertOutcome, std::string> Applier::upsert_article(const CatalogRow& row) {
  auto get = [this](Slot slot) { return statements_->get(*conn_, slot); };

  bool exists = false;
  {
    // An absent row means the result will be Added. A present row with a newer stamp ends the call
    // with SkippedOlder before anything is written.
    auto select = fresh(get(select_stamp), row.id);
    if (!select) return std::unexpected(select.error());
    auto found = (*select)->step();
    if (!found) return std::unexpected(found.error());
    exists = *found;
    const bool skip = exists && stored_is_newer((*select)->column_text_view(0), row.updated_at);
    (*select)->reset();
    if (skip) return UpsertOutcome::SkippedOlder;
  }

  std::optional<std::int64_t> institution_id;
  // An absent or empty name leaves institution_id empty. Otherwise the insert is ignored when the
  // name already exists, and the select then finds the id in either case.
  if (row.institution && !row.institution->empty()) {
    if (auto inserted = run(fresh(get(insert_institution), *row.institution)); !inserted)
      return std::unexpected(inserted.error());
    auto select = fresh(get(select_institution), *row.institution);
    if (!select) return std::unexpected(select.error());
    auto found = (*select)->step();
    if (!found) return std::unexpected(found.error());
    if (*found) institution_id = (*select)->column_int64(0);
    (*select)->reset();
  }

  // anonymous is 1 exactly when the row has no author.
  const std::int64_t anonymous = row.author ? 0 : 1;
  if (auto written = run(fresh(get(write_article), row.id, row.title, row.type, row.author, anonymous, institution_id,
                               row.main_source, row.main_ref, row.masechta, row.daf_sort, topics_json(row.topics),
                               row.summary, row.version, row.responds_to, row.date_hebrew, row.published_at,
                               row.updated_at, row.views, row.size, row.index.title, row.index.body));
      !written)
    return std::unexpected(written.error());
  // Deferred only queues the id, and Immediate rebuilds now. A failed rebuild is returned after
  // the article row has already been written, which leaves the undo to the caller's transaction.
  if (full_text_ == FullText::Deferred) {
    stale_fulltext_.insert(row.id);
  } else if (auto rebuilt = rebuild_fulltext(row.id); !rebuilt) {
    return std::unexpected(rebuilt.error());
  }
  return exists ? UpsertOutcome::Updated : UpsertOutcome::Added;
}

std::expected<bool, std::string> Applier::apply_body(const BodyRow& body) {
  auto get = [this](Slot slot) { return statements_->get(*conn_, slot); };

  // The article's catalog half of the full-text row, kept for the rebuild below.
  std::optional<db::Value> index_title, index_meta;
  {
    // Skips when no article row exists, since a body attaches to a catalog row, or when a stored
    // body stamp is newer. A NULL body stamp, meaning no body yet, never skips.
    auto select = fresh(get(select_body_stamp), body.id);
    if (!select) return std::unexpected(select.error());
    auto found = (*select)->step();
    if (!found) return std::unexpected(found.error());
    const bool skip = !*found || ((*select)->column_type(0) != SQLITE_NULL &&
                                  stored_is_newer((*select)->column_text_view(0), body.updated_at));
    if (skip) {
      (*select)->reset();
      return false;
    }
    // The catalog half of the index is copied before the reset, since column data lasts only until
    // the statement is reset. Their errors are checked after the reset, so the statement is reset
    // on every path.
    auto title = (*select)->copy_column(1);
    auto meta = (*select)->copy_column(2);
    (*select)->reset();
    if (!title) return std::unexpected(title.error());
    if (!meta) return std::unexpected(meta.error());
    index_title = std::move(*title);
    index_meta = std::move(*meta);
  }

  if (auto updated =
          run(fresh(get(update_body), body.id, body.body_html, body.body_text, body.updated_at, body.index_body));
      !updated)
    return std::unexpected(updated.error());
  // Refs are replaced whole: the old ones go, and the new ones get positions 0, 1, 2 ... in the
  // order of body.refs.
  if (auto deleted = run(fresh(get(delete_refs), body.id)); !deleted) return std::unexpected(deleted.error());
  std::int64_t position = 0;
  for (const Ref& ref : body.refs) {
    if (auto inserted = run(fresh(get(insert_ref), body.id, ref.ref, ref.source_text, ref.is_main, position++));
        !inserted)
      return std::unexpected(inserted.error());
  }
  // The full-text row is rebuilt from the copied catalog half and the body half in hand, so the
  // stored body is never read back. fresh binds only ?1, and ?2 to ?4 are bound by position next.
  if (auto deleted = run(fresh(get(delete_fts_row), body.id)); !deleted) return std::unexpected(deleted.error());
  auto insert = fresh(get(insert_fts_row_with_body), body.id);
  if (!insert) return std::unexpected(insert.error());
  if (auto bound = (*insert)->bind(2, *index_title); !bound) return std::unexpected(bound.error());
  if (auto bound = (*insert)->bind(3, *index_meta); !bound) return std::unexpected(bound.error());
  if (auto bound = (*insert)->bind(4, body.index_body); !bound) return std::unexpected(bound.error());
  if (auto inserted = (*insert)->run(); !inserted) return std::unexpected(inserted.error());
  // This article's row is now current, so a rebuild in finish() would only repeat it.
  stale_fulltext_.erase(body.id);
  return true;
}

db::Result Applier::replace_meta(const Meta& meta) {
  auto get = [this](Slot slot) { return statements_->get(*conn_, slot); };

  // Topics and abbreviations are cleared and then refilled. Topic inserts ignore repeats, so a
  // name listed twice is stored once.
  if (auto deleted = run(fresh(get(delete_topics))); !deleted) return deleted;
  for (const std::string& topic : meta.topics) {
    if (auto inserted = run(fresh(get(insert_topic), topic)); !inserted) return inserted;
  }
  if (auto deleted = run(fresh(get(delete_abbreviations))); !deleted) return deleted;
  for (const Abbreviation& abbreviation : meta.abbreviations) {
    if (auto inserted =
            run(fresh(get(insert_abbreviation), abbreviation.abbr, abbreviation.expansion, abbreviation.kind));
        !inserted)
      return inserted;
  }
  return {};
}

std::expected<std::uint64_t, std::string> Applier::prune_articles(std::span<const std::int64_t> keep) {
  auto get = [this](Slot slot) { return statements_->get(*conn_, slot); };

  // The keep table is created if needed and emptied on each call, so ids from an earlier prune
  // never carry over.
  if (auto reset = conn_->execute_batch(reset_keep_sql); !reset) return std::unexpected(reset.error());
  for (const std::int64_t id : keep) {
    // Repeated ids in `keep` are ignored by INSERT OR IGNORE.
    if (auto inserted = run(fresh(get(insert_keep), id)); !inserted) return std::unexpected(inserted.error());
  }
  if (auto deleted = run(fresh(get(delete_refs_not_kept))); !deleted) return std::unexpected(deleted.error());
  // The full-text delete picks its rowids from articles, so it must run before the articles
  // delete. Refs go first, chosen by article_id alone.
  if (auto deleted = run(fresh(get(delete_fts_not_kept))); !deleted) return std::unexpected(deleted.error());
  if (auto deleted = run(fresh(get(delete_articles_not_kept))); !deleted) return std::unexpected(deleted.error());
  // changes() is read right after the articles delete and before the institutions delete replaces
  // it, so the count covers articles only.
  const auto removed = static_cast<std::uint64_t>(conn_->changes());
  // Runs last, so the institutions of the articles just deleted count as unused.
  if (auto deleted = run(fresh(get(delete_unused_institutions))); !deleted) return std::unexpected(deleted.error());
  return removed;
}

// Each wrapper builds a fresh Immediate Applier, so every call prepares its statements again and
// rebuilds the full-text row at once.
std::expected<UpsertOutcome, std::string> upsert_article(db::Connection& conn, const CatalogRow& row) {
  return Applier(conn).upsert_article(row);
}

std::expected<bool, std::string> apply_body(db::Connection& conn, const BodyRow& body) {
  return Applier(conn).apply_body(body);
}

db::Result replace_meta(db::Connection& conn, const Meta& meta) { return Applier(conn).replace_meta(meta); }

std::expected<std::uint64_t, std::string> prune_articles(db::Connection& conn, std::span<const std::int64_t> keep) {
  return Applier(conn).prune_articles(keep);
}

}  // namespace zarvelon::pack
