#include "outbox/multipart.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "sync/json_value.hpp"

namespace zarvelon::outbox {
namespace {

constexpr std::string_view boundary_prefix = "zarvelon";
constexpr std::string_view crlf = "\r\n";
constexpr std::string_view disposition = "Content-Disposition: form-data; name=\"";
constexpr std::string_view file_field_name = "file";

constexpr std::size_t max_boundary_digits = 16;  // a 64-bit count in hexadecimal

bool is_boundary_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// A run of boundary digits as its value, with its length: the first 16 digits, as a boundary
// has no more.
struct DigitRun {
  std::uint64_t value = 0;
  std::size_t length = 0;
};

// The digit runs that follow "zarvelon" in the content. The boundary "zarvelon" + h occurs in a
// piece exactly where "zarvelon" is followed by a run that begins with h, so one scan of the
// content answers for every candidate.
class Collisions {
 public:
  void scan(std::string_view text) {
    auto at = text.begin();
    while (true) {
      at = std::search(at, text.end(), searcher_);
      if (at == text.end()) return;
      at += static_cast<std::ptrdiff_t>(boundary_prefix.size());
      DigitRun run;
      for (auto digit = at; digit != text.end() && run.length < max_boundary_digits && is_boundary_digit(*digit);
           ++digit, ++run.length) {
        run.value = run.value << 4 | static_cast<std::uint64_t>(*digit <= '9' ? *digit - '0' : *digit - 'a' + 10);
      }
      if (run.length > 0) runs_.push_back(run);
    }
  }

  // The first count from `start` on whose boundary occurs nowhere in the content. Each run rules
  // out at most one count of each length, so the walk ends after at most 16 steps per run.
  std::uint64_t first_free(std::uint64_t start) const {
    std::uint64_t count = start;
    while (true) {
      const std::size_t length = digit_count(count);
      // The runs' first `length` digits: the counts of that length that they rule out.
      std::vector<std::uint64_t> taken;
      for (const DigitRun& run : runs_)
        if (run.length >= length) taken.push_back(run.value >> (4 * (run.length - length)));
      std::sort(taken.begin(), taken.end());
      auto next = std::lower_bound(taken.begin(), taken.end(), count);
      while (next != taken.end() && *next == count) {
        ++count;
        while (next != taken.end() && *next < count) ++next;
      }
      if (digit_count(count) == length) return count;  // else the count has grown a digit: look again
    }
  }

 private:
  static std::size_t digit_count(std::uint64_t count) {
    std::size_t digits = 1;
    while (count >>= 4) ++digits;
    return digits;
  }
  const std::boyer_moore_horspool_searcher<std::string_view::const_iterator> searcher_{boundary_prefix.begin(),
                                                                                       boundary_prefix.end()};
  std::vector<DigitRun> runs_;
};

std::string boundary_of(std::uint64_t count) {
  static constexpr char hex[] = "0123456789abcdef";
  char digits[max_boundary_digits];
  std::size_t first = sizeof digits;
  do {
    digits[--first] = hex[count & 0xF];
    count >>= 4;
  } while (count != 0);
  return std::string(boundary_prefix) + std::string(digits + first, digits + sizeof digits);
}

// A clock before 1970 has no time to write: it counts as the epoch itself.
std::uint64_t boundary_count(std::chrono::nanoseconds since_epoch) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(since_epoch.count(), 0));
}

}  // namespace

std::string make_boundary(std::chrono::nanoseconds since_epoch) { return boundary_of(boundary_count(since_epoch)); }

std::string choose_boundary(std::chrono::nanoseconds since_epoch, const nlohmann::json& fields,
                            std::span<const Attachment> attachments) {
  Collisions collisions;
  if (fields.is_object()) {
    for (const auto& [key, value] : fields.items()) {
      if (value.is_null()) continue;  // not written, so it cannot collide
      collisions.scan(key);
      collisions.scan(field_text(value));
    }
  }
  for (const Attachment& file : attachments) {
    collisions.scan(quoted_file_name(file.name));
    collisions.scan(file.type);
    collisions.scan(file.data);
  }
  return boundary_of(collisions.first_free(boundary_count(since_epoch)));
}

std::string field_text(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  return sync::compact_json(value);
}

std::string quoted_file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    switch (c) {
      case '\r':
        out += "%0D";
        break;
      case '\n':
        out += "%0A";
        break;
      case '"':
        out += "%22";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string multipart_body(std::string_view boundary, const nlohmann::json& fields,
                           std::span<const Attachment> attachments) {
  std::size_t size = boundary.size() + 8;
  for (const Attachment& file : attachments) size += file.data.size() + file.name.size() + boundary.size() + 128;
  std::string body;
  body.reserve(size);
  const auto open_part = [&](std::string_view name) {
    body.append("--").append(boundary).append(crlf).append(disposition).append(name).append("\"");
  };
  if (fields.is_object()) {
    for (const auto& [key, value] : fields.items()) {
      if (value.is_null()) continue;
      open_part(key);
      body.append(crlf).append(crlf).append(field_text(value)).append(crlf);
    }
  }
  for (const Attachment& file : attachments) {
    open_part(file_field_name);
    body.append("; filename=\"").append(quoted_file_name(file.name)).append("\"").append(crlf);
    body.append("Content-Type: ").append(file.type).append(crlf).append(crlf);
    body.append(file.data).append(crlf);
  }
  body.append("--").append(boundary).append("--").append(crlf);
  return body;
}

}  // namespace zarvelon::outbox
