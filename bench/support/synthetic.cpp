/*
 * Generates a deterministic synthetic archive and writes it as records and as JSON. The
 * constructor builds the vocabulary once: common words plus pseudo-words from root templates,
 * deduplicated by normal form, with Zipf-Mandelbrot cumulative weights that Prose draws from. Each
 * article comes from its own Rng, seeded by mixing the archive seed with the article index, so any
 * article can be rebuilt alone and in any order. The body uses a second seed stream, so body
 * content does not depend on how many draws the catalog fields took. pack, catalog and bodies
 * assemble records from article, and the to_json overloads and write_pack_json serialize them
 * through the JsonObject and append_list helpers. write_pack_json does this one article at a time.
 */
#include "synthetic.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <set>
#include <utility>

#include "pack/json_text.hpp"

namespace zarvelon::bench {
namespace {

// splitmix64: small, fast and the same on every platform and standard library.
class Rng {
 public:
  // The whole state is one 64-bit counter, so equal seeds always give equal sequences.
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform only up to modulo bias; n must be non-zero.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  // Inclusive on both ends: between(2, 6) yields 2, 3, 4, 5 or 6.
  std::size_t between(std::size_t low, std::size_t high) { return low + below(high - low + 1); }
  // Keeps the top 53 bits and scales them by 2^-53, giving a double in [0, 1) that never reaches
  // 1.
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  bool chance(double p) { return unit() < p; }
  template <class T, std::size_t N>
  const T& pick(const std::array<T, N>& items) {
    return items[below(N)];
  }

