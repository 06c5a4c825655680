/*
 * Writes benchmark rows straight into the archive schema with prepared statements, bypassing any
 * JSON reading. A Loader prepares every statement once, then takes one article at a time (catalog
 * row, optional body, refs and full-text row) and, after all articles, the metadata. Each
 * bare_load overload runs inside one transaction and follows the same order: prepare, articles,
 * metadata, key-value entries, commit. It returns early on the first failed step, so commit is
 * reached only when every step succeeded. The Load mode decides whether existing rows are replaced
 * and their dependent rows cleared first.
 */
#include "bare_load.hpp"

#include <map>
#include <unordered_map>

#include "db/settings.hpp"
#include "pack/json_text.hpp"

namespace zarvelon::bench {
namespace {

// OR IGNORE makes a second insert of an id that already exists a no-op, so the stored name for
// that id stays as it was.
constexpr std::string_view insert_institution_sql = "INSERT OR IGNORE INTO institutions (id, name) VALUES (?1, ?2)";
// Starts with a space because prepare puts "INSERT" or "INSERT OR REPLACE" in front of it. Its 25
// parameters follow the column list in order, so row.index.body lands in index_meta.
constexpr std::string_view insert_article_sql =
    " INTO articles (id, title, type, author_name, anonymous, institution_id, main_source, main_ref, "
    "masechta, daf_sort, topics, summary, version, responds_to, date_hebrew, published_at, updated_at, views, size, "
    "body_html, body_text, body_updated_at, index_title, index_meta, index_body) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, "
    "?23, ?24, ?25)";
constexpr std::string_view insert_ref_sql =
    "INSERT INTO refs (article_id, ref, source_text, is_main, position) VALUES (?1, ?2, ?3, ?4, ?5)";
constexpr std::string_view delete_refs_sql = "DELETE FROM refs WHERE article_id = ?1";
// The full-text row from the values in hand: reading them back from a row that holds a
// body would walk all its overflow pages.
constexpr std::string_view insert_fulltext_sql =
    "INSERT INTO articles_fts (rowid, title, body, article_id) VALUES (?1, ?2, ?3 || char(10) || coalesce(?4, ''), ?1)";
// Two statements in one string, so it goes through execute_batch rather than a prepared statement;
// it runs only on a reload.
constexpr std::string_view clear_meta_sql = "DELETE FROM topics; DELETE FROM abbreviations;";
constexpr std::string_view insert_topic_sql = "INSERT OR IGNORE INTO topics (name) VALUES (?1)";
constexpr std::string_view insert_abbreviation_sql =
    "INSERT INTO abbreviations (abbr, expansion, kind) VALUES (?1, ?2, ?3)";

// Builds a JSON array of escaped strings: no topics gives "[]", and two topics a and b give
// ["a","b"].
std::string topics_json(const std::vector<std::string>& topics) {
  std::string out = "[";
  for (std::size_t i = 0; i < topics.size(); ++i) {
    if (i) out += ',';
    pack::append_json_string(out, topics[i]);
  }
  return out + "]";
}

// Binds the values to ?1, ?2, ... and runs the statement, ready for the next row.
template <class... Values>
db::Result run(db::Statement& stmt, const Values&... values) {
  // The fold binds values in order to 1, 2, 3 and so on. Once a bind fails, the ternary keeps that
  // failure and skips every later bind without advancing the index. The statement is reset whether
  // or not the run succeeded, so the next call can bind again.
  int index = 0;
  db::Result bound;
  ((bound = bound ? stmt.bind(++index, values) : bound), ...);
  if (!bound) return bound;
  auto ran = stmt.run();
  stmt.reset();
  return ran;
}

class Loader {
 public:
  // Each statement is prepared against conn and kept for the Loader's lifetime. The first failure
  // returns its error, and the statements already prepared are dropped with the local loader.
  static std::expected<Loader, std::string> prepare(db::Connection& conn, Load load) {
    Loader loader;
    loader.load_ = load;
    const std::string article_sql =
        (load == Load::reload ? "INSERT OR REPLACE" : "INSERT") + std::string(insert_article_sql);
    for (auto [stmt, sql] :
         {std::pair{&loader.institution_, insert_institution_sql},
          std::pair{&loader.article_, std::string_view(article_sql)}, std::pair{&loader.delete_refs_, delete_refs_sql},
          std::pair{&loader.ref_, insert_ref_sql}, std::pair{&loader.delete_fulltext_, db::delete_fts_row_sql},
          std::pair{&loader.fulltext_, insert_fulltext_sql}, std::pair{&loader.topic_, insert_topic_sql},
          std::pair{&loader.abbreviation_, insert_abbreviation_sql}}) {
      auto prepared = db::Statement::prepare(conn, sql);
      if (!prepared) return std::unexpected(prepared.error());
      *stmt = std::move(*prepared);
    }
    return loader;
  }

