#include "pack/pack_file.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "build_config.hpp"
#include "db/settings.hpp"
#include "pack/apply.hpp"
#include "pack/json_text.hpp"
#include "pack/pack_texts.hpp"
#include "pack/parallel_read.hpp"
#include "pack/records_json.hpp"
#include "pack/text_pipe.hpp"

namespace zarvelon::pack {
namespace {

constexpr std::string_view pack_format = "zarvelon-pack";
constexpr std::int64_t newest_pack_version = 2;

// What a pack writes after its catalog rows and bodies, `ids`, `meta` and the cursor only when
// it is not older than the archive.
std::expected<ImportResult, std::string> apply_pack_end(db::Connection& conn, Applier& applier, const Pack& pack,
                                                        bool older, ImportResult result) {
  result.created = pack.created;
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

bool is_older(db::Connection& conn, std::string_view pack_cursor) {
  const std::optional<std::string> stored_cursor = db::kv_get(conn, db::keys::cursor);
  return stored_cursor && stored_is_newer(*stored_cursor, pack_cursor);
}

// Catalog rows and bodies as the reader hands them over, applied at once inside the import's
// transaction. Bodies that come before the catalog ends wait for it, so that a body always
// finds the article its own pack brings. After the first database failure nothing more is
// written, but the reading goes on: a fault of the text still wins over it.
class RowApplier final : public PackRowSink {
 public:
  RowApplier(db::Connection& conn, std::optional<std::string> failure)
      // Most articles get a catalog row and then a body: each full-text row is built once,
      // with the body or at the end.
      : applier_(conn, Applier::FullText::Deferred), failure_(std::move(failure)) {}

  void take(CatalogRow&& row) override {
    if (failure_) return;
    auto outcome = applier_.upsert_article(row);
    if (!outcome) {
      failure_ = std::move(outcome.error());
      return;
    }
    switch (*outcome) {
      case UpsertOutcome::Added:
        ++counts_.added;
        break;
      case UpsertOutcome::Updated:
        ++counts_.updated;
        break;
      case UpsertOutcome::SkippedOlder:
        ++counts_.skipped_older;
        break;
    }
  }

  void take(BodyRow&& body) override {
    if (!catalog_ended_) {
      waiting_.push_back(std::move(body));
      return;
    }
    apply(body);
  }

  void catalog_ended() override {
    catalog_ended_ = true;
    for (const BodyRow& body : waiting_) apply(body);
    std::vector<BodyRow>().swap(waiting_);
  }

  Applier& applier() { return applier_; }
  const ImportResult& counts() const { return counts_; }
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  void apply(const BodyRow& body) {
    if (failure_) return;
    auto applied = applier_.apply_body(body);
    if (!applied) {
      failure_ = std::move(applied.error());
      return;
    }
    if (*applied) ++counts_.bodies;
  }

  Applier applier_;
  std::optional<std::string> failure_;
  ImportResult counts_;
  bool catalog_ended_ = false;
  std::vector<BodyRow> waiting_;
};

// The checks of the pack's own fields, after it has read.
std::optional<std::string> pack_fault(const Pack& pack) {
  if (pack.format != pack_format) return std::string(texts::not_a_pack);
  if (pack.version > newest_pack_version) return std::string(texts::too_new);
  return std::nullopt;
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

// The text is inflated on another thread while this one reads and applies it, inside the one
// transaction. Failures keep their order of rank whatever the order in which they are met: a
// fault of the gzip member or the UTF-8 anywhere in the text, then the reader's, then the
// pack's fields, then the database's; the transaction rolls back on any of them.
std::expected<ImportResult, std::string> import_pack_file(db::Connection& conn, std::string content) {
  auto payload = verified_payload(content, build::pack_public_key);
  if (!payload) return std::unexpected(std::move(payload.error()));

  std::optional<db::Transaction> tx;
  std::optional<std::string> db_failure;
  if (auto begun = db::Transaction::begin(conn)) {
    tx.emplace(std::move(*begun));
  } else {
    db_failure = std::move(begun.error());
  }

  RowApplier rows(conn, std::move(db_failure));
  std::expected<Pack, std::string> pack;
  {
    TextPipe text(*payload);
    const ByteSource source = [&text](std::span<char> out) { return text.read(out); };
    pack = read_pack_rows(source, rows);
    if (std::optional<std::string> failure = text.finish()) return std::unexpected(std::move(*failure));
  }
  if (!pack) return std::unexpected(std::string(texts::unreadable_prefix) + pack.error());
  if (std::optional<std::string> fault = pack_fault(*pack)) return std::unexpected(std::move(*fault));
  if (rows.failure()) return std::unexpected(*rows.failure());

  // Nothing before the pack's end writes the cursor, so the stored one is still the archive's.
  const bool older = is_older(conn, pack->cursor);
  auto result = apply_pack_end(conn, rows.applier(), *pack, older, rows.counts());
  if (!result) return result;  // the transaction rolls back as it goes
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  return result;
}

std::expected<ImportResult, std::string> import_pack_file_whole(db::Connection& conn, std::string content) {
  std::expected<Pack, std::string> pack;
  {
    auto text = open_pack_payload(content, build::pack_public_key);
    // At most two of the file, its text and the records are held at a time.
    std::string().swap(content);
    if (!text) return std::unexpected(text.error());
    pack = read_pack_parallel(text->view());
  }
  if (!pack) return std::unexpected(std::string(texts::unreadable_prefix) + pack.error());
  if (std::optional<std::string> fault = pack_fault(*pack)) return std::unexpected(std::move(*fault));

  auto tx = db::Transaction::begin(conn);
  if (!tx) return std::unexpected(tx.error());
  const bool older = is_older(conn, pack->cursor);
  RowApplier rows(conn, std::nullopt);
  for (CatalogRow& row : pack->catalog) rows.take(std::move(row));
  rows.catalog_ended();
  for (BodyRow& body : pack->bodies) rows.take(std::move(body));
  if (rows.failure()) return std::unexpected(*rows.failure());
  auto result = apply_pack_end(conn, rows.applier(), *pack, older, rows.counts());
  if (!result) return result;
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  return result;
}

}  // namespace zarvelon::pack