 private:
  std::uint64_t state_;
};

// Folds two values into one seed with a single generator step. Article index plus one and the seed
// give a separate stream for each article.
std::uint64_t mix(std::uint64_t a, std::uint64_t b) { return Rng(a * 0x2545F4914F6CDD1Dull ^ b).next(); }

struct Masechta {
  std::string_view slug;
  std::string_view he;
  std::string_view en;
  // The highest daf number; the tractate's pages run from daf 2 to this value.
  int last_daf;
  std::string_view alias;  // written with an ASCII double quote where it is an abbreviation
};

constexpr std::array<Masechta, 38> masechtot = {{
    {"berakhot", "ברכות", "Berakhot", 64, ""},
    {"shabbat", "שבת", "Shabbat", 157, ""},
    {"eruvin", "עירובין", "Eruvin", 105, "ערובין"},
    {"pesachim", "פסחים", "Pesachim", 121, ""},
    {"shekalim", "שקלים", "Shekalim", 22, ""},
    {"yoma", "יומא", "Yoma", 88, ""},
    {"sukkah", "סוכה", "Sukkah", 56, ""},
    {"beitzah", "ביצה", "Beitzah", 40, ""},
    {"rosh-hashanah", "ראש השנה", "Rosh Hashanah", 35, "ר\"ה"},
    {"taanit", "תענית", "Taanit", 31, ""},
    {"megillah", "מגילה", "Megillah", 32, ""},
    {"moed-katan", "מועד קטן", "Moed Katan", 29, "מו\"ק"},
    {"chagigah", "חגיגה", "Chagigah", 27, ""},
    {"yevamot", "יבמות", "Yevamot", 122, ""},
    {"ketubot", "כתובות", "Ketubot", 112, ""},
    {"nedarim", "נדרים", "Nedarim", 91, ""},
    {"nazir", "נזיר", "Nazir", 66, ""},
    {"sotah", "סוטה", "Sotah", 49, ""},
    {"gittin", "גיטין", "Gittin", 90, ""},
    {"kiddushin", "קידושין", "Kiddushin", 82, "קדושין"},
    {"bava-kamma", "בבא קמא", "Bava Kamma", 119, "ב\"ק"},
    {"bava-metzia", "בבא מציעא", "Bava Metzia", 119, "ב\"מ"},
    {"bava-batra", "בבא בתרא", "Bava Batra", 176, "ב\"ב"},
    {"sanhedrin", "סנהדרין", "Sanhedrin", 113, ""},
    {"makkot", "מכות", "Makkot", 24, ""},
    {"shevuot", "שבועות", "Shevuot", 49, ""},
    {"avodah-zarah", "עבודה זרה", "Avodah Zarah", 76, "ע\"ז"},
    {"horayot", "הוריות", "Horayot", 14, ""},
    {"zevachim", "זבחים", "Zevachim", 120, ""},
    {"menachot", "מנחות", "Menachot", 110, ""},
    {"chullin", "חולין", "Chullin", 142, ""},
    {"bekhorot", "בכורות", "Bekhorot", 61, ""},
    {"arakhin", "ערכין", "Arakhin", 34, ""},
    {"temurah", "תמורה", "Temurah", 34, ""},
    {"keritot", "כריתות", "Keritot", 28, ""},
    {"meilah", "מעילה", "Meilah", 22, ""},
    {"tamid", "תמיד", "Tamid", 33, ""},
    {"niddah", "נדה", "Niddah", 73, "נידה"},
}};

constexpr std::array<std::string_view, 22> letters = {"א", "ב", "ג", "ד", "ה", "ו", "ז", "ח", "ט", "י", "כ",
                                                      "ל", "מ", "נ", "ס", "ע", "פ", "צ", "ק", "ר", "ש", "ת"};

// Frequent words of the articles' language, most frequent first, as written.
constexpr std::string_view common_text =
    "של את על לא הוא זה כי אם אבל או גם כל יש אין מה היא הם כמו אלא רק כאן שם עוד דין אמר אמרו תנן תניא "
    "גמרא משנה ברייתא רבא אביי רבי רב שמואל יוחנן הלכה טעם דבר דברים קושיא תירוץ שיטה סברא ראיה חזקה מיגו "
    "ספק ודאי רוב מיעוט איסור היתר חיוב פטור ממון קנין שבועה עדים עדות דיין בית כהן לוי ישראל אדם אשה איש "
    "בעל שטר כתובה גט קידושין נכסים שדה בית מקום זמן יום לילה שבת חג פסח סוכה מצוה מצות עבירה תורה "
    "דאורייתא דרבנן חכמים תנאים אמוראים ראשונים אחרונים פירוש פירש מבואר מוכח נראה צריך אפשר לומר ויש "
    "להקשות להבין לבאר ביאור הסבר מחלוקת פלוגתא שנחלקו סובר סוברים דעת דעה שיטתו לשיטתו כדברי כדעת "
    "לדעת הרמבם הראש הרשבא הריטבא הרן המאירי התוספות רשי מהרשא פני יהושע קצות החושן נתיבות ברכת שמואל "
    "קובץ שיעורים חידושי רבי חיים גדר יסוד עיקר כלל פרט חילוק הבדל דומה שונה שווה אחד שנים שלשה ראשון "
    "שני שלישי אחרון תחילה סוף קודם אחר לפני אחרי בשעת בזמן כאשר כיון מפני משום לכן לפיכך אולם אמנם "
    "ולכאורה לכאורה באמת ודאי בודאי נמצא נמצינו הרי הלא אלו אלה אותו אותה אותם לו לה להם בו בה בהם "
    "ממנו ממנה עמו עמה כן כך ככה מאד יותר פחות הרבה מעט גדול קטן רב מרובה קל חומר כסף שוה פרוטה מנה "
    "זוז סלע דינר בהמה שור חמור קרבן מקדש כהנים טומאה טהרה כלי כלים אוכל משקה פרי לחם יין מים אש "
    "ארץ עיר שמים עולם נפש גוף לב ידיעה כוונה מעשה מחשבה דיבור ממש כח בכח בפועל גורם מזיק ניזק תשלומין";

constexpr std::array<std::string_view, 24> root_templates = {
    "123",    "1ו23",   "12ו3",  "1י23", "מ123",  "מ12ו3",  "ה12י3", "נ123",  "ת12ו3", "12י3ה", "1ו23ת", "12ו3ים",
    "1ו23ים", "מ12ו3ת", "ה123ה", "1123", "מ1ו23", "12י3ות", "ת1ו23", "1ו2ו3", "12ו3ה", "א123",  "1י2ו3", "מ12י3"};

constexpr std::array<std::string_view, 14> prefixes = {"ו", "ו", "ו", "ה", "ה", "ב",  "ב",
                                                       "ל", "ל", "ש", "מ", "ד", "וה", "וב"};

// Abbreviations as the bodies write them (gershayim and geresh), with their expansions.
constexpr std::array<std::pair<std::string_view, std::string_view>, 18> abbreviations = {{
    {"רש״י", "רבנו שלמה יצחקי"},
    {"תוס׳", "תוספות"},
    {"ד״ה", "דיבור המתחיל"},
    {"וכו׳", "וכולי"},
    {"הנ״ל", "הנזכר לעיל"},
    {"א״כ", "אם כן"},
    {"ר״ת", "רבנו תם"},
    {"רמב״ם", "רבנו משה בן מימון"},
    {"שו״ע", "שולחן ערוך"},
    {"מ״מ", "מכל מקום"},
    {"ק״ו", "קל וחומר"},
    {"ב״ד", "בית דין"},
    {"ת״ח", "תלמיד חכם"},
    {"ע״ש", "עיין שם"},
    {"ז״ל", "זכרונו לברכה"},
    {"צ״ע", "צריך עיון"},
    {"נ״ל", "נראה לי"},
    {"ת״ק", "תנא קמא"},
}};

constexpr std::array<std::string_view, 24> first_names = {
    "אברהם",  "יצחק", "יעקב", "משה",   "אהרן", "דוד", "שלמה",  "יוסף",   "שמואל", "אליהו", "חיים",  "מרדכי",
    "בנימין", "נתן",  "מאיר", "ישראל", "אריה", "צבי", "יהודה", "אליעזר", "נחמן",  "שמעון", "ראובן", "עזריאל"};
constexpr std::array<std::string_view, 28> family_names = {
    "כהן",  "לוי",  "פרידמן",   "גולדברג", "שטרן",     "רוזנברג", "קליין", "וייס",    "הורוביץ", "שפירא",
    "אדלר", "ברגר", "גרינוולד", "זילברמן", "טננבוים",  "יפה",     "כץ",    "לנדאו",   "מרגליות", "נוסבוים",
    "סגל",  "פישר", "צוקרמן",   "קרליבך",  "רבינוביץ", "שוורץ",   "ששון",  "אבוחצירא"};
constexpr std::array<std::string_view, 3> institution_kinds = {"ישיבת", "כולל", "מכון"};
constexpr std::array<std::string_view, 20> institution_names = {
    "חברון",      "פוניבז׳",   "מיר",    "אור ישראל", "קול תורה",    "שער השמים",  "בית אל",
    "עטרת ישראל", "נחלת הלוי", "תפארת",  "אהבת תורה", "בית מתתיהו",  "ברכת אפרים", "גאון יעקב",
    "דרכי נועם",  "הדרום",     "ויזניץ", "זכרון משה", "חכמי לובלין", "טשעבין"};
constexpr std::array<std::string_view, 40> topic_names = {"חזקה",         "מיגו",
                                                          "ספק ספיקא",    "רוב וחזקה",
                                                          "קנינים",       "שליחות",
                                                          "אונס",         "ממון המוטל בספק",
                                                          "דיני שומרים",  "נזיקין",
                                                          "ירושה",        "שבועות",
                                                          "עדות",         "הודאת בעל דין",
                                                          "ברכות הנהנין", "קריאת שמע",
                                                          "תפילה",        "הלכות שבת",
                                                          "עירוב תחומין", "מלאכת מחשבת",
                                                          "יום טוב",      "חמץ ומצה",
                                                          "ארבעה מינים",  "מגילה",
                                                          "כתובה",        "גיטין",
                                                          "קידושין",      "יבום וחליצה",
                                                          "נדרים",        "טומאה וטהרה",
                                                          "קרבנות",       "כלאים",
                                                          "שמיטה",        "דרבנן ודאורייתא",
                                                          "לשון הרע",     "צדקה",
                                                          "כבוד אב ואם",  "תלמוד תורה",
                                                          "כיבוד חכמים",  "גרמא בנזיקין"};
constexpr std::array<std::string_view, 12> hebrew_months = {"תשרי", "חשון", "כסלו", "טבת",  "שבט", "אדר",
                                                            "ניסן", "אייר", "סיון", "תמוז", "אב",  "אלול"};
constexpr std::array<std::string_view, 6> hebrew_years = {"תשפ״א", "תשפ״ב", "תשפ״ג", "תשפ״ד", "תשפ״ה", "תשפ״ו"};
constexpr std::array<std::string_view, 6> later_sources = {"רמב״ם הלכות", "שולחן ערוך", "טור",
                                                           "שו״ת הרשב״א", "משנה ברורה", "קצות החושן"};
constexpr std::array<std::string_view, 8> source_sections = {"שבת",   "ממון",  "נזקי ממון", "גזילה ואבידה",
                                                             "אישות", "ברכות", "חושן משפט", "אורח חיים"};
constexpr std::array<std::string_view, 5> types = {"zarvela", "article", "shiur", "kovetz", "heara"};

constexpr std::string_view gershayim = "״";
constexpr std::string_view geresh = "׳";
constexpr std::string_view qamats = "\u05B8";
constexpr std::string_view hiriq = "\u05B4";
constexpr std::string_view maqaf = "\u05BE";
constexpr std::string_view pack_format = "zarvelon-pack";
constexpr std::int64_t pack_version = 2;
constexpr std::int64_t catalog_version = 2;
constexpr std::size_t pseudo_words = 60000;

// Hebrew letters of a number, by the table of letter values; 15 and 16 are written טו and טז.
std::string hebrew_number(int number, bool marks) {
  static constexpr std::array<std::pair<int, std::string_view>, 22> values = {{
      {400, "ת"}, {300, "ש"}, {200, "ר"}, {100, "ק"}, {90, "צ"}, {80, "פ"}, {70, "ע"}, {60, "ס"},
      {50, "נ"},  {40, "מ"},  {30, "ל"},  {20, "כ"},  {10, "י"}, {9, "ט"},  {8, "ח"},  {7, "ז"},
      {6, "ו"},   {5, "ה"},   {4, "ד"},   {3, "ג"},   {2, "ב"},  {1, "א"},
  }};
  std::vector<std::string_view> parts;
  int rest = number % 1000;
  for (const auto& [value, letter] : values) {
    while (rest >= value) {
      if (rest == 15 || rest == 16) {
        parts.push_back("ט");
        parts.push_back(rest == 15 ? "ו" : "ז");
        rest = 0;
        break;
      }
      parts.push_back(letter);
      rest -= value;
    }
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (marks && parts.size() > 1 && i + 1 == parts.size()) out += gershayim;
    out += parts[i];
  }
  if (marks && parts.size() == 1) out += geresh;
  return out;
}

// The written form of a word: its last letter in final form where Hebrew has one.
std::string with_final_letter(std::string word) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> finals = {
      {{"כ", "ך"}, {"מ", "ם"}, {"נ", "ן"}, {"פ", "ף"}, {"צ", "ץ"}}};
  for (const auto& [base, final] : finals) {
    if (word.size() > base.size() && word.ends_with(base)) {
      word.replace(word.size() - base.size(), base.size(), final);
      break;
    }
  }
  return word;
}

// Formats as YYYY-MM-DD HH:MM:SS, taken straight from the system-clock seconds with no time zone
// applied.
std::string date_text(std::chrono::sys_seconds when) {
  const auto day = std::chrono::floor<std::chrono::days>(when);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss time{when - day};
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02ld:%02ld:%02ld", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                static_cast<long>(time.seconds().count()));
  return text;
}

// Escapes only these four characters; everything else, the single quote included, is copied as it
// is.
void append_escaped_html(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
}

struct Reference {
  std::string display;  // Hebrew name, daf in letters, "." or ":" for the amud
  std::string ref;      // English name, daf in digits, "a" or "b"
  std::string_view slug;
  // Twice the daf, plus one for amud b; amud a and an open amud share the even value.
  std::int64_t daf_sort;
};

// Picks uniformly over all pages of all tractates, so a tractate's chance grows with its length.
// Example: a draw of 70 passes Berakhot's 63 pages, leaves 7 in Shabbat and gives daf 9; amud b
// then yields "Shabbat 9b" and daf_sort 19. The back tractate is only a fallback, since the draw
// is always below the total.
Reference talmud_reference(Rng& rng, bool may_leave_amud_open) {
  // Larger tractates have more articles.
  std::size_t pages = 0;
  for (const Masechta& m : masechtot) pages += static_cast<std::size_t>(m.last_daf - 1);
  std::size_t at = rng.below(pages);
  const Masechta* chosen = &masechtot.back();
  for (const Masechta& m : masechtot) {
    const auto count = static_cast<std::size_t>(m.last_daf - 1);
    if (at < count) {
      chosen = &m;
      break;
    }
    at -= count;
  }
  const int daf = 2 + static_cast<int>(at);
  // An open amud (0) is possible only when allowed, with 10% chance; otherwise a and b are equally
  // likely.
  const int amud = may_leave_amud_open && rng.chance(0.1) ? 0 : 1 + static_cast<int>(rng.below(2));
  Reference r;
  r.display = std::string(chosen->he) + " " + hebrew_number(daf, false) + (amud == 1 ? "." : amud == 2 ? ":" : "");
  r.ref = std::string(chosen->en) + " " + std::to_string(daf) + (amud == 1 ? "a" : amud == 2 ? "b" : "");
  r.slug = chosen->slug;
  r.daf_sort = daf * 2 + (amud == 2 ? 1 : 0);
  return r;
}

// Words, sentences and headings as written, drawn by the words' frequencies.
class Prose {
 public:
  Prose(Rng& rng, const std::vector<std::string>& display, const std::vector<double>& cumulative)
      : rng_(rng), display_(display), cumulative_(cumulative) {}

