/*
 * Builds large pack documents for tests, with one catalog row, one body row and one id per
 * article, plus a pack that only lists ids. It also measures file and folder sizes. The body text
 * comes from a generator seeded by the article id, so the same id always gives the same words.
 */
#include "support/bulky_pack.hpp"

#include <array>
#include <string>
#include <system_error>

#include "support/pack_writer.hpp"

namespace zarvelon::testing {
namespace {

constexpr std::array<std::string_view, 22> letters = {"א", "ב", "ג", "ד", "ה", "ו", "ז", "ח", "ט", "י", "כ",
                                                      "ל", "מ", "נ", "ס", "ע", "פ", "צ", "ק", "ר", "ש", "ת"};

// Words of three to six letters, different for every article, so that the index holds many terms.
std::string words_of(std::int64_t id, std::size_t bytes) {
  std::string text;
  // The state is seeded from the id and then advanced with a 64-bit linear congruential step. Word
  // lengths come from the top bits and letters from lower 5-bit slices.
  std::uint64_t state = static_cast<std::uint64_t>(id) * 0x9E3779B97F4A7C15ULL + 1;
  // Sizes are in UTF-8 bytes and each letter takes two, so the text can run past `bytes` by up to
  // one word. With `bytes` 0 the text is empty.
  while (text.size() < bytes) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // (state >> 60) % 4 is 0 to 3, giving 3 to 6 letters.
    const std::size_t length = 3 + (state >> 60) % 4;
    if (!text.empty()) text += ' ';
    for (std::size_t i = 0; i < length; ++i) text += letters[(state >> (8 + 5 * i)) % letters.size()];
  }
  return text;
}

}  // namespace

nlohmann::json bulky_pack_json(std::int64_t first_id, std::int64_t count, std::size_t body_bytes,
                               std::string_view created, std::string_view cursor) {
  nlohmann::json pack = pack_json(created, cursor);
  for (std::int64_t id = first_id; id < first_id + count; ++id) {
    pack["catalog"].push_back(catalog_row_json(id));
    nlohmann::json body = body_row_json(id);
    const std::string text = words_of(id, body_bytes);
    body["body_html"] = "<p>" + text + "</p>";
    body["body_text"] = text;
    // The same words go into the HTML, the plain text and the indexed body.
    body["index_body"] = text;
    pack["bodies"].push_back(std::move(body));
    pack["ids"].push_back(id);
  }
  return pack;
}

nlohmann::json prune_pack_json(const std::vector<std::int64_t>& ids, std::string_view created,
                               std::string_view cursor) {
  nlohmann::json pack = pack_json(created, cursor);
  // No catalog or body rows are added, only the ids.
  pack["ids"] = ids;
  return pack;
}

std::uintmax_t file_bytes(const std::filesystem::path& file) {
  std::error_code error;
  const std::uintmax_t bytes = std::filesystem::file_size(file, error);
  // A missing or unreadable file counts as 0 bytes.
  return error ? 0 : bytes;
}

std::uintmax_t folder_bytes(const std::filesystem::path& folder) {
  std::uintmax_t total = 0;
  std::error_code error;
  // Only regular files directly in the folder are counted; subfolders are not entered.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    if (entry.is_regular_file(error)) total += file_bytes(entry.path());
  return total;
}

}  // namespace zarvelon::testing
