#include "outbox/multipart.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>

#include "sync/json_value.hpp"

namespace zarvelon::outbox {
namespace {

constexpr std::string_view boundary_prefix = "zarvelon";
constexpr std::string_view crlf = "\r\n";
constexpr std::string_view disposition = "Content-Disposition: form-data; name=\"";
constexpr std::string_view file_field_name = "file";

bool contains(std::string_view haystack, std::string_view needle) {
  if (haystack.size() < needle.size()) return false;
  const std::boyer_moore_horspool_searcher searcher(needle.begin(), needle.end());
  return std::search(haystack.begin(), haystack.end(), searcher) != haystack.end();
}

bool occurs_in_content(std::string_view boundary, const nlohmann::json& fields,
                       std::span<const Attachment> attachments) {
  for (const auto& [key, value] : fields.items()) {
    if (value.is_null()) continue;
    if (contains(key, boundary) || contains(field_text(value), boundary)) return true;
  }
  return std::any_of(attachments.begin(), attachments.end(), [&](const Attachment& file) {
    return contains(quoted_file_name(file.name), boundary) || contains(file.type, boundary) ||
           contains(file.data, boundary);
  });
}

}  // namespace

std::string make_boundary(std::chrono::nanoseconds since_epoch) {
  // A clock before 1970 has no time to write; it counts as the epoch.
  const auto count = static_cast<std::uint64_t>(std::max<std::int64_t>(since_epoch.count(), 0));
  static constexpr char hex[] = "0123456789abcdef";
  char digits[16];
  std::size_t first = sizeof digits;
  std::uint64_t rest = count;
  do {
    digits[--first] = hex[rest & 0xF];
    rest >>= 4;
  } while (rest != 0);
  return std::string(boundary_prefix) + std::string(digits + first, digits + sizeof digits);
}

std::string choose_boundary(std::chrono::nanoseconds since_epoch, const nlohmann::json& fields,
                            std::span<const Attachment> attachments) {
  std::string boundary = make_boundary(since_epoch);
  while (occurs_in_content(boundary, fields, attachments)) {
    since_epoch += std::chrono::nanoseconds(1);
    boundary = make_boundary(since_epoch);
  }
  return boundary;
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