  // Inverts the cumulative weights with a binary search. A limit restricts the draw to the first
  // limit words, the most frequent ones, and must not exceed the vocabulary size. The min keeps
  // the index in range if rounding puts the draw at the last total.
  std::size_t word_index(std::size_t limit = 0) {
    const double total = limit ? cumulative_[limit - 1] : cumulative_.back();
    const auto found = std::upper_bound(cumulative_.begin(), cumulative_.end(), rng_.unit() * total);
    return std::min(static_cast<std::size_t>(found - cumulative_.begin()), display_.size() - 1);
  }

  // One word as displayed: sometimes with a prefix, rarely pointed or joined by a maqaf.
  std::string word(std::size_t limit = 0) {
    std::string out;
    if (rng_.chance(0.25)) out += rng_.pick(prefixes);
    const std::string& written = display_[word_index(limit)];
    if (rng_.chance(0.003) && written.size() >= 4) {
      out.append(written, 0, 2);
      out += qamats;
      out.append(written, 2, 2);
      out += hiriq;
      out.append(written, 4);
    } else {
      out += written;
    }
    if (rng_.chance(0.004)) {
      out += maqaf;
      out += display_[word_index(200)];
    }
    return out;
  }

  // Word count is drawn inclusively between the bounds. About 4% of words are abbreviations in
  // their gershayim form. The ending is a period 85% of the time, otherwise a colon 60% of the
  // time and a question mark for the rest.
  std::string sentence(std::size_t min_words, std::size_t max_words, bool cite) {
    std::string out;
    const std::size_t count = rng_.between(min_words, max_words);
    for (std::size_t i = 0; i < count; ++i) {
      if (i) out += rng_.chance(0.07) ? ", " : " ";
      out += rng_.chance(0.04) ? std::string(rng_.pick(abbreviations).first) : word();
    }
    if (cite && rng_.chance(0.08)) out += " (" + talmud_reference(rng_, false).display + ")";
    out += rng_.chance(0.85) ? "." : rng_.chance(0.6) ? ":" : "?";
    return out;
  }

