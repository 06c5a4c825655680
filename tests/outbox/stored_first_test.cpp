// A sending the page hands over is stored before it is posted, and posted as a stored row: only the
// site's answer removes it. A post cut short, a site that stops reading the upload, the end of the
// program: none of them loses it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>

#include "base/ending.hpp"
#include "outbox/outbox.hpp"
#include "support/archive.hpp"
#include "support/attachments.hpp"
#include "support/fake_site.hpp"
#include "support/read_timeout.hpp"
#include "support/sql.hpp"
#include "sync/site.hpp"

namespace zarvelon::outbox {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeSite;
using testing::Files;
using testing::json_reply;
using testing::pdf_file;
using testing::scalar;

// What the stored sendings hold: kind, fields, attempts, and each file's name and length.
constexpr const char* stored_sql =
    "SELECT group_concat(kind || ' ' || fields || ' ' || attempts || ' ' || "
    "coalesce((SELECT group_concat(name || ':' || length(data)) FROM outbox_files WHERE outbox_id = outbox.id), ''), "
    "'; ') "
    "FROM outbox";

// A site that holds every post until the test lets it answer.
class HeldSite {
 public:
  HeldSite() {
    site.answer("/send", [this](const testing::Received&) {
      std::unique_lock guard(mutex_);
      arrived_ = true;
      changed_.notify_all();
      changed_.wait_for(guard, 30s, [&] { return released_; });
      return json_reply(R"({"ok":true})");
    });
  }
  ~HeldSite() { release(); }
  HeldSite(const HeldSite&) = delete;
  HeldSite& operator=(const HeldSite&) = delete;

  bool wait_for_a_post() {
    std::unique_lock guard(mutex_);
    return changed_.wait_for(guard, 30s, [&] { return arrived_; });
  }
  void release() {
    {
      const std::lock_guard guard(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

  FakeSite site;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool arrived_ = false;
  bool released_ = false;
};

class StoredFirst : public testing::ArchiveTest {};

// A kill or a power cut while the site holds its answer: the sending is there for the next sync.
TEST_F(StoredFirst, APostCutShortLeavesTheSendingQueued) {
  HeldSite held;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto conn = db::open_archive(dir.path());
    if (conn) (void)outbox_send(*conn, "submit", json{{"n", 1}}, Files{pdf_file("a.pdf", "abc")});
    ::_exit(0);
  }
  const bool posted = held.wait_for_a_post();
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  held.release();
  ASSERT_TRUE(posted) << "the sending never reached the site";
  EXPECT_EQ(scalar(conn(), stored_sql), R"(submit {"n":1} 0 a.pdf:3)");
}

// The site takes the head of the post and reads no more of it: once nothing has moved for the read
// time-out the site counts as out of reach, and the sending is queued.
TEST_F(StoredFirst, ASendingWhoseUploadStallsIsQueued) {
  const testing::ShortReadTimeout short_timeout(500ms);
  auto site = std::make_unique<testing::UploadSite>(0, 20ms, "");
  auto sending = std::async(std::launch::async, [&] {
    return outbox_send(conn(), "submit", json{{"n", 1}}, Files{pdf_file("a.pdf", std::string(8 << 20, 'a'))});
  });
  const bool ended = sending.wait_for(30s) == std::future_status::ready;
  site.reset();  // a post still waiting fails now, so the test ends either way
  ASSERT_TRUE(ended) << "the sending was still being posted after 30 s";
  auto result = sending.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(send_result_to_json(*result), R"({"status":"queued"})");
  EXPECT_EQ(scalar(conn(), stored_sql), R"(submit {"n":1} 0 a.pdf:8388608)");
}

// Once the program is ending, a sending is stored and not posted; one whose post was under way and
// got an answer nobody can show any more (an error status) stays queued as well, its attempt counted.
TEST(StoredFirstDeathTest, OnceTheProgramEndsNothingHandedOverIsDropped) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        testing::TempDir dir;
        auto conn = db::open_archive(dir.path());
        if (!conn) std::_Exit(2);
        FakeSite site;
        site.answer("/send", [](const testing::Received&) {
          base::begin_ending();  // the window closes while the site answers
          return json_reply("{}", 500);
        });
        auto failed = outbox_send(*conn, "submit", json{{"n", 1}}, {});
        auto after = outbox_send(*conn, "submit", json{{"n", 2}}, {});
        const bool as_expected = !failed && failed.error() == sync::site_error_text(500) && after &&
                                 after->status == SendResult::Status::queued && site.requests().size() == 1 &&
                                 scalar(*conn, stored_sql) == R"(submit {"n":1} 1 ; submit {"n":2} 0 )";
        std::_Exit(as_expected ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zarvelon::outbox
