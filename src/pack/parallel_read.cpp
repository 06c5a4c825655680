// A pack's text is almost all catalog rows and bodies. The text is cut at those elements by a
// scan that only follows the JSON structure (strings, brackets, commas); the records reader
// then reads each element, and the rest of the pack, as it always does. The scan gives up on
// anything it does not expect, and every failure is read again whole by read_pack, so the
// texts and positions of failures stay the reader's own.
#include "pack/parallel_read.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "pack/records_json.hpp"

namespace zarvelon::pack {
namespace {

// Below this the threads cost more than they save.
constexpr std::size_t parallel_floor = std::size_t{8} << 20;

struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The structure of the text, or nothing when it is not the simple shape this reads.
struct Layout {
  std::vector<Span> catalog;
  std::vector<Span> bodies;
  std::vector<Span> arrays;  // the contents between the brackets of those two arrays
};

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  std::optional<Layout> scan() {
    Layout layout;
    skip_blanks();
    if (!take('{')) return std::nullopt;
    skip_blanks();
    if (take('}')) return finish(layout);
    while (true) {
      skip_blanks();
      const std::optional<std::string_view> key = plain_key();
      if (!key) return std::nullopt;
      skip_blanks();
      if (!take(':')) return std::nullopt;
      skip_blanks();
      std::vector<Span>* elements = *key == "catalog" ? &layout.catalog : *key == "bodies" ? &layout.bodies : nullptr;
      if (elements && peek() == '[') {
        if (!elements->empty()) return std::nullopt;  // a repeated key is the reader's to report
        if (!array(*elements, layout.arrays)) return std::nullopt;
      } else if (!skip_value()) {
        return std::nullopt;
      }
      skip_blanks();
      if (take(',')) continue;
      if (take('}')) return finish(layout);
      return std::nullopt;
    }
  }

 private:
  std::optional<Layout> finish(Layout& layout) {
    skip_blanks();
    if (at_ != text_.size()) return std::nullopt;
    return std::move(layout);
  }

  char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  bool take(char c) {
    if (peek() != c) return false;
    ++at_;
    return true;
  }
  // JSON's four blanks, no others.
  void skip_blanks() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t'))
      ++at_;
  }

  // A key without escapes; one with them is left to the reader.
  std::optional<std::string_view> plain_key() {
    if (!take('"')) return std::nullopt;
    const std::size_t end = text_.find_first_of("\"\\", at_);
    if (end == std::string_view::npos || text_[end] != '"') return std::nullopt;
    const std::string_view key = text_.substr(at_, end - at_);
    at_ = end + 1;
    return key;
  }

  bool array(std::vector<Span>& elements, std::vector<Span>& arrays) {
    ++at_;  // '['
    const std::size_t contents = at_;
    skip_blanks();
    if (!take(']')) {
      while (true) {
        skip_blanks();
        const std::size_t begin = at_;
        if (!skip_value()) return false;
        elements.push_back({begin, at_});
        skip_blanks();
        if (take(',')) continue;
        if (take(']')) break;
        return false;
      }
    }
    arrays.push_back({contents, at_ - 1});
    return true;
  }

  bool skip_string() {
    ++at_;  // '"'
    while (true) {
      const std::size_t stop = text_.find_first_of("\"\\", at_);
      if (stop == std::string_view::npos) return false;
      at_ = stop + 1;
      if (text_[stop] == '"') return true;
      if (at_ >= text_.size()) return false;
      ++at_;  // the escaped character
    }
  }

  // One value: a string, a nested object or array followed to its closing bracket, or a
  // literal or number up to the next structural character. The reader checks its content.
  bool skip_value() {
    const char c = peek();
    if (c == '"') return skip_string();
    if (c == '{' || c == '[') {
      std::vector<char> closers;
      while (at_ < text_.size()) {
        const char d = text_[at_];
        if (d == '"') {
          if (!skip_string()) return false;
          continue;
        }
        ++at_;
        if (d == '{') closers.push_back('}');
        if (d == '[') closers.push_back(']');
        if (d == '}' || d == ']') {
          if (closers.empty() || closers.back() != d) return false;
          closers.pop_back();
          if (closers.empty()) return true;
        }
      }
      return false;
    }
    const std::size_t begin = at_;
    while (at_ < text_.size() && std::string_view(",]} \n\r\t").find(text_[at_]) == std::string_view::npos) ++at_;
    return at_ > begin;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// The text with the contents of the two arrays left out.
std::string skeleton(std::string_view text, std::vector<Span> arrays) {
  std::sort(arrays.begin(), arrays.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  std::string out;
  std::size_t from = 0;
  for (const Span& cut : arrays) {
    out.append(text.substr(from, cut.begin - from));
    from = cut.end;
  }
  out.append(text.substr(from));
  return out;
}

// Reads every element on `threads` threads, each taking a run of elements of about the same
// number of bytes. False when any element does not read.
template <typename Row>
bool read_elements(std::string_view text, const std::vector<Span>& spans, std::vector<Row>& rows, std::size_t threads) {
  rows.resize(spans.size());
  std::size_t total = 0;
  for (const Span& span : spans) total += span.end - span.begin;
  std::vector<std::size_t> starts{0};
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    bytes += spans[i].end - spans[i].begin;
    if (starts.size() < threads && bytes * threads >= total * starts.size()) starts.push_back(i + 1);
  }
  starts.push_back(spans.size());

  std::atomic<bool> failed = false;
  auto work = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to && !failed.load(std::memory_order_relaxed); ++i) {
      auto row = read_record<Row>(text.substr(spans[i].begin, spans[i].end - spans[i].begin));
      if (!row) {
        failed = true;
        return;
      }
      rows[i] = std::move(*row);
    }
  };
  {
    std::vector<std::jthread> workers;
    for (std::size_t t = 1; t + 1 < starts.size(); ++t) workers.emplace_back(work, starts[t], starts[t + 1]);
    work(starts[0], starts[1]);
  }
  return !failed;
}

}  // namespace

std::optional<Pack> read_pack_split(std::string_view text) {
  std::optional<Layout> layout = Scanner(text).scan();
  if (!layout) return std::nullopt;
  auto pack = read_pack(skeleton(text, layout->arrays));
  if (!pack) return std::nullopt;
  const std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
  if (!read_elements(text, layout->catalog, pack->catalog, threads)) return std::nullopt;
  if (!read_elements(text, layout->bodies, pack->bodies, threads)) return std::nullopt;
  return std::move(*pack);
}

std::expected<Pack, std::string> read_pack_parallel(std::string_view text) {
  if (text.size() >= parallel_floor) {
    if (std::optional<Pack> pack = read_pack_split(text)) return std::move(*pack);
  }
  return read_pack(text);
}

}  // namespace zarvelon::pack
