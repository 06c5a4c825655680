// Writers of one archive that meet: --import and --sync beside another connection's write
// lock wait for it up to the busy timeout, then fail with SQLite's busy message; two syncs
// at once post a waiting submission once.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <mutex>
#include <thread>

#include "cli/process.hpp"
#include "db/archive.hpp"
#include "outbox/outbox.hpp"
#include "support/attachments.hpp"
#include "support/fake_site.hpp"
#include "support/pack_writer.hpp"
#include "support/sql.hpp"
#include "support/temp_dir.hpp"
#include "sync/site.hpp"
#include "sync/sync.hpp"

namespace zarvelon::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Another connection holds the archive's write lock from construction until `hold` has passed or the
// holder is destroyed, whichever comes first: a test that expects the program to give up holds it for
// longer than any start of the program can take and lets go once the program has ended.
class WriteLockHolder {
 public:
  WriteLockHolder(const fs::path& archive_dir, std::chrono::milliseconds hold) {
    auto opened = db::open_archive(archive_dir);
    if (!opened) throw std::runtime_error(opened.error());
    conn_.emplace(std::move(*opened));
    exec_ok(*conn_, "BEGIN IMMEDIATE; INSERT INTO topics VALUES ('held');");
    thread_ = std::thread([this, hold] {
      std::unique_lock lock(mutex_);
      released_.wait_for(lock, hold, [this] { return release_; });
      exec_ok(*conn_, "COMMIT");
    });
  }
  ~WriteLockHolder() {
    {
      std::lock_guard lock(mutex_);
      release_ = true;
    }
    released_.notify_one();
    thread_.join();
  }
  WriteLockHolder(const WriteLockHolder&) = delete;
  WriteLockHolder& operator=(const WriteLockHolder&) = delete;

 private:
  std::optional<db::Connection> conn_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
  std::thread thread_;
};

class WriterLock : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db::open_archive(archive_)) << "the archive is made before the lock is taken";
    nlohmann::json pack = pack_json();
    for (std::int64_t id : {1, 2}) {
      pack["catalog"].push_back(catalog_row_json(id));
      pack["bodies"].push_back(body_row_json(id));
      pack["ids"].push_back(id);
    }
    write_file(work_ / "archive.zarvelon", make_pack_file(pack.dump()));
  }

  struct Timed {
    ProcessResult run;
    std::chrono::steady_clock::duration took;
  };
  Timed run(const std::vector<std::string>& args) {
    const auto started = std::chrono::steady_clock::now();
    ProcessResult result = run_zarvelon(args, {work_.path(), {}});
    return {std::move(result), std::chrono::steady_clock::now() - started};
  }
  std::string articles() {
    auto conn = db::open_archive(archive_);
    return conn ? scalar(*conn, "SELECT count(*) FROM articles") : conn.error();
  }

  TempDir work_;
  fs::path archive_ = work_ / "archive";
};

TEST_F(WriterLock, ImportWaitsForAShortLock) {
  Timed import;
  {
    WriteLockHolder holder(archive_, 2s);
    import = run({"--import", "archive.zarvelon", "archive"});
  }
  EXPECT_EQ(import.run.exit_code, 0) << import.run.err;
  EXPECT_EQ(articles(), "2");
}

TEST_F(WriterLock, ImportGivesUpAfterTheBusyTimeout) {
  Timed import;
  {
    WriteLockHolder holder(archive_, 60s);
    import = run({"--import", "archive.zarvelon", "archive"});
  }
  EXPECT_EQ(import.run.exit_code, 1);
  EXPECT_EQ(import.run.err, "database is locked\n");
  EXPECT_GE(import.took, 4500ms) << "the busy timeout is five seconds";
  EXPECT_EQ(articles(), "0");
}

// The site of one article, for the syncs.
void serve_one_article(FakeSite& site) {
  nlohmann::json catalog = {{"version", 2}, {"cursor", "c"}, {"rows", {catalog_row_json(1)}}, {"ids", {1}}};
  site.answer(std::string(sync::catalog_path), json_reply(catalog.dump()));
  site.answer(std::string(sync::meta_path), json_reply(R"({"topics":[],"abbreviations":[]})"));
  site.answer("/api/sync/bodies", json_reply(nlohmann::json{{"rows", {body_row_json(1)}}}.dump()));
}