  // One article: its catalog row and, when there is one, its body.
  db::Result article(const pack::CatalogRow& row, const pack::BodyRow* body) {
    std::optional<std::int64_t> institution;
    if (row.institution && !row.institution->empty()) {
      // Ids are handed out in order of first appearance, numbering from 1 in this Loader: the
      // first name seen gets 1 and the next new name 2. A repeated name reuses its id and inserts
      // nothing. An empty name is treated like an absent one and leaves the column null.
      auto [known, added] = institutions_.try_emplace(*row.institution, institutions_.size() + 1);
      if (added) {
        if (auto done = run(*institution_, known->second, *row.institution); !done) return done;
      }
      institution = known->second;
    }
    // The anonymous flag is derived only from whether the author is present: no author gives 1,
    // any author gives 0.
    const std::int64_t anonymous = row.author ? 0 : 1;
    const std::optional<std::string> none;
    if (auto done = run(*article_, row.id, row.title, row.type, row.author, anonymous, institution, row.main_source,
                        row.main_ref, row.masechta, row.daf_sort, topics_json(row.topics), row.summary, row.version,
                        row.responds_to, row.date_hebrew, row.published_at, row.updated_at, row.views, row.size,
                        body ? std::optional(body->body_html) : none, body ? std::optional(body->body_text) : none,
                        body ? std::optional(body->updated_at) : none, row.index.title, row.index.body,
                        body ? std::optional(body->index_body) : none);
        !done)
      return done;
    // On a reload, INSERT OR REPLACE swaps the article row, but its refs and full-text row would
    // stay. Both are deleted here, before the fresh ones are inserted.
    if (load_ == Load::reload) {
      if (auto done = run(*delete_refs_, row.id); !done) return done;
      if (auto done = run(*delete_fulltext_, row.id); !done) return done;
    }
    if (body) {
      // Refs are numbered by their position in the body, so their stored order can be rebuilt. An
      // article without a body gets no refs.
      for (std::size_t i = 0; i < body->refs.size(); ++i) {
        const pack::Ref& ref = body->refs[i];
        if (auto done = run(*ref_, row.id, ref.ref, ref.source_text, ref.is_main, static_cast<std::int64_t>(i)); !done)
          return done;
      }
    }
    // With no body, ?4 is null, so the full-text body is the catalog index text followed by a
    // newline and nothing else.
    return run(*fulltext_, row.id, row.index.title, row.index.body, body ? std::optional(body->index_body) : none);
  }

  // Topics go through INSERT OR IGNORE, so a repeated topic is dropped. Abbreviations use a plain
  // INSERT, so every entry becomes a row.
  db::Result meta(db::Connection& conn, const pack::Meta& meta) {
    if (load_ == Load::reload) {
      if (auto done = conn.execute_batch(clear_meta_sql); !done) return done;
    }
    for (const std::string& topic : meta.topics) {
      if (auto done = run(*topic_, topic); !done) return done;
    }
    for (const pack::Abbreviation& a : meta.abbreviations) {
      if (auto done = run(*abbreviation_, a.abbr, a.expansion, a.kind); !done) return done;
    }
    return {};
  }

 private:
  Loader() = default;
  Load load_ = Load::fresh;
  std::optional<db::Statement> institution_, article_, delete_refs_, ref_, delete_fulltext_, fulltext_, topic_,
      abbreviation_;
  // Name to institution id, for this load only; the map decides whether the institution insert
  // runs at all.
  std::map<std::string, std::int64_t> institutions_;
};

}  // namespace

// Each article is generated on demand and written at once, so only one article's body is held at a
// time. Every article is passed with a body.
db::Result bare_load(db::Connection& conn, const SyntheticArchive& archive) {
  auto tx = db::Transaction::begin(conn);
  if (!tx) return std::unexpected(tx.error());
  auto loader = Loader::prepare(conn, Load::fresh);
  if (!loader) return std::unexpected(loader.error());
  for (std::size_t i = 0; i < archive.size(); ++i) {
    const SyntheticArticle article = archive.article(i);
    if (auto done = loader->article(article.catalog, &article.body); !done) return done;
  }
  if (auto done = loader->meta(conn, archive.meta()); !done) return done;
  if (auto done = db::kv_set(conn, db::keys::cursor, archive.options().cursor); !done) return done;
  return tx->commit();
}

db::Result bare_load(db::Connection& conn, const pack::Pack& pack, Load load) {
  // Points into pack.bodies, so the pack must outlive this call. If two bodies share an id, the
  // later one wins. Bodies with no catalog row are never written, and catalog rows with no body
  // get null body columns.
  std::unordered_map<std::int64_t, const pack::BodyRow*> bodies;
  for (const pack::BodyRow& body : pack.bodies) bodies[body.id] = &body;

  auto tx = db::Transaction::begin(conn);
  if (!tx) return std::unexpected(tx.error());
  auto loader = Loader::prepare(conn, load);
  if (!loader) return std::unexpected(loader.error());
  for (const pack::CatalogRow& row : pack.catalog) {
    const auto found = bodies.find(row.id);
    if (auto done = loader->article(row, found == bodies.end() ? nullptr : found->second); !done) return done;
  }
  if (auto done = loader->meta(conn, pack.meta); !done) return done;
  if (auto done = db::kv_set(conn, db::keys::cursor, pack.cursor); !done) return done;
  // Unlike the archive overload, this one also records the pack's creation stamp.
  if (auto done = db::kv_set(conn, db::keys::imported_at, pack.created); !done) return done;
  return tx->commit();
}

}  // namespace zarvelon::bench