  // Two to six words from the 3000 most frequent, so headings avoid rare pseudo-words.
  std::string heading() {
    std::string out;
    const std::size_t count = rng_.between(2, 6);
    for (std::size_t i = 0; i < count; ++i) {
      if (i) out += ' ';
      out += word(3000);
    }
    return out;
  }

 private:
  Rng& rng_;
  const std::vector<std::string>& display_;
  const std::vector<double>& cumulative_;
};

struct Body {
  std::string html;
  std::string text;
  std::string index;
};

// Grows paragraphs until the plain text reaches target_bytes, so the text overshoots by up to one
// paragraph and the HTML is larger still. The first heading of the body and of each section is
// always h2; h3 appears only inside a section. Footnotes appear inline in the HTML, stay out of
// body.text, and are added only to the search index.
Body make_body(Prose& prose, Rng& rng, std::int64_t id, std::size_t target_bytes) {
  Body body;
  std::string footnotes;
  int footnote = 0;
  std::size_t paragraphs_in_section = 0;
  while (body.text.size() < target_bytes) {
    // A new section starts at the very beginning, or with 25% chance once a section has more than
    // two paragraphs.
    if (paragraphs_in_section == 0 || (paragraphs_in_section > 2 && rng.chance(0.25))) {
      const bool sub = paragraphs_in_section != 0 && rng.chance(0.3);
      const std::string title = prose.heading();
      body.html += sub ? "<h3>" : "<h2>";
      append_escaped_html(body.html, title);
      body.html += sub ? "</h3>\n" : "</h2>\n";
      body.text += title + "\n\n";
      paragraphs_in_section = 0;
    }
    body.html += "<p>";
    const std::size_t sentences = rng.between(2, 6);
    for (std::size_t s = 0; s < sentences; ++s) {
      std::string sentence = prose.sentence(6, 22, true);
      if (s) {
        body.html += ' ';
        body.text += ' ';
      }
      if (rng.chance(0.03)) {
        body.html += "<b>";
        append_escaped_html(body.html, sentence);
        body.html += "</b>";
      } else {
        append_escaped_html(body.html, sentence);
      }
      body.text += sentence;
      if (rng.chance(0.06)) {
        const std::string note = prose.sentence(5, 25, true);
        // The article id is part of the anchor, so checkbox ids stay distinct even when bodies
        // from many articles share one page: article 7's second note is fn-7-2.
        const std::string anchor = "fn-" + std::to_string(id) + "-" + std::to_string(++footnote);
        body.html += "<span class=\"fn\"><input type=\"checkbox\" id=\"" + anchor + "\"><label for=\"" + anchor +
                     "\">" + std::to_string(footnote) + "</label><span class=\"fn-body\">";
        append_escaped_html(body.html, note);
        body.html += "</span></span>";
        footnotes += "\n" + note;
      }
    }
    body.html += "</p>\n";
    body.text += "\n\n";
    ++paragraphs_in_section;
  }
  while (body.text.ends_with('\n')) body.text.pop_back();
  body.index = normalize_hebrew(body.text + footnotes);
  return body;
}

// JSON writing, keys in the records' order.
class JsonObject {
 public:
  explicit JsonObject(std::string& out) : out_(out) { out_ += '{'; }
  ~JsonObject() { out_ += '}'; }
  JsonObject(const JsonObject&) = delete;
  JsonObject& operator=(const JsonObject&) = delete;

