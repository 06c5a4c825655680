#pragma once
// Synthetic archives for the benchmarks: articles of realistic shape and length in Hebrew,
// made deterministically from a seed, as the records that packs and site replies carry,
// and as the JSON of a pack and of the site's catalog, bodies and metadata replies.

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pack/records.hpp"

namespace zarvelon::bench {

struct SyntheticOptions {
  std::size_t articles = 20000;
  std::uint64_t seed = 1;
  // Length of each body's plain text in bytes, uniformly between these.
  std::size_t min_body_bytes = 5000;
  std::size_t max_body_bytes = 30000;
  std::int64_t first_id = 1;
  std::string created = "2025-07-01T00:00:00Z";
  std::string cursor = "2025-07-01 00:00:00";
};

struct SyntheticArticle {
  pack::CatalogRow catalog;
  pack::BodyRow body;
};

// An archive of `options.articles` articles. Any article can be made on its own, in any
// order, and is the same every time for the same options.
class SyntheticArchive {
 public:
  explicit SyntheticArchive(SyntheticOptions options = {});

  const SyntheticOptions& options() const { return options_; }
  std::size_t size() const { return options_.articles; }
  std::int64_t id(std::size_t index) const { return options_.first_id + static_cast<std::int64_t>(index); }
  std::vector<std::int64_t> ids() const;

  SyntheticArticle article(std::size_t index) const;
  pack::Meta meta() const;

  // The whole archive in memory, and the site's replies made of it.
  pack::Pack pack() const;
  pack::Catalog catalog() const;
  pack::Bodies bodies(std::span<const std::int64_t> ids) const;  // ids outside the archive are skipped

  // The words of the bodies in normal form, most frequent first: for choosing search words.
  const std::vector<std::string>& words() const { return normal_words_; }

 private:
  SyntheticOptions options_;
  std::vector<std::string> display_words_;  // as written in the bodies (final letters as written)
  std::vector<std::string> normal_words_;
  std::vector<double> cumulative_weights_;  // Zipf weights by rank, summed
};

// The page's normal form of Hebrew text, for the characters these archives use: points
// and cantillation removed, maqaf and sof pasuq made blanks, quote marks removed, final
// letters made base letters, ASCII lower-cased.
std::string normalize_hebrew(std::string_view text);

// Compact JSON of the records in their object form, keys as the readers expect them.
std::string to_json(const pack::Pack& pack);
std::string to_json(const pack::Catalog& catalog);
std::string to_json(const pack::Bodies& bodies);
std::string to_json(const pack::Meta& meta);

// The JSON of the whole archive's pack ("zarvelon-pack", version 2), written article by
// article so that the archive never has to be in memory at once.
void write_pack_json(std::ostream& out, const SyntheticArchive& archive);

}  // namespace zarvelon::bench