TEST_F(WriterLock, SyncWaitsForAShortLock) {
  FakeSite site;  // ZARVELON_SITE, which the program inherits, points at it
  serve_one_article(site);
  Timed sync;
  {
    WriteLockHolder holder(archive_, 2s);
    sync = run({"--sync", "archive"});
  }
  EXPECT_EQ(sync.run.exit_code, 0) << sync.run.err;
  EXPECT_EQ(articles(), "1");
}

// Each flush reads the waiting rows before it posts them; two flushes side by side would
// both read the row, and the site would get it twice.
TEST_F(WriterLock, TwoSyncsAtOncePostASubmissionOnce) {
  {
    SiteVariable offline("http://127.0.0.1:1");
    auto conn = db::open_archive(archive_);
    ASSERT_TRUE(conn) << conn.error();
    auto queued = outbox::outbox_send(*conn, "submit", nlohmann::json{{"n", 1}}, {});
    ASSERT_TRUE(queued && queued->status == outbox::SendResult::Status::queued);
  }
  FakeSite site;
  serve_one_article(site);
  site.answer("/send", [](const Received&) {
    std::this_thread::sleep_for(2500ms);  // long enough for the other sync to reach its flush
    return json_reply(R"({"ok":true})");
  });
  std::array<ProcessResult, 2> runs;
  std::thread second([&] { runs[1] = run({"--sync", "archive"}).run; });
  runs[0] = run({"--sync", "archive"}).run;
  second.join();

  std::uint64_t sent = 0;
  for (const ProcessResult& sync : runs) {
    ASSERT_EQ(sync.exit_code, 0) << sync.err;
    sent += nlohmann::json::parse(sync.out).at("sent").get<std::uint64_t>();
  }
  EXPECT_EQ(site.requests_to("/send").size(), 1u);
  EXPECT_EQ(sent, 1u);
  auto conn = db::open_archive(archive_);
  ASSERT_TRUE(conn) << conn.error();
  EXPECT_EQ(scalar(*conn, "SELECT count(*) FROM outbox"), "0");
}

// Beside another program's flush stuck in a post (the site read the head and no more), a sync waits
// for that flush only briefly, leaves it the rows, and ends within seconds: here with the busy
// database's text, since the stuck post holds the archive for writing.
TEST_F(WriterLock, ASyncBesideAStuckFlushEndsWithinSeconds) {
  {
    SiteVariable offline("http://127.0.0.1:1");
    auto conn = db::open_archive(archive_);
    ASSERT_TRUE(conn) << conn.error();
    auto queued = outbox::outbox_send(*conn, "submit", nlohmann::json{{"n", 1}},
                                      Files{pdf_file("a.pdf", std::string(8 << 20, 'a'))});
    ASSERT_TRUE(queued && queued->status == outbox::SendResult::Status::queued);
  }
  FakeSite site;
  serve_one_article(site);
  auto stalled = std::make_unique<UploadSite>(0, 20ms, "");
  std::thread stuck([&] {
    auto conn = db::open_archive(archive_);
    if (conn) (void)outbox::outbox_flush(*conn);
  });
  while (stalled->connections() == 0) std::this_thread::sleep_for(10ms);
  RunOptions options{work_.path(), {{std::string(sync::site_variable), site.base()}}};
  options.kill_after = 30s;
  const auto started = std::chrono::steady_clock::now();
  const ProcessResult sync = run_zarvelon({"--sync", "archive"}, options);
  const auto took = std::chrono::steady_clock::now() - started;
  stalled.reset();  // the stuck post fails now: the site is gone
  stuck.join();
  EXPECT_LT(took, 15s);
  EXPECT_EQ(sync.exit_code, 1);
  EXPECT_EQ(sync.err, "database is locked\n");
  EXPECT_EQ(site.requests_to("/send").size(), 0u);
}

// The lock is the system's: a process that dies while flushing leaves none behind.
TEST_F(WriterLock, FlushLockDiesWithItsProcess) {
  const fs::path lock_file = archive_ / "outbox.lock";
  std::ofstream(lock_file).put('x');
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = ::open(lock_file.c_str(), O_RDWR);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    ::raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  FakeSite site;
  serve_one_article(site);
  const Timed sync = run({"--sync", "archive"});
  EXPECT_EQ(sync.run.exit_code, 0) << sync.run.err;
}

}  // namespace
}  // namespace zarvelon::testing
