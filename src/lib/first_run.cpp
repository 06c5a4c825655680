#include "lib/first_run.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "db/archive.hpp"
#include "db/settings.hpp"
#include "lib/log.hpp"
#include "lib/reply_json.hpp"
#include "lib/run.hpp"
#include "pack/pack_file.hpp"

namespace zarvelon::lib {
namespace {

constexpr std::string_view import_fault_text = "the import ended abnormally";
constexpr std::string_view thread_failed_text = "zarvelon: cannot start the first-run import thread: ";

// Whether the archive should take the shipped pack: empty, and never took it before.
bool wants_bundled_pack(const std::filesystem::path& data_dir) {
  auto conn = db::open_archive(data_dir);
  if (!conn) return false;
  auto empty = archive_is_empty(*conn);
  if (!empty || !*empty) return false;
  return !db::kv_get(*conn, db::keys::bundled_imported).has_value();
}

void import_pack(HostLink& link, const std::filesystem::path& pack_path, const std::filesystem::path& data_dir) {
  auto content = pack::read_pack_file(pack_path);
  if (!content) return;
  auto conn = db::open_archive(data_dir);
  if (!conn) return;
  auto imported = pack::import_pack_file(*conn, std::move(*content));
  if (!imported) {
    log::warn(log::lib_target, std::string(bundled_not_imported_prefix) + imported.error());
    return;
  }
  // A failed write only means the next start finds the archive no longer empty.
  (void)db::kv_set(*conn, db::keys::bundled_imported, imported->created);
  link.emit(archive_changed_event, null_json);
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

bool first_run_import(Host& host, std::shared_ptr<HostLink> link, const std::filesystem::path& data_dir,
                      const std::shared_ptr<ArchiveLock>& lock, std::shared_ptr<std::atomic<bool>> running) {
  if (!wants_bundled_pack(data_dir)) return false;
  auto resources = host.resource_dir();
  if (!resources) return false;
  std::filesystem::path pack_path = *resources / bundled_pack_name;
  std::error_code error;
  if (!std::filesystem::is_regular_file(pack_path, error)) return false;

  // Nothing else can hold the lock yet: the state that shares it is registered after this.
  std::optional<ArchiveLock::Guard> held = lock->try_acquire();
  if (!held) return false;
  running->store(true);
  try {
    // The guard points into the lock: the thread's share keeps it alive until the guard is gone.
    std::thread([link = std::move(link), lock, running, pack_path = std::move(pack_path), data_dir = data_dir,
                 guard = std::move(*held)]() mutable {
      import_bundled_archive(*link, pack_path, data_dir, std::move(guard));
      running->store(false);
    }).detach();
  } catch (const std::system_error& fault) {
    std::fprintf(stderr, "%.*s%s\n", static_cast<int>(thread_failed_text.size()), thread_failed_text.data(),
                 fault.what());
    std::fflush(stderr);
    std::_Exit(unexpected_exit_code);
  }
  return true;
}

void import_bundled_archive(HostLink& link, const std::filesystem::path& pack_path, const std::filesystem::path& data_dir,
                            ArchiveLock::Guard guard) {
  try {
    import_pack(link, pack_path, data_dir);
  } catch (...) {
    // Nothing of the import reaches the page; the lock stays marked so no job trusts the archive.
    guard.poison();
    log::warn(log::lib_target, std::string(bundled_not_imported_prefix) + std::string(import_fault_text));
  }
  // `guard` goes last: the connection is closed by now.
}

}  // namespace zarvelon::lib
