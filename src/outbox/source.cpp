/*
 * Serves source texts by reference: fetch_source first reads the source_cache row through
 * cached_source, and only when that lookup yields nothing asks the site. It then stores the site's
 * reply as compact JSON text, keyed by the reference. Site failures become the header's fixed
 * messages: no network, not found, or unavailable.
 */
#include "outbox/source.hpp"

#include <variant>

#include "sync/http.hpp"
#include "sync/json_value.hpp"
#include "sync/site.hpp"

namespace zarvelon::outbox {
namespace {

constexpr std::string_view lookup_sql = "SELECT body FROM source_cache WHERE ref = ?";
// A reference already cached has its body replaced and fetched_at reset, so storing it again never
// fails on the key.
constexpr std::string_view store_sql =
    "INSERT INTO source_cache (ref, body) VALUES (?1, ?2) "
    "ON CONFLICT(ref) DO UPDATE SET body = ?2, fetched_at = datetime('now')";
constexpr std::string_view no_entry_text = "no cached source";

// Every failure (preparing, binding, stepping, or no row) gives nullopt, so a broken cache looks
// the same as a missing entry.
std::optional<std::string> lookup(db::Connection& conn, std::string_view ref) {
  auto stmt = db::Statement::prepare(conn, lookup_sql);
  if (!stmt) return std::nullopt;
  auto body = cached_source(*stmt, ref);
  if (!body) return std::nullopt;
  return std::move(*body);
}

std::expected<nlohmann::json, std::string> ask_site(std::string_view ref) {
  const std::string url = sync::site_base() + std::string(source_path) + sync::percent_encode(ref);
  sync::HttpAgent agent = sync::http_agent();
  const sync::Outcome outcome = agent.get(url);
  if (std::holds_alternative<sync::TransportFailure>(outcome)) return std::unexpected(std::string(source_offline_text));
  if (const auto* status = std::get_if<sync::ErrorStatus>(&outcome)) {
    // Only 404 reads as not found; every other error status reads as the site being unavailable.
    return std::unexpected(std::string(status->code == 404 ? source_not_found_text : source_unavailable_text));
  }
  const auto& body = std::get<sync::Reply>(outcome).body;
  if (!body) return std::unexpected(body.error());
  return sync::read_json(*body);
}

}  // namespace

std::expected<std::string, std::string> cached_source(db::Statement& lookup, std::string_view ref) {
  // Resetting first lets one prepared statement serve many lookups in turn.
  lookup.reset();
  if (auto bound = lookup.bind(1, ref); !bound) return std::unexpected(bound.error());
  auto row = lookup.step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(std::string(no_entry_text));
  return lookup.column_text(0);
}

std::expected<nlohmann::json, std::string> fetch_source(db::Connection& conn, std::string_view ref) {
  // A failing lookup only sends the request to the site.
  if (const auto stored = lookup(conn, ref)) return sync::parse_json(*stored);
  auto value = ask_site(ref);
  if (!value) return value;
  auto store = db::Statement::prepare(conn, store_sql);
  if (!store) return std::unexpected(store.error());
  if (auto bound = store->bind(1, ref); !bound) return std::unexpected(bound.error());
  if (auto bound = store->bind(2, sync::compact_json(*value)); !bound) return std::unexpected(bound.error());
  // If storing fails, the call returns the error and drops the value the site already sent.
  if (auto ran = store->run(); !ran) return std::unexpected(ran.error());
  return value;
}

}  // namespace zarvelon::outbox
