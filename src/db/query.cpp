#include "db/query.hpp"

#include <cmath>
#include <limits>
#include <map>
#include <new>
#include <utility>

#include "base/utf8.hpp"

namespace zarvelon::db {
namespace {

using Json = nlohmann::json;

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// Replaces each maximal ill-formed subsequence with one U+FFFD, so a lone continuation
// byte, a truncated character and each byte of an overlong or surrogate form are each
// one replacement, and the well-formed text around them is kept.
std::string valid_utf8(std::string_view text) {
  std::size_t at = base::valid_prefix_length(text);
  if (at == text.size()) return std::string(text);
  std::string out(text.substr(0, at));
  while (at < text.size()) {
    const base::Utf8Sequence sequence = base::utf8_sequence_at(text, at);
    if (sequence.valid)
      out.append(text.substr(at, sequence.length));
    else
      out.append(replacement_character);
    at += sequence.length;
  }
  return out;
}

Json column_value(const Statement& stmt, int col) {
  switch (stmt.column_type(col)) {
    case SQLITE_INTEGER:
      return stmt.column_int64(col);
    case SQLITE_FLOAT: {
      const double value = stmt.column_double(col);
      return std::isfinite(value) ? Json(value) : Json(nullptr);
    }
    case SQLITE_TEXT:
      return valid_utf8(stmt.column_text_view(col));
    default:  // NULL, BLOB
      return nullptr;
  }
}

// One member per distinct column name, in byte order of the names; a repeated name is
// read from its rightmost column.
std::map<std::string, int> row_members(const Statement& stmt) {
  std::map<std::string, int> members;
  const int count = stmt.column_count();
  for (int col = 0; col < count; ++col) members[valid_utf8(stmt.column_name(col))] = col;
  return members;
}

// What the rows gathered so far take in memory, counted generously: each member's map
// node, name and JSON value as a fixed cost, and the bytes of its text.
class ResultSize {
 public:
  ResultSize(const std::map<std::string, int>& members, std::size_t limit) : members_(members), limit_(limit) {
    fixed_per_row_ = row_overhead;
    for (const auto& member : members) fixed_per_row_ += member_overhead + member.first.size();
  }

  // Counts the row that is ready, before it is copied; false when it would pass the limit.
  bool add_row(const Statement& stmt) {
    std::size_t row = fixed_per_row_;
    for (const auto& member : members_) {
      if (stmt.column_type(member.second) == SQLITE_TEXT) row += stmt.column_text_view(member.second).size();
    }
    if (row > limit_ - gathered_) return false;
    gathered_ += row;
    return true;
  }

 private:
  static constexpr std::size_t row_overhead = 64;      // the object and its slot in the list
  static constexpr std::size_t member_overhead = 112;  // map node, key and value objects, a text's own header
  const std::map<std::string, int>& members_;
  std::size_t limit_;
  std::size_t fixed_per_row_ = 0;
  std::size_t gathered_ = 0;
};

// Empties the rows without allocating. nlohmann frees a non-empty array or object through
// a stack on the heap, so dropping the rows whole when memory is short would throw from a
// destructor and end the process; a row's members are scalars and free in place.
void release_rows(Json::array_t& rows) noexcept {
  for (Json& row : rows) {
    if (row.is_object()) row.get_ref<Json::object_t&>().clear();
  }
  rows.clear();
}

// SQLite skips empty statements, so a rest of blanks, comments and semicolons prepares
// to no statement at all.
Result check_single_statement(Connection& conn, std::string_view rest) {
  while (!rest.empty()) {
    std::string_view after;
    auto next = Statement::prepare(conn, rest, &after);
    if (!next) return std::unexpected(next.error());
    if (!next->empty()) return std::unexpected(std::string(multiple_statements_text));
    if (after.size() >= rest.size()) break;
    rest = after;
  }
  return {};
}

Result bind_value(Statement& stmt, int index, const SqlValue& value) {
  return std::visit(
      [&](const auto& held) -> Result {
        using Held = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<Held, std::nullptr_t>) {
          return stmt.bind_null(index);
        } else if constexpr (std::is_same_v<Held, std::string>) {
          return stmt.bind(index, std::string_view(held));
        } else {
          return stmt.bind(index, held);
        }
      },
      value);
}

// A scalar, or a key, as compact JSON text: nlohmann's own spelling of numbers and
// escapes, with bad UTF-8 replaced.
void append_scalar(std::string& out, const Json& value) {
  out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// An array or object as compact JSON (no blanks, object members in the byte order that
// nlohmann's map keeps), written with a stack of open containers instead of recursion:
// a parameter nested a hundred thousand deep must not exhaust the thread's stack.
std::string compact_json(const Json& root) {
  struct Open {
    Json::const_iterator next;
    Json::const_iterator end;
    bool object;
    bool first = true;
  };
  std::string out;
  std::vector<Open> open;
  const auto write = [&](const Json& value) {
    if (!value.is_structured()) {
      append_scalar(out, value);
      return;
    }
    out += value.is_object() ? '{' : '[';
    open.push_back({value.cbegin(), value.cend(), value.is_object()});
  };
  write(root);
  while (!open.empty()) {
    Open& top = open.back();
    if (top.next == top.end) {
      out += top.object ? '}' : ']';
      open.pop_back();
      continue;
    }
    if (!top.first) out += ',';
    top.first = false;
    const Json& value = *top.next;
    if (top.object) {
      append_scalar(out, Json(top.next.key()));
      out += ':';
    }
    ++top.next;
    write(value);  // may grow `open`, so `top` is not used after this
  }
  return out;
}

}  // namespace

SqlValue json_param_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean:
      return std::int64_t{value.get<bool>() ? 1 : 0};
    case Json::value_t::number_integer:
      return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      const auto number = value.get<std::uint64_t>();
      if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(number);
      return static_cast<double>(number);
    }
    case Json::value_t::number_float:
      return value.get<double>();
    case Json::value_t::string:
      return value.get_ref<const std::string&>();
    case Json::value_t::array:
    case Json::value_t::object:
      // nlohmann's objects keep their keys in byte order and hold the last of a repeated key.
      return compact_json(value);
    default:
      return nullptr;
  }
}

