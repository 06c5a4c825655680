#pragma once
// Source texts: the site's reply for a reference, kept in `source_cache` for good once
// fetched, so that a source opened once opens again without a network.

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "db/sqlite.hpp"

namespace zarvelon::outbox {

inline constexpr std::string_view source_path = "/api/source?ref=";
inline constexpr std::string_view source_offline_text = "המקור הזה לא נפתח עדיין במחשב, ואין רשת.";
inline constexpr std::string_view source_not_found_text = "המקור לא נמצא בספריא.";
inline constexpr std::string_view source_unavailable_text = "ספריא לא ענתה עכשיו. נסה שוב מאוחר יותר.";

// The cached reply for `ref`, else the site's, which is then cached.
std::expected<nlohmann::json, std::string> fetch_source(db::Connection& conn, std::string_view ref);

// The stored body for `ref` through the prepared lookup; no row is an error too.
std::expected<std::string, std::string> cached_source(db::Statement& lookup, std::string_view ref);

}  // namespace zarvelon::outbox
