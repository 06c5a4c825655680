// The data folder's size against what the archive holds, and what keeping it so costs.
//
//   bench_folder [articles] [kept]        (default 20000 articles, 40 kept)
//
// Two archives take the same signed pack of the synthetic archive and then a newer pack that
// keeps only the first `kept` articles, with the page's read-only connection open and reading
// between the jobs, as in the window:
//   before  each job on a connection of its own that closes when the job ends, and nothing
//           more: the window as it was (the baseline, measured in the same run);
//   after   the same jobs at the archive executor, which keeps the archive small once no job
//           waits, and cuts the log when the window closes.
// For each job: the time until its answer and until the executor is idle again, and the archive
// file, its log and the whole folder afterwards; the sizes once the window has closed; the
// compaction's peak temporary disk (the log it writes, SQLite's temporary copy, sampled from the
// process's open files); and a fresh archive of the kept articles for comparison. Last, what the
// upkeep adds to a job that leaves it nothing to do.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/archive_executor.hpp"
#include "db/archive.hpp"
#include "db/query.hpp"
#include "db/read_only.hpp"
#include "db/settings.hpp"
#include "db/upkeep.hpp"
#include "give_up.hpp"
#include "pack/pack_file.hpp"
#include "support/pack_writer.hpp"
#include "synthetic.hpp"
#include "timing.hpp"

namespace zarvelon::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int idle_runs = 200;

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

double mb(std::uintmax_t bytes) { return static_cast<double>(bytes) / 1e6; }

std::uintmax_t size_of(const fs::path& file) {
  std::error_code error;
  const std::uintmax_t bytes = fs::file_size(file, error);
  return error ? 0 : bytes;
}

struct Sizes {
  std::uintmax_t file = 0;
  std::uintmax_t log = 0;
  std::uintmax_t folder = 0;
};

Sizes sizes_of(const fs::path& dir) {
  Sizes sizes{size_of(dir / db::archive_file_name), size_of(dir / (std::string(db::archive_file_name) + "-wal")), 0};
  for (const auto& entry : fs::directory_iterator(dir)) sizes.folder += size_of(entry.path());
  return sizes;
}

struct Measured {
  double answer_s = 0;  // until the job answered
  double idle_s = 0;    // until nothing more ran for it
  Sizes sizes;
};

void print(const char* what, const char* how, const Measured& m) {
  std::printf("  %-24s %-7s answer %8.2f s  idle %8.2f s   file %9.1f MB  log %9.1f MB  folder %9.1f MB\n", what, how,
              m.answer_s, m.idle_s, mb(m.sizes.file), mb(m.sizes.log), mb(m.sizes.folder));
}

void print_sizes(const char* what, const char* how, const Sizes& s) {
  std::printf("  %-24s %-7s %42s file %9.1f MB  log %9.1f MB  folder %9.1f MB\n", what, how, "", mb(s.file), mb(s.log),
              mb(s.folder));
}

// The page's connection, kept open and reading as in the window.
class Page {
 public:
  explicit Page(const fs::path& dir) : conn_(check(db::open_read_only(dir))) {}
  std::int64_t articles() {
    const auto rows = check(db::run_query(conn_, "SELECT count(*) AS n FROM articles", {}));
    return rows[0]["n"].get<std::int64_t>();
  }

 private:
  db::Connection conn_;
};

// The largest temporary disk the process holds while it lives: its files already removed from
// their folders (SQLite's temporary copy) and the log, sampled every millisecond.
class TemporaryDisk {
 public:
  explicit TemporaryDisk(fs::path log) : log_(std::move(log)) {}
  ~TemporaryDisk() { stop(); }
  void start() {
    log_at_start_ = allocated(log_);
    sampler_ = std::thread([this] { sample(); });
  }
  void stop() {
    running_ = false;
    if (sampler_.joinable()) sampler_.join();
  }
  std::uintmax_t removed_files_peak() const { return removed_peak_; }
  std::uintmax_t log_at_start() const { return log_at_start_; }
  std::uintmax_t log_peak() const { return log_peak_; }

