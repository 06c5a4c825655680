#pragma once
// The statements that make the archive's tables and indexes. Each is in its
// "IF NOT EXISTS" form, so running the batch on a file that has them changes nothing.

#include <string_view>

namespace zarvelon::db {

inline constexpr std::string_view create_batch = R"sql(
CREATE TABLE IF NOT EXISTS institutions (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE
);
CREATE TABLE IF NOT EXISTS articles (
  id INTEGER PRIMARY KEY,
  title TEXT NOT NULL,
  type TEXT NOT NULL DEFAULT 'zarvela',
  author_name TEXT,
  anonymous INTEGER NOT NULL DEFAULT 0,
  institution_id INTEGER REFERENCES institutions(id),
  main_source TEXT,
  main_ref TEXT,
  masechta TEXT,
  daf_sort INTEGER,
  topics TEXT,
  summary TEXT,
  version INTEGER NOT NULL DEFAULT 1,
  responds_to INTEGER,
  date_hebrew TEXT,
  published_at TEXT,
  updated_at TEXT NOT NULL,
  views INTEGER NOT NULL DEFAULT 0,
  size INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL DEFAULT 'published',
  body_html TEXT,
  body_text TEXT,
  body_updated_at TEXT,
  index_title TEXT,
  index_meta TEXT,
  index_body TEXT
);
CREATE INDEX IF NOT EXISTS articles_published ON articles(published_at DESC);
CREATE INDEX IF NOT EXISTS articles_masechta ON articles(masechta, daf_sort);
CREATE INDEX IF NOT EXISTS articles_responds_to ON articles(responds_to);
-- Lets the sync find the bodies it is missing without reading every stored body: those
-- columns sit after the large body columns, so a table scan follows every overflow chain.
CREATE INDEX IF NOT EXISTS articles_body_due ON articles(published_at DESC, body_updated_at, updated_at);
CREATE TABLE IF NOT EXISTS refs (
  article_id INTEGER NOT NULL,
  ref TEXT,
  source_text TEXT NOT NULL,
  is_main INTEGER NOT NULL DEFAULT 0,
  position INTEGER
);
CREATE INDEX IF NOT EXISTS refs_ref ON refs(ref);
CREATE INDEX IF NOT EXISTS refs_article ON refs(article_id);
CREATE VIRTUAL TABLE IF NOT EXISTS articles_fts USING fts5(
  title, body, article_id UNINDEXED,
  tokenize = 'unicode61 remove_diacritics 0',
  prefix = '1 2'
);
CREATE TABLE IF NOT EXISTS topics (
  name TEXT PRIMARY KEY
);
CREATE TABLE IF NOT EXISTS abbreviations (
  abbr TEXT NOT NULL,
  expansion TEXT NOT NULL,
  kind TEXT NOT NULL DEFAULT 'abbr'
);
CREATE TABLE IF NOT EXISTS kv (
  key TEXT PRIMARY KEY,
  value TEXT
);
CREATE TABLE IF NOT EXISTS wanted (
  kind TEXT NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY (kind, value)
);
CREATE TABLE IF NOT EXISTS outbox (
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL,
  fields TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  attempts INTEGER NOT NULL DEFAULT 0,
  last_error TEXT
);
CREATE TABLE IF NOT EXISTS outbox_files (
  outbox_id INTEGER NOT NULL REFERENCES outbox(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  type TEXT NOT NULL,
  data BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS source_cache (
  ref TEXT PRIMARY KEY,
  body TEXT NOT NULL,
  fetched_at TEXT NOT NULL DEFAULT (datetime('now'))
);
)sql";

// The full-text table keeps an index of every term's first one and two letters: the
// page's search asks for every word with each of its one- and two-letter prefixes, and
// without the index each such prefix walks every term that begins with it. FTS5 cannot
// add the option to a table, so files whose table lacks it get the table made anew,
// under another name first, in one transaction (see open_archive). The new table keeps
// each article's newest row (the highest rowid) under rowid = article id, however the old
// one was keyed: the page's search joins on the rowid, and rows are replaced by it.
inline constexpr std::string_view fulltext_prefix_option = "prefix = '1 2'";
// The table's arguments, the same in a new file and in a rebuilt one.
inline constexpr std::string_view fulltext_arguments = R"sql(
  title, body, article_id UNINDEXED,
  tokenize = 'unicode61 remove_diacritics 0',
  prefix = '1 2'
)sql";
inline constexpr std::string_view fulltext_rebuild_batch = R"sql(
CREATE VIRTUAL TABLE articles_fts_prefixed USING fts5(
  title, body, article_id UNINDEXED,
  tokenize = 'unicode61 remove_diacritics 0',
  prefix = '1 2'
);
INSERT INTO articles_fts_prefixed (rowid, title, body, article_id)
  SELECT CAST(article_id AS INTEGER), title, body, CAST(article_id AS INTEGER) FROM articles_fts
  WHERE rowid IN (SELECT max(rowid) FROM articles_fts WHERE article_id IS NOT NULL
                  GROUP BY CAST(article_id AS INTEGER));
DROP TABLE articles_fts;
ALTER TABLE articles_fts_prefixed RENAME TO articles_fts;
)sql";
// New files and rebuilt ones must get the same table, and the option is how an old one is told apart.
static_assert(create_batch.find(fulltext_arguments) != std::string_view::npos);
static_assert(fulltext_rebuild_batch.find(fulltext_arguments) != std::string_view::npos);
static_assert(fulltext_arguments.find(fulltext_prefix_option) != std::string_view::npos);

// Version-1 files lack these columns of `articles`, added in this order.
inline constexpr std::string_view index_columns[] = {"index_title", "index_meta", "index_body"};

}  // namespace zarvelon::db