  // Writes the separating comma for every key but the first, then returns the output so the caller
  // appends the value right after the colon.
  std::string& key(std::string_view name) {
    if (!first_) out_ += ',';
    first_ = false;
    pack::append_json_string(out_, name);
    out_ += ':';
    return out_;
  }
  void text(std::string_view name, std::string_view value) { pack::append_json_string(key(name), value); }
  void text(std::string_view name, const std::string& value) { text(name, std::string_view(value)); }
  void text(std::string_view name, const std::optional<std::string>& value) {
    if (value)
      text(name, *value);
    else
      key(name) += "null";
  }
  void number(std::string_view name, std::int64_t value) { key(name) += std::to_string(value); }
  void number(std::string_view name, const std::optional<std::int64_t>& value) {
    key(name) += value ? std::to_string(*value) : "null";
  }

 private:
  std::string& out_;
  bool first_ = true;
};

// Writes items in order, separated by commas, through the given writer; an empty vector gives [].
template <class T, class Write>
void append_list(std::string& out, const std::vector<T>& items, Write write) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    write(out, items[i]);
  }
  out += ']';
}

void append_text(std::string& out, const std::string& text) { pack::append_json_string(out, text); }
void append_number(std::string& out, std::int64_t number) { out += std::to_string(number); }

// Every optional field is written, as null when absent, so each row has the same set of keys.
void append_catalog_row(std::string& out, const pack::CatalogRow& row) {
  JsonObject o(out);
  o.number("id", row.id);
  o.text("title", row.title);
  o.text("type", row.type);
  o.text("author", row.author);
  o.text("institution", row.institution);
  o.text("main_source", row.main_source);
  o.text("main_ref", row.main_ref);
  o.text("masechta", row.masechta);
  o.number("daf_sort", row.daf_sort);
  append_list(o.key("topics"), row.topics, append_text);
  o.text("summary", row.summary);
  o.number("version", row.version);
  o.number("responds_to", row.responds_to);
  o.text("date_hebrew", row.date_hebrew);
  o.text("published_at", row.published_at);
  o.text("updated_at", row.updated_at);
  o.number("views", row.views);
  o.number("size", row.size);
  JsonObject index(o.key("index"));
  index.text("title", row.index.title);
  index.text("body", row.index.body);
}

void append_body_row(std::string& out, const pack::BodyRow& row) {
  JsonObject o(out);
  o.number("id", row.id);
  o.text("updated_at", row.updated_at);
  o.text("body_html", row.body_html);
  o.text("body_text", row.body_text);
  append_list(o.key("refs"), row.refs, [](std::string& to, const pack::Ref& ref) {
    JsonObject r(to);
    r.text("ref", ref.ref);
    r.text("source_text", ref.source_text);
    r.number("is_main", ref.is_main);
  });
  o.text("index_body", row.index_body);
}

