/*
 * Builds the SQL text of the page's search for benchmarks. hit_rows_sql gives the IN-list query
 * for one page of hits. match_expression turns normalized words into a full-text expression: each
 * word widened by Hebrew prefixes and abbreviation partners, each variant quoted, the variants
 * OR-ed and the words AND-ed. abbreviation_pairs supplies those partners from pack metadata.
 */
#include "page_search.hpp"

#include <algorithm>
#include <array>

#include "synthetic.hpp"

namespace zarvelon::bench {
namespace {

// Every one of these is tried in front of a word that starts with a Hebrew letter. None of them is
// checked against the other variants for duplicates.
constexpr std::array<std::string_view, 22> prefixes = {"ו",  "ה",  "ב",  "כ",  "ל",  "מ",  "ש",   "וה",
                                                       "וב", "וכ", "ול", "ומ", "וש", "כש", "וכש", "שה",
                                                       "מה", "שב", "של", "דה", "ד",  "וד"};
constexpr std::string_view hit_rows_head =
    "SELECT a.*, i.name AS institution FROM articles a LEFT JOIN institutions i ON i.id = a.institution_id "
    "WHERE a.id IN (";

bool starts_with_hebrew_letter(std::string_view word) {
  // U+05D0..U+05EA: D7 90..D7 AA
  return word.size() >= 2 && static_cast<unsigned char>(word[0]) == 0xD7 &&
         static_cast<unsigned char>(word[1]) >= 0x90 && static_cast<unsigned char>(word[1]) <= 0xAA;
}

// Strips ASCII double quotes so they cannot end the phrase early. A one-word variant also becomes
// a prefix query: "abc" turns into "abc" *.
std::string written_variant(std::string_view variant) {
  std::string phrase = "\"";
  for (char c : variant)
    if (c != '"') phrase += c;
  phrase += '"';
  return variant.find(' ') == std::string_view::npos ? phrase + " *" : phrase;
}

bool blank(std::string_view text) { return text.find_first_not_of(" \t\n\r") == std::string_view::npos; }

}  // namespace

// One placeholder per id: 3 gives IN (?,?,?), and 0 gives IN ().
std::string hit_rows_sql(std::size_t ids) {
  std::string sql(hit_rows_head);
  for (std::size_t i = 0; i < ids; ++i) sql += i ? ",?" : "?";
  return sql + ")";
}

// Example: the single word abc, with no pairs, gives "abc" *. A Hebrew word gives a bracketed OR
// of 23 phrases: the word itself plus the 22 prefixed forms. No words at all give an empty string.
std::string match_expression(std::span<const std::string> words, std::span<const AbbreviationPair> pairs) {
  std::string out;
  for (const std::string& word : words) {
    std::vector<std::string> variants = {word};
    if (starts_with_hebrew_letter(word)) {
      for (std::string_view prefix : prefixes) variants.push_back(std::string(prefix) + word);
    }
    // A partner is added only if it is not blank and not already a variant, so a pair listed both
    // ways adds it once.
    const auto add = [&](const std::string& variant) {
      if (!blank(variant) && std::find(variants.begin(), variants.end(), variant) == variants.end())
        variants.push_back(variant);
    };
    for (const AbbreviationPair& pair : pairs) {
      if (pair.from == word) add(pair.to);
      if (pair.to == word) add(pair.from);
    }
    if (!out.empty()) out += " AND ";
    if (variants.size() == 1) {
      out += written_variant(variants.front());
      continue;
    }
    out += "(";
    for (std::size_t i = 0; i < variants.size(); ++i) out += (i ? " OR " : "") + written_variant(variants[i]);
    out += ")";
  }
  return out;
}

// Both sides are normalized here, so they compare equal to words that were normalized the same
// way.
std::vector<AbbreviationPair> abbreviation_pairs(const pack::Meta& meta) {
  std::vector<AbbreviationPair> pairs;
  for (const pack::Abbreviation& row : meta.abbreviations)
    pairs.push_back({normalize_hebrew(row.abbr), normalize_hebrew(row.expansion)});
  return pairs;
}

}  // namespace zarvelon::bench
