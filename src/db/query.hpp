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
// A statement whose rows would hold more than the result limit in memory.
inline constexpr std::string_view result_too_large_text =
    "the query's result grew larger than its memory limit and was stopped";
// An allocation that failed while the rows were gathered; SQLite says the same of its own.
inline constexpr std::string_view out_of_memory_text = "out of memory";

// How much memory one statement's rows may take: far above any page's needs (its
// statements bound their rows), far below what would starve the window.
inline constexpr std::size_t default_result_limit = std::size_t{256} << 20;

// The SQL value a JSON parameter binds as. A parameter never becomes a BLOB.
using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

// Never fails: an array or object of any depth is written without recursion.
SqlValue json_param_value(const nlohmann::json& value);

// Runs `sql` as one statement with `params` bound by position and returns a JSON array
// holding one object per row, its members the result columns in byte order of their
// names (a repeated name keeps its rightmost column). Rows that would take more than
// `result_limit` bytes end the statement with result_too_large_text; an allocation
// failure comes back as out_of_memory_text.
std::expected<nlohmann::json, std::string> run_query(Connection& conn, std::string_view sql,
                                                     const std::vector<nlohmann::json>& params,
                                                     std::size_t result_limit = default_result_limit);

}  // namespace zarvelon::db