void append_meta(std::string& out, const pack::Meta& meta) {
  JsonObject o(out);
  append_list(o.key("topics"), meta.topics, append_text);
  append_list(o.key("abbreviations"), meta.abbreviations, [](std::string& to, const pack::Abbreviation& a) {
    JsonObject r(to);
    r.text("abbr", a.abbr);
    r.text("expansion", a.expansion);
    r.text("kind", a.kind);
  });
}

// Leaves the object open; each caller appends the remaining keys and the closing brace.
void append_pack_head(std::string& out, const std::string& created, const std::string& cursor) {
  out += "{\"format\":";
  pack::append_json_string(out, pack_format);
  out += ",\"version\":" + std::to_string(pack_version) + ",\"created\":";
  pack::append_json_string(out, created);
  out += ",\"cursor\":";
  pack::append_json_string(out, cursor);
}

}  // namespace

// Decodes only one-, two- and three-byte UTF-8; a four-byte character keeps its lead byte as code,
// matches no case and is copied unchanged. Points and quote marks, including geresh and gershayim,
// are dropped; maqaf, paseq and sof pasuq become spaces; finals become base letters; ASCII
// capitals become lowercase. Example: רש״י becomes רשי, and ך (D7 9A) becomes כ (D7 9B).
std::string normalize_hebrew(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const std::string_view character = text.substr(at, length);
    at += length;
    char32_t code = lead;
    if (length == 2) code = ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(character[1]) & 0x3Fu);
    if (length == 3)
      code = ((lead & 0x0Fu) << 12) | ((static_cast<unsigned char>(character[1]) & 0x3Fu) << 6) |
             (static_cast<unsigned char>(character[2]) & 0x3Fu);
    const bool point = (code >= 0x0591 && code <= 0x05BD) || code == 0x05BF || code == 0x05C1 || code == 0x05C2 ||
                       code == 0x05C4 || code == 0x05C5 || code == 0x05C7;
    const bool quote = code == U'"' || code == U'\'' || code == U'`' || code == 0x05F3 || code == 0x05F4 ||
                       code == 0x2018 || code == 0x2019 || code == 0x201C || code == 0x201D || code == 0x201E ||
                       code == 0x00B4;
    if (point || quote) continue;
    if (code == 0x05BE || code == 0x05C0 || code == 0x05C3) {
      out += ' ';
    } else if (code == 0x05DA || code == 0x05DD || code == 0x05DF || code == 0x05E3 || code == 0x05E5) {
      // A final letter sits one code point below its base letter.
      out += static_cast<char>(0xD7);
      out += static_cast<char>(static_cast<unsigned char>(character[1]) + 1);
    } else if (code >= U'A' && code <= U'Z') {
      out += static_cast<char>(code - U'A' + U'a');
    } else {
      out += character;
    }
  }
  return out;
}

SyntheticArchive::SyntheticArchive(SyntheticOptions options) : options_(std::move(options)) {
  std::set<std::string> seen;
  auto add = [&](std::string normal) {
    // Words are deduplicated by normal form. A display form is the normal form with a final
    // letter, so both vectors share one index.
    if (normal.empty() || !seen.insert(normal).second) return;
    display_words_.push_back(with_final_letter(normal));
    normal_words_.push_back(std::move(normal));
  };
  // find returns npos for the last word, and min turns that into the text's end; start then passes
  // the size and the loop stops.
  for (std::size_t start = 0; start < common_text.size();) {
    const std::size_t end = std::min(common_text.find(' ', start), common_text.size());
    add(normalize_hebrew(common_text.substr(start, end - start)));
    start = end + 1;
  }
  Rng rng(mix(options_.seed, 0xC0FFEE));
  // The 60000 limit counts the common words too, so pseudo-words only fill the rest. Template
  // digits 1 to 3 are replaced by random letters, and candidates that repeat an existing normal
  // form are skipped.
  while (normal_words_.size() < pseudo_words) {
    std::string word;
    for (const char c : rng.pick(root_templates)) {
      if (c >= '1' && c <= '3')
        word += rng.pick(letters);
      else
        word += c;
    }
    add(normalize_hebrew(word));
  }
  // Zipf-Mandelbrot weights: a few words make up much of the text, most words are rare.
  cumulative_weights_.reserve(normal_words_.size());
  double total = 0;
  for (std::size_t rank = 0; rank < normal_words_.size(); ++rank) {
    // The weight of rank r is 1/(r + 3.7): about 0.27 for the first word and 0.21 for the second,
    // falling slowly after that.
    total += 1.0 / (static_cast<double>(rank) + 3.7);
    cumulative_weights_.push_back(total);
  }
}

