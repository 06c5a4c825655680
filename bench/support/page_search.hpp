#pragma once
// The page's local search as SQL: the statements it sends through `query` and the
// full-text MATCH expression it builds, for benchmarks that time them.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pack/records.hpp"

namespace zarvelon::bench {

inline constexpr std::string_view fulltext_search_sql =
    "SELECT a.id FROM articles_fts JOIN articles a ON a.id = articles_fts.rowid WHERE articles_fts MATCH ? "
    "AND a.status = 'published' ORDER BY bm25(articles_fts, 4.0, 1.0) LIMIT 500";
// The same statement joined on the full-text table's article_id column, as the page sent
// it before: the same rows in the same order wherever rowid = article id, but reading that
// column makes SQLite read each hit's whole stored text.
inline constexpr std::string_view fulltext_search_by_article_id_sql =
    "SELECT a.id FROM articles_fts JOIN articles a ON a.id = articles_fts.article_id WHERE articles_fts MATCH ? "
    "AND a.status = 'published' ORDER BY bm25(articles_fts, 4.0, 1.0) LIMIT 500";
inline constexpr std::string_view reference_search_sql =
    "SELECT DISTINCT a.id FROM refs r JOIN articles a ON a.id = r.article_id WHERE a.status = 'published' "
    "AND r.ref IN (?, ?, ?) ORDER BY r.is_main DESC, a.published_at DESC LIMIT 200";

// The statement that reads the full rows of one page of hits, one "?" per id.
std::string hit_rows_sql(std::size_t ids);

// An abbreviation and its expansion, both in normal form.
struct AbbreviationPair {
  std::string from;
  std::string to;
};

// The MATCH expression for words already in normal form, as the page's buildMatch writes
// it: each word with its prefixed forms and its abbreviation partners, each a quoted
// phrase (a prefix query unless it holds a blank), OR-ed; the words AND-ed.
std::string match_expression(std::span<const std::string> words, std::span<const AbbreviationPair> pairs = {});

// The pairs the page makes of the abbreviations table: both sides in normal form.
std::vector<AbbreviationPair> abbreviation_pairs(const pack::Meta& meta);

}  // namespace zarvelon::bench
