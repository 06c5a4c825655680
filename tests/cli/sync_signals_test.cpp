// --sync asked to end by a signal (a desktop session's logout, Ctrl+C, a closed terminal) while the
// site holds the answer to a post: the post ends with its outcome recorded, and only then does the
// process end, by that signal and with nothing printed; the submission reaches the site once. A
// second signal ends it at once.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "cli/process.hpp"
#include "db/archive.hpp"
#include "outbox/outbox.hpp"
#include "support/fake_site.hpp"
#include "support/sql.hpp"
#include "support/temp_dir.hpp"
#include "sync/site.hpp"
#include "sync/sync.hpp"

namespace zarvelon::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto site_holds_the_answer = 1500ms;

class SyncSignals : public ::testing::Test {
 protected:
  SyncSignals() {
    site_.answer(std::string(sync::catalog_path), json_reply(R"({"version":2,"cursor":"c","rows":[],"ids":[]})"));
    site_.answer(std::string(sync::meta_path), json_reply(R"({"topics":[],"abbreviations":[]})"));
    site_.answer("/send", [this](const Received&) {
      {
        const std::lock_guard guard(mutex_);
        ++posts_;
      }
      posted_.notify_all();
      std::this_thread::sleep_for(site_holds_the_answer);
      return json_reply(R"({"ok":true})");
    });
  }

  // A submission queued in a new archive, as the outbox stores it while the site is out of reach.
  fs::path queued_archive() {
    const fs::path archive = work_ / ("archive" + std::to_string(++archives_));
    SiteVariable offline("http://127.0.0.1:1");
    auto conn = db::open_archive(archive);
    EXPECT_TRUE(conn) << conn.error();
    auto queued = outbox::outbox_send(*conn, "submit", nlohmann::json{{"n", 1}}, {});
    EXPECT_TRUE(queued && queued->status == outbox::SendResult::Status::queued);
    return archive;
  }

  struct Timed {
    ProcessResult run;
    std::chrono::steady_clock::duration took;
  };
  // Runs --sync on `archive` and sends `signal` `times` times once the site has the post.
  Timed sync_signalled(const fs::path& archive, int signal, int times) {
    const int posts_before = posts();
    std::thread signaller;
    RunOptions options{work_.path(), {}};
    options.kill_after = 30s;
    options.started = [&](pid_t pid) {
      signaller = std::thread([&, pid] {
        std::unique_lock guard(mutex_);
        if (!posted_.wait_for(guard, 20s, [&] { return posts_ > posts_before; })) return;
        for (int i = 0; i < times; ++i) {
          ::kill(pid, signal);
          std::this_thread::sleep_for(50ms);
        }
      });
    };
    const auto started = std::chrono::steady_clock::now();
    ProcessResult run = run_zarvelon({"--sync", archive.string()}, options);
    const auto took = std::chrono::steady_clock::now() - started;
    signaller.join();
    return {std::move(run), took};
  }
  int posts() {
    const std::lock_guard guard(mutex_);
    return posts_;
  }
  std::string waiting(const fs::path& archive) {
    auto conn = db::open_archive(archive);
    return conn ? scalar(*conn, "SELECT count(*) FROM outbox") : conn.error();
  }

  FakeSite site_;
  TempDir work_;
  int archives_ = 0;
  std::mutex mutex_;
  std::condition_variable posted_;
  int posts_ = 0;
};

TEST_F(SyncSignals, TheFirstSignalEndsTheSyncOnceThePostIsRecorded) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    const fs::path archive = queued_archive();
    const int posts_before = posts();
    const Timed sync = sync_signalled(archive, signal, 1);
    EXPECT_EQ(sync.run.exit_code, 128 + signal) << sync.run.err;
    EXPECT_EQ(sync.run.out, "");
    EXPECT_GE(sync.took, site_holds_the_answer) << "ended before the site answered";
    EXPECT_EQ(waiting(archive), "0");
    EXPECT_EQ(posts(), posts_before + 1);
    // The next sync has nothing left to send.
    const ProcessResult again = run_zarvelon({"--sync", archive.string()}, {work_.path(), {}});
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(posts(), posts_before + 1);
  }
}

// Asked twice, the process goes at once; the post it cut short is still queued (the site may have
// it: the one way left to send it twice, as after a kill).
TEST_F(SyncSignals, ASecondSignalEndsTheProcessAtOnce) {
  const fs::path archive = queued_archive();
  const Timed sync = sync_signalled(archive, SIGTERM, 2);
  EXPECT_EQ(sync.run.exit_code, 128 + SIGTERM) << sync.run.err;
  EXPECT_LT(sync.took, site_holds_the_answer + 1s);
  EXPECT_EQ(waiting(archive), "1");
}

}  // namespace
}  // namespace zarvelon::testing
