#include "db/query.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <utility>

#include "base/utf8.hpp"

namespace zarvelon::db {
namespace {

using Json = nlohmann::json;

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

constexpr std::uint64_t high_bits = 0x8080808080808080ull;

// How many of the eight bytes at `bytes`, which begin at a character boundary, are
// well-formed one- and two-byte characters: 8; 7 when the last byte begins a two-byte
// character; 0 when the chunk holds anything else and needs base::utf8_sequence_at. Two-byte
// characters are all of Hebrew, so this checks an article's text eight bytes at a time.
std::size_t quick_chunk(const unsigned char* bytes) {
  std::uint64_t chunk;
  std::memcpy(&chunk, bytes, sizeof chunk);
  if ((chunk & high_bits) == 0) return 8;
  if constexpr (std::endian::native != std::endian::little) return 0;
  // Bits 6 and 5 of every byte, moved up to bit 7.
  const std::uint64_t bit6 = (chunk << 1) & high_bits;
  const std::uint64_t bit5 = (chunk << 2) & high_bits;
  const std::uint64_t high = chunk & high_bits;
  if (high & bit6 & bit5) return 0;  // leads of longer characters, and bytes never used
  const std::uint64_t lead = high & bit6;
  const std::uint64_t continuation = high & ~bit6;
  // C0 and C1 would be overlong forms: their bits 4..1 are zero.
  const std::uint64_t payload = chunk & 0x1E1E1E1E1E1E1E1Eull;
  const std::uint64_t payload_nonzero = (payload + 0x7F7F7F7F7F7F7F7Full) & high_bits;
  if (lead & ~payload_nonzero) return 0;
  // Each continuation byte follows a lead byte, and each lead but one in the last byte
  // precedes a continuation byte (little-endian: the next byte is the next higher one).
  if ((lead << 8) != continuation) return 0;
  return (lead >> 56) ? 7 : 8;
}

// Length of the well-formed UTF-8 prefix of `text`.
std::size_t valid_prefix_length(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t at = 0;
  while (at < text.size()) {
    if (at + 8 <= text.size()) {
      if (const std::size_t quick = quick_chunk(bytes + at)) {
        at += quick;
        continue;
      }
    }
    const base::Utf8Sequence sequence = base::utf8_sequence_at(text, at);
    if (!sequence.valid) return at;
    at += sequence.length;
  }
  return at;
}

// Replaces each maximal ill-formed subsequence with one U+FFFD, so a lone continuation
// byte, a truncated character and each byte of an overlong or surrogate form are each
// one replacement, and the well-formed text around them is kept.
std::string valid_utf8(std::string_view text) {
  std::size_t at = valid_prefix_length(text);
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
      return value.dump(-1, ' ', false, Json::error_handler_t::replace);
    default:
      return nullptr;
  }
}

std::expected<Json, std::string> run_query(Connection& conn, std::string_view sql, const std::vector<Json>& params) {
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
  while (true) {
    auto row = stmt->step();
    if (!row) {
      if (conn.primary_error_code() == SQLITE_INTERRUPT)
        return std::unexpected(std::string(query_too_long_text));
      return std::unexpected(row.error());
    }
    if (!*row) return rows;
    Json object(Json::value_t::object);
    auto& members_out = object.get_ref<Json::object_t&>();
    for (const auto& [name, col] : members)
      members_out.emplace_hint(members_out.end(), name, column_value(*stmt, col));
    rows.push_back(std::move(object));
  }
}

}  // namespace zarvelon::db
