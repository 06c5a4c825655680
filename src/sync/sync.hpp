#pragma once
// The archive sync: the catalog since the stored cursor, the outbox flush, the metadata,
// all applied in one transaction; then the bodies that the download mode and the wanted
// list call for, in batches; then the time of the sync.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"

namespace zarvelon::sync {

struct SyncResult {
  std::uint64_t added = 0;
  std::uint64_t updated = 0;
  std::uint64_t removed = 0;
  std::uint64_t bodies = 0;
  std::string cursor;
  std::uint64_t sent = 0;
  std::uint64_t failed = 0;

  bool operator==(const SyncResult&) const = default;
};

// {"added":..,"updated":..,"removed":..,"bodies":..,"cursor":"..","sent":..,"failed":..}
std::string sync_result_to_json(const SyncResult& result);

inline constexpr std::int64_t newest_catalog_version = 2;
inline constexpr std::size_t body_batch_size = 50;
inline constexpr std::string_view catalog_path = "/api/sync/catalog";
inline constexpr std::string_view meta_path = "/api/sync/meta";
inline constexpr std::string_view bodies_path = "/api/sync/bodies?ids=";
inline constexpr std::string_view newer_site_text = "האתר חדש מהתוכנה. עדכן את התוכנה כדי להמשיך לסנכרן.";
inline constexpr std::string_view unexpected_reply_template = "תשובה לא צפויה מהאתר: {}";

std::expected<SyncResult, std::string> sync_archive(db::Connection& conn);

// Fetches and stores the bodies of `ids`, 50 to a request, each batch in its own
// transaction. Answers how many bodies were stored.
std::expected<std::uint64_t, std::string> fetch_bodies(db::Connection& conn, std::span<const std::int64_t> ids);

// The articles whose body is missing or older than their catalog entry; in "chosen" mode
// only those with a stored body or on the wanted list. Newest publication first.
std::expected<std::vector<std::int64_t>, std::string> bodies_needed(db::Connection& conn);

// Drops the stored bodies of `ids` with their refs and rebuilds their full-text rows.
// Answers how many bodies there were.
std::expected<std::uint64_t, std::string> clear_bodies(db::Connection& conn, std::span<const std::int64_t> ids);

// Stores SQLite's current UTC time as `synced_at`.
db::Result mark_synced(db::Connection& conn);

}  // namespace zarvelon::sync
