#pragma once
// The outbox: submissions and shares posted to the site at once, stored while the site
// cannot be reached and posted again by every sync until the site takes or refuses them.

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"

namespace zarvelon::outbox {

// All attachments of one sending together; the sum equal to it is allowed.
inline constexpr std::uint64_t max_sending_bytes = 25ull * 1024 * 1024;

// U+200F keeps "Word, " on its side of the line in right-to-left text.
inline constexpr std::string_view wrong_type_text = "אפשר לשלוח Word, \u200FPDF או צילום (jpg, png, heic).";
inline constexpr std::string_view unreadable_file_prefix = "הקובץ לא נפתח: ";
inline constexpr std::string_view too_large_text = "הקבצים גדולים מ-25MB. אפשר לשלוח אותם בכמה פעמים.";

struct Attachment {
  std::string name;
  std::string type;
  std::string data;
  // Set, in place of `data`, for a file left unread because it alone is larger than a
  // sending may be: its size, so that the sending is refused as too large.
  std::optional<std::uint64_t> unread_size;

  std::uint64_t size() const { return unread_size.value_or(data.size()); }
};

// The file at `path` as an attachment: its name, its type by extension, its bytes.
// Only regular files are read, and only when they fit in a sending.
std::expected<Attachment, std::string> attach_file(const std::string& path);

// attach_file for each path in order, the first failure ending the list. Once the files
// add up to more than a sending may hold, later files are checked but not read.
std::expected<std::vector<Attachment>, std::string> attach_files(std::span<const std::string> paths);

struct SendResult {
  enum class Status { sent, queued, rejected };
  Status status = Status::queued;
  nlohmann::json value;  // the site's answer when sent, the errors when rejected
};

// {"status":"sent","answer":..}, {"status":"queued"} or {"status":"rejected","errors":..}
std::string send_result_to_json(const SendResult& result);

// "/share/<article id>" for a share, "/send" for everything else.
std::string outbox_path(std::string_view kind, const nlohmann::json& fields);

// Posts the sending at once; stores it when the site cannot be reached.
std::expected<SendResult, std::string> outbox_send(db::Connection& conn, std::string_view kind,
                                                   const nlohmann::json& fields,
                                                   std::span<const Attachment> attachments);

struct FlushCounts {
  std::uint64_t sent = 0;
  std::uint64_t failed = 0;
};

// Posts every waiting sending in id order, until the site cannot be reached.
std::expected<FlushCounts, std::string> outbox_flush(db::Connection& conn);

// Deletes a stored sending with its files; an unknown id changes nothing.
db::Result discard_submission(db::Connection& conn, std::int64_t id);

}  // namespace zarvelon::outbox
