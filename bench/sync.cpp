// Sync of a fresh archive from a local fake site, against a bare load of the same rows.
//
//   bench_sync [articles] [rounds]        (default 20000 articles, 2 rounds)
//
// Each round syncs a fresh archive and prints the time spent waiting on the site (requests,
// the fake site making its replies, the transfer) and the time spent applying (reading the
// replies, the writes), articles per second, and the bare-INSERT baseline of the same rows;
// then the best apply time against the best baseline and the process's peak memory. Then it
// syncs the last archive again with nothing new and reports its requests and time.

#include "sync/sync.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "bare_load.hpp"
#include "db/archive.hpp"
#include "pack/apply.hpp"
#include "support/fake_site.hpp"
#include "sync/http.hpp"
#include "synthetic.hpp"
#include "timing.hpp"

namespace {

using namespace zarvelon;

std::vector<std::int64_t> ids_in(const std::string& target) {
  std::vector<std::int64_t> ids;
  const std::size_t at = target.find("ids=");
  if (at == std::string::npos) return ids;
  const char* p = target.c_str() + at + 4;
  while (*p) {
    char* end = nullptr;
    ids.push_back(std::strtoll(p, &end, 10));
    p = *end == ',' ? end + 1 : end;
    if (end == p && *p != '\0') break;
  }
  return ids;
}

// Peak resident memory of the process so far, in MiB.
double peak_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "bench_sync_XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
    path_ = pattern;
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

db::Connection open(const std::filesystem::path& dir) {
  auto conn = db::open_archive(dir);
  if (!conn) throw std::runtime_error(conn.error());
  return std::move(*conn);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t articles = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20000;
  const std::size_t rounds = std::max<std::size_t>(argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 2, 1);
  bench::SyntheticOptions options;
  options.articles = articles;
  const bench::SyntheticArchive archive(options);

  // The site: the whole catalog for a first sync, no rows for a sync since its cursor.
  pack::Catalog catalog = archive.catalog();
  const std::string full_catalog = bench::to_json(catalog);
  catalog.rows.clear();
  const std::string empty_catalog = bench::to_json(catalog);
  const std::string meta = bench::to_json(archive.meta());
  testing::FakeSite site;
  site.answer(std::string(sync::catalog_path), [&](const testing::Received& r) {
    return testing::json_reply(r.target.find("since=") == std::string::npos ? full_catalog : empty_catalog);
  });
  site.answer(std::string(sync::meta_path), testing::json_reply(meta));
  site.answer("/api/sync/bodies", [&](const testing::Received& r) {
    const auto ids = ids_in(r.target);
    return testing::json_reply(bench::to_json(archive.bodies(ids)));
  });
  std::printf("articles: %zu, catalog reply %.1f MiB\n", articles, static_cast<double>(full_catalog.size()) / 1048576.0);

  // Rounds alternate a sync into a fresh archive and a bare load into another, so that a
  // busy machine slows both alike; the best of each is compared.
  double best_apply = 0, best_bare = 0;
  std::optional<TempFolder> synced;
  std::optional<db::Connection> conn;
  std::expected<sync::SyncResult, std::string> result;
  for (std::size_t round = 1; round <= rounds; ++round) {
    synced.emplace();
    conn.reset();
    conn.emplace(open(synced->path()));
    const sync::RequestTotals before = sync::request_totals();
    const double total = bench::milliseconds_of([&] { result = sync::sync_archive(*conn); });
    if (!result) {
      std::fprintf(stderr, "sync failed: %s\n", result.error().c_str());
      return 1;
    }
    const sync::RequestTotals after = sync::request_totals();
    const double waiting = std::chrono::duration<double, std::milli>(after.waited - before.waited).count();
    const double applying = total - waiting;

    // Making the rows costs the baseline but not the sync, whose rows the site makes.
    const double making = bench::milliseconds_of([&] {
      for (std::size_t i = 0; i < archive.size(); ++i) (void)archive.article(i);
    });
    TempFolder baseline_dir;
    db::Connection baseline_conn = open(baseline_dir.path());
    db::Result loaded;
    const double bare = bench::milliseconds_of([&] { loaded = bench::bare_load(baseline_conn, archive); }) - making;
    if (!loaded) {
      std::fprintf(stderr, "bare load failed: %s\n", loaded.error().c_str());
      return 1;
    }

    std::printf(
        "round %zu: sync %.0f ms total, %llu requests, waiting on the site %.0f ms, applying %.0f ms "
        "(%.0f articles/s); baseline: bare INSERTs of the same rows %.0f ms (%.0f articles/s; making the "
        "rows, %.0f ms, taken out); apply / baseline %.2fx\n",
        round, total, static_cast<unsigned long long>(after.requests - before.requests), waiting, applying,
        static_cast<double>(articles) / (applying / 1000.0), bare, static_cast<double>(articles) / (bare / 1000.0), making, applying / bare);
    best_apply = round == 1 ? applying : std::min(best_apply, applying);
    best_bare = round == 1 ? bare : std::min(best_bare, bare);
  }
  std::printf("sync: %s\n", sync::sync_result_to_json(*result).c_str());
  std::printf("peak memory of the process: %.0f MiB\n", peak_mib());
  std::printf("best apply %.0f ms / best baseline %.0f ms: %.2fx (bar 1.5x)\n", best_apply, best_bare,
              best_apply / best_bare);

  site.forget_requests();
  const sync::RequestTotals again_before = sync::request_totals();
  const double again = bench::milliseconds_of([&] { result = sync::sync_archive(*conn); });
  if (!result) {
    std::fprintf(stderr, "second sync failed: %s\n", result.error().c_str());
    return 1;
  }
  const auto bodies_requests = site.requests_to("/api/sync/bodies").size();
  std::printf("second sync, nothing new: %.1f ms, %llu requests (%zu for bodies): %s\n", again,
              static_cast<unsigned long long>(sync::request_totals().requests - again_before.requests), bodies_requests,
              sync::sync_result_to_json(*result).c_str());
  std::expected<std::vector<std::int64_t>, std::string> needed;
  const double choosing = bench::milliseconds_of([&] { needed = sync::bodies_needed(*conn); });
  std::printf("  of which choosing the bodies (bodies_needed, %zu due): %.1f ms\n", needed ? needed->size() : 0,
              choosing);
  const std::vector<std::int64_t> all_ids = archive.ids();
  std::expected<std::uint64_t, std::string> pruned;
  double pruning = 0;
  if (auto tx = db::Transaction::begin(*conn)) {
    pruning = bench::milliseconds_of([&] { pruned = pack::prune_articles(*conn, all_ids); });
  }
  std::printf("  of which pruning (%llu removed, rolled back): %.1f ms\n",
              static_cast<unsigned long long>(pruned.value_or(0)), pruning);
  return 0;
}
