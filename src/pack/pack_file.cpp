#include "pack/pack_file.hpp"

#include <utility>

#include "build_config.hpp"
#include "db/settings.hpp"
#include "pack/apply.hpp"
#include "pack/json_text.hpp"
#include "pack/pack_texts.hpp"
#include "pack/parallel_read.hpp"

namespace zarvelon::pack {
namespace {

constexpr std::string_view pack_format = "zarvelon-pack";
constexpr std::int64_t newest_pack_version = 2;

// Everything a pack writes, in one transaction of the caller's.
std::expected<ImportResult, std::string> apply_pack(db::Connection& conn, const Pack& pack) {
  ImportResult result{.created = pack.created};
  const std::optional<std::string> stored_cursor = db::kv_get(conn, db::keys::cursor);
  const bool older = stored_cursor && stored_is_newer(*stored_cursor, pack.cursor);

  // Most articles get a catalog row and then a body: each full-text row is built once, with
  // the body or at the end.
  Applier applier(conn, Applier::FullText::Deferred);
  for (const CatalogRow& row : pack.catalog) {
    auto outcome = applier.upsert_article(row);
    if (!outcome) return std::unexpected(outcome.error());
    switch (*outcome) {
      case UpsertOutcome::Added:
        ++result.added;
        break;
      case UpsertOutcome::Updated:
        ++result.updated;
        break;
      case UpsertOutcome::SkippedOlder:
        ++result.skipped_older;
        break;
    }
  }
  for (const BodyRow& body : pack.bodies) {
    auto applied = applier.apply_body(body);
    if (!applied) return std::unexpected(applied.error());
    if (*applied) ++result.bodies;
  }
  if (!older) {
    auto removed = applier.prune_articles(pack.ids);
    if (!removed) return std::unexpected(removed.error());
    result.removed = *removed;
    if (auto replaced = applier.replace_meta(pack.meta); !replaced) return std::unexpected(replaced.error());
    if (auto set = db::kv_set(conn, db::keys::cursor, pack.cursor); !set) return std::unexpected(set.error());
  }
  if (auto finished = applier.finish(); !finished) return std::unexpected(finished.error());
  if (auto set = db::kv_set(conn, db::keys::imported_at, pack.created); !set) return std::unexpected(set.error());
  return result;
}

}  // namespace

std::string to_json(const ImportResult& result) {
  std::string out = "{\"created\":";
  append_json_string(out, result.created);
  for (const auto& [key, count] : {std::pair<std::string_view, std::uint64_t>{"added", result.added},
                                   {"updated", result.updated},
                                   {"bodies", result.bodies},
                                   {"removed", result.removed},
                                   {"skipped_older", result.skipped_older}}) {
    out += ",\"";
    out += key;
    out += "\":";
    out += std::to_string(count);
  }
  out += '}';
  return out;
}

std::expected<ImportResult, std::string> import_pack_file(db::Connection& conn, std::string content) {
  std::expected<Pack, std::string> pack;
  {
    auto text = open_pack_payload(content, build::pack_public_key);
    // At most two of the file, its text and the records are held at a time.
    std::string().swap(content);
    if (!text) return std::unexpected(text.error());
    pack = read_pack_parallel(text->view());
  }
  if (!pack) return std::unexpected(std::string(texts::unreadable_prefix) + pack.error());
  if (pack->format != pack_format) return std::unexpected(std::string(texts::not_a_pack));
  if (pack->version > newest_pack_version) return std::unexpected(std::string(texts::too_new));

  auto tx = db::Transaction::begin(conn);
  if (!tx) return std::unexpected(tx.error());
  auto result = apply_pack(conn, *pack);
  if (!result) return result;  // the transaction rolls back as it goes
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  return result;
}

}  // namespace zarvelon::pack