std::vector<std::int64_t> SyntheticArchive::ids() const {
  std::vector<std::int64_t> out(size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = id(i);
  return out;
}

SyntheticArticle SyntheticArchive::article(std::size_t index) const {
  // Seeding from the index makes each article independent of the others, so pack, catalog, bodies
  // and write_pack_json all see identical articles.
  Rng rng(mix(options_.seed, index + 1));
  Prose prose(rng, display_words_, cumulative_weights_);
  SyntheticArticle a;
  pack::CatalogRow& row = a.catalog;
  row.id = id(index);
  row.title = prose.heading();
  if (rng.chance(0.2)) row.title += " ב" + std::string(rng.pick(masechtot).he);
  // The thresholds give 78% zarvela, 8% article, 6% shiur, 3% kovetz and 5% heara.
  const double kind = rng.unit();
  row.type = kind < 0.78   ? types[0]
             : kind < 0.86 ? types[1]
             : kind < 0.92 ? types[2]
             : kind < 0.95 ? types[3]
                           : types[4];
  if (!rng.chance(0.08))
    row.author = "הרב " + std::string(rng.pick(first_names)) + " " + std::string(rng.pick(family_names));
  if (rng.chance(0.75))
    row.institution = std::string(rng.pick(institution_kinds)) + " " + std::string(rng.pick(institution_names));
  std::optional<Reference> main;
  if (rng.chance(0.9)) {
    main = talmud_reference(rng, true);
    row.main_source = main->display;
    row.main_ref = main->ref;
    row.masechta = std::string(main->slug);
    row.daf_sort = main->daf_sort;
  }
  // Up to four draws, deduplicated, so an article can end up with fewer topics than draws.
  const std::size_t topic_count = rng.below(5);
  for (std::size_t i = 0; i < topic_count; ++i) {
    std::string topic(rng.pick(topic_names));
    if (std::find(row.topics.begin(), row.topics.end(), topic) == row.topics.end()) row.topics.push_back(topic);
  }
  if (rng.chance(0.8))
    row.summary = prose.sentence(8, 30, false) + (rng.chance(0.5) ? " " + prose.sentence(8, 20, false) : "");
  // 80% version 1; of the rest, 75% version 2 and 25% version 3, which is 15% and 5% overall.
  row.version = rng.chance(0.8) ? 1 : rng.chance(0.75) ? 2 : 3;
  // Points back to one of the at most 2000 preceding articles: for index 5 the draw is 0 to 4,
  // giving the ids of indexes 4 down to 0. The first article never responds.
  if (index > 0 && rng.chance(0.12)) row.responds_to = id(index - 1 - rng.below(std::min<std::size_t>(index, 2000)));

  // Published over four and a half years, in id order, at any time of day.
  using namespace std::chrono;
  const sys_seconds first = sys_days{year{2021} / January / 1};
  // Spreads publication days linearly by index over 1640 days. With 20000 articles, index 10000
  // lands on day 820. max guards against dividing by zero.
  const auto spread = static_cast<std::int64_t>(index * 1640 / std::max<std::size_t>(size(), 1));
  const sys_seconds published = first + days{spread} + seconds{static_cast<std::int64_t>(rng.below(86400))};
  // 30% of articles get an update between 1 and 720 hours after publication.
  const sys_seconds updated = rng.chance(0.7) ? published : published + hours{rng.between(1, 24 * 30)};
  row.published_at = date_text(published);
  row.updated_at = date_text(updated);
  const year_month_day date{floor<days>(published)};
  // Pairs a random day 1 to 30 with the month name at the Gregorian month's position and the year
  // name at the Gregorian year minus 2021, capped at the last entry.
  row.date_hebrew = hebrew_number(static_cast<int>(rng.between(1, 30)), true) + " ב" +
                    std::string(hebrew_months[static_cast<unsigned>(date.month()) - 1]) + " " +
                    std::string(hebrew_years[std::min<std::size_t>(static_cast<std::size_t>(static_cast<int>(date.year()) - 2021), 5)]);
  // 5% get no views; the rest get exp(u·8), from 1 up to just under e^8, about 2981.
  row.views = rng.chance(0.05) ? 0 : static_cast<std::int64_t>(std::exp(rng.unit() * 8.0));

  // A separate stream, so body text depends only on seed and index and not on how many draws the
  // catalog fields used.
  Rng body_rng(mix(options_.seed ^ 0xB0D1E5, index + 1));
  Prose body_prose(body_rng, display_words_, cumulative_weights_);
  const std::size_t target = body_rng.between(options_.min_body_bytes, options_.max_body_bytes);
  Body body = make_body(body_prose, body_rng, row.id, target);
  // size counts HTML bytes, not plain text.
  row.size = static_cast<std::int64_t>(body.html.size());

  std::string meta_text;
  // The index body holds author, institution, main source, topics and summary, each followed by a
  // newline except the summary.
  for (const std::optional<std::string>* part : {&row.author, &row.institution, &row.main_source}) {
    if (*part) meta_text += **part + "\n";
  }
  for (const std::string& topic : row.topics) meta_text += topic + "\n";
  if (row.summary) meta_text += *row.summary;
  row.index.title = normalize_hebrew(row.title);
  row.index.body = normalize_hebrew(meta_text);

  pack::BodyRow& b = a.body;
  b.id = row.id;
  b.updated_at = row.updated_at;
  b.body_html = std::move(body.html);
  b.body_text = std::move(body.text);
  b.index_body = std::move(body.index);
  // The main reference, when present, comes first and is the only one marked is_main.
  if (main) b.refs.push_back({main->ref, main->display, 1});
  const std::size_t other_refs = body_rng.below(6);
  for (std::size_t i = 0; i < other_refs; ++i) {
    if (body_rng.chance(0.7)) {
      Reference r = talmud_reference(body_rng, true);
      b.refs.push_back({r.ref, r.display, 0});
    } else {
      // Later sources have no canonical ref, only display text, such as a work, a section and a
      // marked number.
      b.refs.push_back({std::nullopt,
                        std::string(body_rng.pick(later_sources)) + " " + std::string(body_rng.pick(source_sections)) +
                            " " + hebrew_number(static_cast<int>(body_rng.between(1, 200)), true),
                        0});
    }
  }
  return a;
}

// Metadata does not depend on the seed. Abbreviations list tractate aliases first, with kind
// masechet, then the general table with kind abbr.
pack::Meta SyntheticArchive::meta() const {
  pack::Meta meta;
  for (std::string_view topic : topic_names) meta.topics.emplace_back(topic);
  for (const Masechta& m : masechtot) {
    if (!m.alias.empty()) meta.abbreviations.push_back({std::string(m.alias), std::string(m.he), "masechet"});
  }
  for (const auto& [abbr, expansion] : abbreviations) {
    std::string written(abbr);
    // The table writes abbreviations with an ASCII double quote, as the site does.
    for (std::string_view mark : {gershayim, geresh}) {
      // Replaces each occurrence, searching again from the start after every replacement.
      for (std::size_t at = written.find(mark); at != std::string::npos; at = written.find(mark))
        written.replace(at, mark.size(), mark == gershayim ? "\"" : "'");
    }
    meta.abbreviations.push_back({written, std::string(expansion), "abbr"});
  }
  return meta;
}

// Builds every article in memory at once, unlike write_pack_json.
pack::Pack SyntheticArchive::pack() const {
  pack::Pack p;
  p.format = pack_format;
  p.version = pack_version;
  p.created = options_.created;
  p.cursor = options_.cursor;
  p.ids = ids();
  p.catalog.reserve(size());
  p.bodies.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) {
    SyntheticArticle a = article(i);
    p.catalog.push_back(std::move(a.catalog));
    p.bodies.push_back(std::move(a.body));
  }
  p.meta = meta();
  return p;
}