 private:
  static std::uintmax_t allocated(const fs::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? static_cast<std::uintmax_t>(info.st_blocks) * 512 : 0;
  }
  void sample() {
    while (running_) {
      std::uintmax_t removed = 0;
      std::error_code error;
      for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
        std::error_code unreadable;
        const std::string target = fs::read_symlink(entry.path(), unreadable).string();
        if (!unreadable && target.starts_with("/") && target.ends_with(" (deleted)"))
          removed += allocated(entry.path());
      }
      removed_peak_ = std::max(removed_peak_, removed);
      log_peak_ = std::max(log_peak_, allocated(log_));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  fs::path log_;
  std::atomic<bool> running_{true};
  std::uintmax_t log_at_start_ = 0;
  std::uintmax_t removed_peak_ = 0;
  std::uintmax_t log_peak_ = 0;
  std::thread sampler_;
};

// ---- before: a job on a connection of its own, nothing after it ----

Measured alone(const fs::path& dir, std::string pack) {
  const auto start = Clock::now();
  {
    db::Connection conn = check(db::open_archive(dir));
    check(pack::import_pack_file(conn, std::move(pack)));
  }
  const auto answered = Clock::now();
  return {seconds_between(start, answered), seconds_between(start, answered), sizes_of(dir)};
}

// ---- after: the job at the executor, and what it does once none waits ----

// `upkeep`, when given, samples the disk from the answer until the executor is idle.
Measured at_executor(commands::ArchiveExecutor& executor, const fs::path& dir, commands::ArchiveOperation operation,
                     TemporaryDisk* upkeep = nullptr) {
  std::promise<commands::JobResult> answer;
  const auto start = Clock::now();
  executor.run(std::move(operation), [&](commands::JobResult result) {
    // Before the executor's thread goes on to its upkeep.
    if (upkeep) upkeep->start();
    answer.set_value(std::move(result));
  });
  check(answer.get_future().get());
  const auto answered = Clock::now();
  while (executor.busy()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto idle = Clock::now();
  if (upkeep) upkeep->stop();
  return {seconds_between(start, answered), seconds_between(start, idle), sizes_of(dir)};
}

commands::ArchiveOperation import_job(std::string pack) {
  return [pack = std::move(pack)](db::Connection& conn) mutable -> commands::JobResult {
    auto imported = pack::import_pack_file(conn, std::move(pack));
    if (!imported) return std::unexpected(imported.error());
    return pack::to_json(*imported);
  };
}

commands::ArchiveOperation small_job() {
  return [](db::Connection& conn) -> commands::JobResult {
    if (auto set = db::kv_set(conn, db::keys::download, "all"); !set) return std::unexpected(set.error());
    return std::string("null");
  };
}

std::string pack_of(const SyntheticOptions& options) {
  std::ostringstream json;
  write_pack_json(json, SyntheticArchive(options));
  return testing::make_pack_file(json.str());
}

int run(std::size_t articles, std::size_t kept) {
  char pattern[] = "/tmp/zarvelon-bench-folder-XXXXXX";
  if (!::mkdtemp(pattern)) fail("mkdtemp failed");
  const fs::path work = pattern;
  SyntheticOptions options;
  options.articles = articles;
  const std::string pack = pack_of(options);
  nlohmann::json prune = testing::pack_json("2025-08-01T00:00:00Z", "2025-08-01 00:00:00");
  for (std::size_t i = 0; i < kept; ++i) prune["ids"].push_back(options.first_id + static_cast<std::int64_t>(i));
  const std::string prune_pack = testing::make_pack_file(prune.dump());
  std::printf("%zu articles (pack %.1f MB), then a pack that keeps %zu; SQLite %s\n", articles, mb(pack.size()), kept,
              std::string(db::sqlite_version()).c_str());

  std::vector<double> small_before;
  {
    const fs::path dir = work / "before";
    check(db::open_archive(dir));  // made at the window's start
    Page page(dir);
    page.articles();
    print("import", "before", alone(dir, pack));
    page.articles();
    print_sizes("  window closed", "before", sizes_of(dir));
    print("prune", "before", alone(dir, prune_pack));
    if (page.articles() != static_cast<std::int64_t>(kept)) fail("the prune kept another count");
    {
      db::Connection conn = check(db::open_archive(dir));
      const db::FileUse use = check(db::file_use(conn));
      std::printf("  %-24s %-7s %.1f MB of the file free (%.0f%%)\n", "", "before",
                  mb(static_cast<std::uintmax_t>(use.free_bytes())),
                  100.0 * static_cast<double>(use.free_pages) / static_cast<double>(use.pages));
    }
    print_sizes("  window closed", "before", sizes_of(dir));
    for (int i = 0; i < idle_runs; ++i) {
      small_before.push_back(milliseconds_of([&] {
        db::Connection conn = check(db::open_archive(dir));
        if (auto set = db::kv_set(conn, db::keys::download, "all"); !set) fail(set.error());
      }));
    }
  }
  fs::remove_all(work / "before");

  std::vector<double> small_answer;
  std::vector<double> small_upkeep;
  {
    const fs::path dir = work / "after";
    check(db::open_archive(dir));
    Page page(dir);
    page.articles();
    commands::ArchiveExecutor executor(dir);
    const Measured imported = at_executor(executor, dir, import_job(pack));
    page.articles();
    print("import", "after", imported);
    std::printf("  %-24s %-7s upkeep after the answer %.2f s\n", "", "after", imported.idle_s - imported.answer_s);
    if (!executor.cut_log_when_idle(std::chrono::seconds(5))) fail("the log was not cut at the close");
    print_sizes("  window closed", "after", sizes_of(dir));

    TemporaryDisk temporary(dir / (std::string(db::archive_file_name) + "-wal"));
    const Measured pruned = at_executor(executor, dir, import_job(prune_pack), &temporary);
    if (page.articles() != static_cast<std::int64_t>(kept)) fail("the prune kept another count");
    print("prune", "after", pruned);
    std::printf(
        "  %-24s %-7s compaction after the answer %.2f s; its disk: the log %.1f MB at the answer, "
        "%.1f MB at most; SQLite's temporary copy %.1f MB at most\n",
        "", "after", pruned.idle_s - pruned.answer_s, mb(temporary.log_at_start()), mb(temporary.log_peak()),
        mb(temporary.removed_files_peak()));
    if (!executor.cut_log_when_idle(std::chrono::seconds(5))) fail("the log was not cut at the close");
    print_sizes("  window closed", "after", sizes_of(dir));

    for (int i = 0; i < idle_runs; ++i) {
      const Measured small = at_executor(executor, dir, small_job());
      small_answer.push_back(small.answer_s * 1000);
      small_upkeep.push_back((small.idle_s - small.answer_s) * 1000);
    }
  }
  fs::remove_all(work / "after");

  {
    const fs::path dir = work / "fresh";
    SyntheticOptions few = options;
    few.articles = kept;
    alone(dir, pack_of(few));
    print_sizes("fresh, kept articles", "", sizes_of(dir));
  }
  fs::remove_all(work);

  const Spread before = spread_of(small_before);
  const Spread answer = spread_of(small_answer);
  const Spread upkeep = spread_of(small_upkeep);
  std::printf(
      "one setting written, %d times (median / p95): before %.2f / %.2f ms; after: answer %.2f / %.2f ms, "
      "then the upkeep %.2f / %.2f ms\n",
      idle_runs, before.median, before.p95, answer.median, answer.p95, upkeep.median, upkeep.p95);
  return 0;
}

}  // namespace
}  // namespace zarvelon::bench

int main(int argc, char** argv) {
  const std::size_t articles = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20000;
  const std::size_t kept = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 40;
  return zarvelon::bench::run(articles, kept);
}
