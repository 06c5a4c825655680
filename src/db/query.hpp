#pragma once
// The page's read path: one SQL statement with JSON parameters in, its rows as JSON
// objects out. Runs on the read-only connection of open_read_only.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db/sqlite.hpp"

namespace zarvelon::db {

inline constexpr std::string_view multiple_statements_text = "Multiple statements provided";
inline constexpr std::string_view wrong_parameter_count_text = "Wrong number of parameters passed to query. Got ";
inline constexpr std::string_view parameter_count_needed_text = ", needed ";
// A statement that the connection's time budget ended (see open_read_only).
inline constexpr std::string_view query_too_long_text = "the query ran longer than its time limit and was stopped";

// The SQL value a JSON parameter binds as. A parameter never becomes a BLOB.
using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

SqlValue json_param_value(const nlohmann::json& value);

// Runs `sql` as one statement with `params` bound by position and returns a JSON array
// holding one object per row, its members the result columns in byte order of their
// names (a repeated name keeps its rightmost column).
std::expected<nlohmann::json, std::string> run_query(Connection& conn, std::string_view sql,
                                                     const std::vector<nlohmann::json>& params);

}  // namespace zarvelon::db