namespace {

// Steps through the rows, appending each to `rows` as an object built in place, so that a
// row cut short by a failed allocation is in `rows` as well.
Result collect_rows(Connection& conn, Statement& stmt, const std::map<std::string, int>& members,
                    std::size_t result_limit, Json::array_t& rows) {
  ResultSize size(members, result_limit);
  while (true) {
    auto row = stmt.step();
    if (!row) {
      if (conn.primary_error_code() == SQLITE_INTERRUPT)
        return std::unexpected(std::string(query_too_long_text));
      return std::unexpected(row.error());
    }
    if (!*row) return {};
    if (!size.add_row(stmt)) return std::unexpected(std::string(result_too_large_text));
    auto& members_out = rows.emplace_back(Json::value_t::object).get_ref<Json::object_t&>();
    for (const auto& [name, col] : members)
      members_out.emplace_hint(members_out.end(), name, column_value(stmt, col));
  }
}

std::expected<Json, std::string> gather_rows(Connection& conn, std::string_view sql, const std::vector<Json>& params,
                                             std::size_t result_limit) {
  std::vector<SqlValue> values;
  values.reserve(params.size());
  for (const Json& param : params) values.push_back(json_param_value(param));

  std::string_view rest;
  auto stmt = Statement::prepare(conn, sql, &rest);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto single = check_single_statement(conn, rest); !single) return std::unexpected(single.error());

  const std::map<std::string, int> members = row_members(*stmt);

  const int needed = stmt->parameter_count();
  if (values.size() != static_cast<std::size_t>(needed)) {
    return std::unexpected(std::string(wrong_parameter_count_text) + std::to_string(values.size()) +
                           std::string(parameter_count_needed_text) + std::to_string(needed));
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (auto bound = bind_value(*stmt, static_cast<int>(i) + 1, values[i]); !bound)
      return std::unexpected(bound.error());
  }

  Json rows = Json::array();
  auto& list = rows.get_ref<Json::array_t&>();
  Result collected;
  try {
    collected = collect_rows(conn, *stmt, members, result_limit, list);
  } catch (const std::bad_alloc&) {
    release_rows(list);
    throw;
  }
  if (!collected) {
    release_rows(list);
    return std::unexpected(collected.error());
  }
  return rows;
}

}  // namespace

std::expected<Json, std::string> run_query(Connection& conn, std::string_view sql, const std::vector<Json>& params,
                                           std::size_t result_limit) {
  // The window's thread runs this: a failed allocation is one more failure text, and the
  // rows gathered so far are freed before it is made.
  try {
    return gather_rows(conn, sql, params, result_limit);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string(out_of_memory_text));
  }
}

}  // namespace zarvelon::db
