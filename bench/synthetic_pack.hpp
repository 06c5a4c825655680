/*
 * Builds one pack's JSON text by string concatenation, drawing words from a fixed list with a
 * generator whose state is local and starts from the same constant on every call. The same article
 * count and body_words therefore always give byte-identical output. The ids array lists 1 to
 * articles, and the catalog and bodies arrays each hold one entry per id in that order. An article
 * count of zero gives three empty arrays.
 */
#pragma once
// The JSON of a pack of synthetic articles, the same for the same count.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zarvelon::bench {

inline std::string synthetic_pack_json(std::size_t articles, std::size_t body_words = 800) {
  // No word contains a quote or backslash, so words are spliced into JSON strings without
  // escaping; adding such a word would break the JSON.
  static const std::vector<std::string> words = {
      "אמר",   "רבי",   "יוחנן",  "משום",    "שמעון", "בן",    "יוחאי",  "מאי",   "דכתיב",   "תנו",    "רבנן",
      "הלכה",  "כדברי", "בית",    "שמאי",    "הלל",   "קושיא", "תירוץ",  "גמרא",  "משנה",    "ברייתא", "שבת",
      "ברכות", "פסחים", "יומא",   "סוכה",    "ביצה",  "תענית", "מגילה",  "חגיגה", "יבמות",   "כתובות", "נדרים",
      "נזיר",  "סוטה",  "גיטין",  "קידושין", "בבא",   "קמא",   "מציעא",  "בתרא",  "סנהדרין", "מכות",   "שבועות",
      "עבודה", "זרה",   "הוריות", "זבחים",   "מנחות", "חולין", "בכורות", "ערכין", "תמורה",   "כריתות", "מעילה",
      "נדה",   "והא",   "תניא",   "איתמר",   "אביי",  "רבא",   "פליגי"};
  std::uint64_t state = 88172645463325252ull;
  // Three shift-and-xor steps on the shared state, so every text() call advances one sequence:
  // catalog draws come first, then body draws.
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  // Joins count words with single spaces; count 0 gives an empty string.
  auto text = [&](std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
      if (i) out += ' ';
      out += words[next() % words.size()];
    }
    return out;
  };

  std::string json = R"({"format":"zarvelon-pack","version":2,"created":"2025-01-01T00:00:00Z",)"
                     R"("cursor":"2025-01-01 00:00:00","ids":[)";
  for (std::size_t id = 1; id <= articles; ++id) json += (id > 1 ? "," : "") + std::to_string(id);
  json += R"(],"catalog":[)";
  for (std::size_t id = 1; id <= articles; ++id) {
    const std::string title = text(6), summary = text(30), n = std::to_string(id);
    json += id > 1 ? "," : "";
    // Institution uses only the first 40 words, e.g. id 41 takes words[1]; daf_sort wraps at 120,
    // so id 120 gives 0.
    json += R"({"id":)" + n + R"(,"title":")" + title + R"(","type":"zarvela","author":")" + text(2) +
            R"(","institution":"ישיבת )" + words[id % 40] +
            R"(","main_source":"ברכות ב.","main_ref":"Berakhot 2a",)"
            R"("masechta":"berakhot","daf_sort":)" +
            std::to_string(id % 120) + R"(,"topics":[")" + text(1) + R"(","שבת"],"summary":")" + summary +
            R"(","version":1,"responds_to":null,"date_hebrew":"א' ניסן",)"
            R"("published_at":"2024-01-01","updated_at":"2025-01-01 00:00:00","views":)" +
            n + R"(,"size":12000,"index":{"title":")" + title + R"(","body":")" + summary + R"("}})";
  }
  json += R"(],"bodies":[)";
  for (std::size_t id = 1; id <= articles; ++id) {
    // The same drawn body fills body_html (wrapped in a paragraph), body_text and index_body.
    const std::string body = text(body_words), n = std::to_string(id);
    json += id > 1 ? "," : "";
    json += R"({"id":)" + n + R"(,"updated_at":"2025-01-01 00:00:00","body_html":"<p>)" + body +
            R"(</p>","body_text":")" + body + R"(","refs":[)";
    // Three refs per body, Berakhot 2a to 4a; only the first has is_main 1.
    for (int r = 0; r < 3; ++r)
      json += (r ? "," : "") + std::string(R"({"ref":"Berakhot )") + std::to_string(2 + r) + R"(a","source_text":")" +
              text(12) + R"(","is_main":)" + (r == 0 ? "1" : "0") + "}";
    json += R"(],"index_body":")" + body + R"("})";
  }
  json +=
      R"(],"meta":{"topics":["שבת","ברכות","תפילה"],"abbreviations":[{"abbr":"ר'","expansion":"רבי","kind":"abbr"}]}})";
  return json;
}

}  // namespace zarvelon::bench
