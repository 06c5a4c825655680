// A queued sending reaches the site once: a flush posts a row only when the archive can record
// that the site took it, and what it records after the post needs no lock and no new disk space.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <chrono>
#include <future>
#include <iostream>
#include <optional>
#include <string>

#include "base/unique_fd.hpp"
#include "db/archive.hpp"
#include "outbox/outbox.hpp"
#include "support/archive.hpp"
#include "support/attachments.hpp"
#include "support/fake_site.hpp"
#include "support/full_disk.hpp"
#include "support/small_disk.hpp"
#include "support/sql.hpp"

namespace zarvelon::outbox {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeSite;
using testing::Files;
using testing::json_reply;
using testing::pdf_file;
using testing::scalar;

// Queues a sending by sending it while nothing listens where the site should be.
std::string queue(db::Connection& conn, const json& fields, const std::vector<Attachment>& files = {}) {
  testing::SiteVariable offline(std::string("http://127.0.0.1:1"));
  auto result = outbox_send(conn, "submit", fields, files);
  if (!result) return result.error();
  return result->status == SendResult::Status::queued ? "" : "not queued";
}

class Once : public testing::ArchiveTest {
 protected:
  void SetUp() override {
    ArchiveTest::SetUp();
    ASSERT_EQ(queue(conn(), json{{"n", 1}}, {pdf_file("a.pdf", std::string(20'000, 'a'))}), "");
    site.answer("/send", json_reply(R"({"ok":true})"));
  }
  db::Connection open() {
    auto opened = db::open_archive(dir.path());
    EXPECT_TRUE(opened) << opened.error();
    return std::move(opened).value();  // throws, failing the test, when the archive did not open
  }
  // The flush of `conn` fails with `text` before anything reaches the site, and the row waits on.
  void expect_refused_before_the_post(db::Connection& conn, const std::string& text) {
    auto counts = outbox_flush(conn);
    ASSERT_FALSE(counts) << "sent " << counts->sent;
    EXPECT_EQ(counts.error(), text);
    EXPECT_EQ(site.requests().size(), 0u);
    EXPECT_EQ(scalar(this->conn(),
                     "SELECT id || ':' || attempts || ':' || coalesce(last_error, 'waiting') || ':' || "
                     "(SELECT count(*) FROM outbox_files) FROM outbox"),
              "1:0:waiting:1");
  }
  // Once the fault is gone, the row is posted once and removed.
  void expect_posted_once(db::Connection& conn) {
    auto counts = outbox_flush(conn);
    ASSERT_TRUE(counts) << counts.error();
    EXPECT_EQ(counts->sent, 1u);
    EXPECT_EQ(site.requests().size(), 1u);
    EXPECT_EQ(scalar(this->conn(), "SELECT count(*) FROM outbox"), "0");
    EXPECT_EQ(scalar(this->conn(), "SELECT count(*) FROM outbox_files"), "0");
  }

  FakeSite site;
};

TEST_F(Once, AFullDiskStopsTheFlushBeforeThePost) {
  testing::FullDisk disk;
  db::Connection through_disk = open();
  disk.fill();
  expect_refused_before_the_post(through_disk, "database or disk is full");
  EXPECT_GT(disk.refused(), 0);
  disk.empty();
  expect_posted_once(through_disk);
}

TEST_F(Once, AnotherWriterStopsTheFlushBeforeThePost) {
  db::Connection writer = open();
  ASSERT_TRUE(writer.execute_statement("BEGIN IMMEDIATE"));
  db::Connection flushing = open();
  flushing.set_busy_timeout(100ms);
  expect_refused_before_the_post(flushing, "database is locked");
  ASSERT_TRUE(writer.execute_statement("COMMIT"));
  expect_posted_once(flushing);
}

// The archive file is not the user's to write (the system opens it read-only then, whoever runs
// the test).
TEST_F(Once, AReadOnlyArchiveStopsTheFlushBeforeThePost) {
  auto read_only = db::connect_to_archive(dir.path(), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
  ASSERT_TRUE(read_only) << read_only.error();
  expect_refused_before_the_post(*read_only, "attempt to write a readonly database");
  expect_posted_once(conn());
}

// A refusal or a failed post undoes the staged removal: the row keeps its files, and the
// outcome is recorded as before.
TEST_F(Once, ARefusedOrFailedRowKeepsItsFiles) {
  ASSERT_EQ(queue(conn(), json{{"n", 2}}, {pdf_file("b.pdf", std::string(20'000, 'b')), pdf_file("c.pdf", "c")}), "");
  site.answer("/send", [](const testing::Received& r) {
    return r.parts.at(0).content == "1" ? json_reply(R"({"errors":{"n":"no"}})", 400) : json_reply("{}", 503);
  });
  auto counts = outbox_flush(conn());
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(counts->sent, 0u);
  EXPECT_EQ(counts->failed, 1u);
  EXPECT_EQ(testing::column(conn(),
                            "SELECT id || ':' || attempts || ':' || coalesce(last_error, 'waiting') || ':' || "
                            "(SELECT group_concat(name || length(data)) FROM outbox_files WHERE outbox_id = id) "
                            "FROM outbox ORDER BY id"),
            (std::vector<std::string>{"1:1:no:a.pdf20000", "2:1:waiting:b.pdf20000,c.pdf1"}));
}

// Another program's flush holds the rows it took up, perhaps for a minute while its post stalls: a
// flush beside it leaves them to it after a short wait and ends, posting nothing, so that its sync
// goes on.
TEST_F(Once, AFlushBesideAnotherOneLeavesItTheRows) {
  base::UniqueFd other(::open((dir / "outbox.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(other);
  ASSERT_EQ(::flock(other.get(), LOCK_EX), 0);
  auto flush = std::async(std::launch::async, [&] { return outbox_flush(conn()); });
  const bool ended = flush.wait_for(20s) == std::future_status::ready;
  other = base::UniqueFd();  // a flush still waiting goes on now, so the test ends either way
  ASSERT_TRUE(ended) << "the flush was still waiting for the other one after 20 s";
  auto counts = flush.get();
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(counts->sent + counts->failed, 0u);
  EXPECT_EQ(site.requests().size(), 0u);
  EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM outbox"), "1");
}

// On a real file system that fills up: before the flush, nothing is posted; while the site takes
// the row, its removal is still committed, in the room set aside before the post. Set aside with
// fallocate where the file system has it, else by writing it; the log starts empty, as after a
// checkpoint that truncated it.
TEST(OnASmallDisk, AFullDiskNeverLeavesATakenRowQueued) {
  struct FileSystem {
    const char* name;
    testing::SmallDisk kind;
    bool without_fallocate;  // a tmpfs made to set room aside as a file system without fallocate does
  };
  struct Case {
    const char* name;
    bool fill_before_the_post;
    std::string expected;  // the first flush's result: the sent count, or its failure
  };
  std::string unavailable;  // the file systems that could not be mounted here, and why
  for (const FileSystem& fs : {FileSystem{"tmpfs", testing::SmallDisk::tmpfs, false},
                               FileSystem{"tmpfs as without fallocate", testing::SmallDisk::tmpfs, true},
                               FileSystem{"ext2", testing::SmallDisk::ext2, false}}) {
    for (const Case& c : {Case{"full before the post", true, "database or disk is full"},
                          Case{"full while the site takes the row", false, "sent 1"}}) {
      SCOPED_TRACE(std::string(fs.name) + ", " + c.name);
      const auto verdict =
          testing::on_small_disk(fs.kind, 2 << 20, [&](const std::filesystem::path& folder) -> std::string {
            db::reserve_log_room_without_fallocate(fs.without_fallocate);
            auto conn = db::open_archive(folder);
            if (!conn) return "open: " + conn.error();
            if (auto queued = queue(*conn, json{{"n", 1}}, {pdf_file("a.pdf", std::string(20'000, 'a'))});
                !queued.empty())
              return "queue: " + queued;
            if (auto truncated = conn->execute_statement("PRAGMA wal_checkpoint(TRUNCATE)"); !truncated)
              return "checkpoint: " + truncated.error();
            FakeSite site;
            site.answer("/send", [&](const testing::Received&) {
              if (!c.fill_before_the_post) testing::fill_disk(folder);
              return json_reply("{}");
            });
            if (c.fill_before_the_post && !testing::fill_disk(folder)) return "the disk could not be filled";
            auto counts = outbox_flush(*conn);
            const std::string first = counts ? "sent " + std::to_string(counts->sent) : counts.error();
            if (first != c.expected) return "first flush: " + first;
            std::filesystem::remove(folder / "filler");
            auto again = outbox_flush(*conn);
            if (!again) return "second flush: " + again.error();
            const std::string rows = testing::scalar(*conn, "SELECT count(*) FROM outbox");
            if (site.requests().size() != 1 || rows != "0")
              return "posts " + std::to_string(site.requests().size()) + ", rows " + rows;
            return "";
          });
      if (!verdict) {
        unavailable += std::string(unavailable.empty() ? "" : "; ") + fs.name + ": " + verdict.error();
        break;
      }
      EXPECT_EQ(*verdict, "");
    }
  }
  if (unavailable.find("tmpfs") != std::string::npos) GTEST_SKIP() << unavailable;
  if (!unavailable.empty()) std::cout << "[ SKIPPED  ] " << unavailable << "\n";
}

}  // namespace
}  // namespace zarvelon::outbox
