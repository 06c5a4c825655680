#include "page_search.hpp"

#include <array>

namespace zarvelon::bench {
namespace {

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

std::string quoted_prefix_query(std::string_view variant) { return "\"" + std::string(variant) + "\" *"; }

}  // namespace

std::string hit_rows_sql(std::size_t ids) {
  std::string sql(hit_rows_head);
  for (std::size_t i = 0; i < ids; ++i) sql += i ? ",?" : "?";
  return sql + ")";
}

std::string match_expression(std::span<const std::string> words) {
  std::string out;
  for (const std::string& word : words) {
    if (!out.empty()) out += " AND ";
    if (!starts_with_hebrew_letter(word)) {
      out += quoted_prefix_query(word);
      continue;
    }
    out += "(" + quoted_prefix_query(word);
    for (std::string_view prefix : prefixes) out += " OR " + quoted_prefix_query(std::string(prefix) + word);
    out += ")";
  }
  return out;
}

}  // namespace zarvelon::bench
