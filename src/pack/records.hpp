/*
 * Plain value records with no behaviour of their own. A Pack bundles catalog rows, bodies and a
 * Meta, a Catalog carries rows plus a list of ids, and each CatalogRow embeds an IndexRow. Every
 * struct defaults operator==, so two records are equal only when each member is equal, nested
 * vectors and optionals included.
 */
#pragma once
// The records that packs and site replies carry. Readers for them live in records_json.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarvelon::pack {

struct IndexRow {
  std::string title;
  std::string body;

  bool operator==(const IndexRow&) const = default;
};

struct CatalogRow {
  std::int64_t id = 0;
  std::string title;
  std::string type;
  // An absent author and an empty one differ, since a std::nullopt never equals an engaged empty
  // string under the defaulted comparison.
  std::optional<std::string> author;
  std::optional<std::string> institution;
  std::optional<std::string> main_source;
  std::optional<std::string> main_ref;
  std::optional<std::string> masechta;
  std::optional<std::int64_t> daf_sort;
  std::vector<std::string> topics;
  std::optional<std::string> summary;
  std::int64_t version = 0;
  std::optional<std::int64_t> responds_to;
  std::optional<std::string> date_hebrew;
  std::optional<std::string> published_at;
  std::string updated_at;
  std::int64_t views = 0;
  std::int64_t size = 0;
  // The index takes part in CatalogRow's equality, so two rows that agree everywhere else but
  // differ in index are unequal.
  IndexRow index;

  bool operator==(const CatalogRow&) const = default;
};

struct Ref {
  std::optional<std::string> ref;
  std::string source_text;
  std::int64_t is_main = 0;

  bool operator==(const Ref&) const = default;
};

struct BodyRow {
  std::int64_t id = 0;
  std::string updated_at;
  std::string body_html;
  std::string body_text;  // empty when absent
  // Vector equality goes element by element, so the same refs in another order make two BodyRows
  // unequal.
  std::vector<Ref> refs;
  std::string index_body;

  bool operator==(const BodyRow&) const = default;
};

struct Catalog {
  std::int64_t version = 0;
  std::string cursor;
  std::vector<CatalogRow> rows;
  std::vector<std::int64_t> ids;

  bool operator==(const Catalog&) const = default;
};

struct Bodies {
  std::vector<BodyRow> rows;

  bool operator==(const Bodies&) const = default;
};

struct Abbreviation {
  std::string abbr;
  std::string expansion;
  std::string kind;

  bool operator==(const Abbreviation&) const = default;
};

struct Meta {
  std::vector<std::string> topics;
  std::vector<Abbreviation> abbreviations;

  bool operator==(const Meta&) const = default;
};

struct Pack {
  std::string format;
  std::int64_t version = 0;
  std::string created;
  std::string cursor;
  std::vector<std::int64_t> ids;
  std::vector<CatalogRow> catalog;
  std::vector<BodyRow> bodies;
  Meta meta;

  bool operator==(const Pack&) const = default;
};

}  // namespace zarvelon::pack