pack::Catalog SyntheticArchive::catalog() const {
  pack::Catalog c;
  c.version = catalog_version;
  c.cursor = options_.cursor;
  c.ids = ids();
  c.rows.reserve(size());
  // Each row generates its whole article, body included, and keeps only the catalog part.
  for (std::size_t i = 0; i < size(); ++i) c.rows.push_back(article(i).catalog);
  return c;
}

// Keeps the order of wanted, repeats duplicates, and silently skips ids outside the archive. The
// body is found by index each - first_id.
pack::Bodies SyntheticArchive::bodies(std::span<const std::int64_t> wanted) const {
  pack::Bodies b;
  for (const std::int64_t each : wanted) {
    if (each < options_.first_id || each >= id(size())) continue;
    b.rows.push_back(article(static_cast<std::size_t>(each - options_.first_id)).body);
  }
  return b;
}

// Key order is format, version, created, cursor, ids, catalog, bodies and meta, the same order
// write_pack_json streams.
std::string to_json(const pack::Pack& p) {
  std::string out;
  append_pack_head(out, p.created, p.cursor);
  append_list(out += ",\"ids\":", p.ids, append_number);
  append_list(out += ",\"catalog\":", p.catalog, append_catalog_row);
  append_list(out += ",\"bodies\":", p.bodies, append_body_row);
  append_meta(out += ",\"meta\":", p.meta);
  return out += '}';
}

std::string to_json(const pack::Catalog& c) {
  std::string out;
  {
    // The scope closes the object through JsonObject's destructor before out is returned.
    JsonObject o(out);
    o.number("version", c.version);
    o.text("cursor", c.cursor);
    append_list(o.key("rows"), c.rows, append_catalog_row);
    append_list(o.key("ids"), c.ids, append_number);
  }
  return out;
}

std::string to_json(const pack::Bodies& b) {
  std::string out;
  {
    JsonObject o(out);
    append_list(o.key("rows"), b.rows, append_body_row);
  }
  return out;
}

std::string to_json(const pack::Meta& meta) {
  std::string out;
  append_meta(out, meta);
  return out;
}

// Holds one article's JSON at a time, but generates every article twice: once for the catalog list
// and once for the bodies list.
void write_pack_json(std::ostream& out, const SyntheticArchive& archive) {
  std::string chunk;
  append_pack_head(chunk, archive.options().created, archive.options().cursor);
  append_list(chunk += ",\"ids\":", archive.ids(), append_number);
  out << chunk;
  for (const bool bodies : {false, true}) {
    out << (bodies ? ",\"bodies\":[" : ",\"catalog\":[");
    for (std::size_t i = 0; i < archive.size(); ++i) {
      chunk.clear();
      if (i) chunk += ',';
      const SyntheticArticle a = archive.article(i);
      if (bodies)
        append_body_row(chunk, a.body);
      else
        append_catalog_row(chunk, a.catalog);
      out << chunk;
    }
    out << ']';
  }
  chunk.clear();
  append_meta(chunk += ",\"meta\":", archive.meta());
  out << chunk << '}';
}

}  // namespace zarvelon::bench
