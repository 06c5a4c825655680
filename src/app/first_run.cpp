#include "app/first_run.hpp"

#include <system_error>
#include <utility>

#include "commands/reply_json.hpp"
#include "config/log.hpp"
#include "db/archive.hpp"
#include "db/settings.hpp"
#include "pack/pack_file.hpp"

namespace zarvelon::app {
namespace {

constexpr std::string_view import_fault_text = "the import ended abnormally";

// Whether the archive should take the shipped pack: empty, and never took it before.
bool wants_bundled_pack(const std::filesystem::path& data_dir) {
  auto conn = db::open_archive(data_dir);
  if (!conn) return false;
  auto empty = archive_is_empty(*conn);
  if (!empty || !*empty) return false;
  return !db::kv_get(*conn, db::keys::bundled_imported).has_value();
}

}  // namespace

std::expected<bool, std::string> archive_is_empty(db::Connection& conn) {
  auto stmt = db::Statement::prepare(conn, archive_is_empty_sql);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(std::string("no row"));
  return stmt->column_int64(0) != 0;
}

std::expected<bool, std::string> first_run_import(commands::Host& host, commands::ArchiveExecutor& executor,
                                                  const std::filesystem::path& data_dir) {
  if (!wants_bundled_pack(data_dir)) return false;
  auto resources = host.resource_dir();
  if (!resources) return false;
  std::filesystem::path pack_path = *resources / bundled_pack_name;
  std::error_code error;
  if (!std::filesystem::is_regular_file(pack_path, error)) return false;

  auto queued = executor.run_work(
      [main_loop = host.main_loop(), &host, pack_path = std::move(pack_path), data_dir]() -> commands::JobResult {
        return import_bundled_archive(main_loop, host, pack_path, data_dir);
      },
      [](commands::JobResult result) {
        // A fault broke the executor; nothing of the import reaches the page.
        if (!result)
          config::log::warn(config::log::lib_target,
                            std::string(bundled_not_imported_prefix) + std::string(import_fault_text));
      });
  if (!queued) return std::unexpected(queued.error());
  return true;
}

commands::JobResult import_bundled_archive(const std::shared_ptr<base::MainLoop>& main_loop, commands::Host& host,
                                           const std::filesystem::path& pack_path,
                                           const std::filesystem::path& data_dir) {
  auto content = pack::read_pack_file(pack_path);
  if (!content) return std::string(commands::null_json);
  auto conn = db::open_archive(data_dir);
  if (!conn) return std::string(commands::null_json);
  // Once the program ends, a sending queued behind the import goes first; the next start imports again.
  conn->give_way_when_ending();
  auto imported = pack::import_pack_file(*conn, std::move(*content));
  if (!imported) {
    config::log::warn(config::log::lib_target, std::string(bundled_not_imported_prefix) + imported.error());
    return std::string(commands::null_json);
  }
  // A failed write only means the next start finds the archive no longer empty.
  (void)db::kv_set(*conn, db::keys::bundled_imported, imported->created);
  // The host is reached on the main loop only, and only while it lives.
  main_loop->post([&host] { host.emit(archive_changed_event, commands::null_json); });
  return std::string(commands::null_json);
}

}  // namespace zarvelon::app
