/*
 * Tests the SQLite wrapper: the error text for prepare, batch and run failures, and Transaction,
 * which rolls back when dropped and can prepare its commit before committing. They also cover log
 * room written without fallocate surviving a recovery, a connection that gives way once the
 * program is ending, and binding an empty blob. Most tests use a fresh in-memory database from
 * memory(). Tests that need files, a second connection or a full disk open an archive in a
 * TempDir.
 */
#include "db/sqlite.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/ending.hpp"
#include "db/archive.hpp"
#include "support/full_disk.hpp"
#include "support/sql.hpp"
#include "support/temp_dir.hpp"

namespace zarvelon::db {
namespace {

// Each call opens a new, private in-memory database.
std::expected<Connection, std::string> memory() {
  return Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

TEST(ErrorText, PrepareFailureNamesTheSqlAndOffset) {
  auto opened = memory();
  ASSERT_TRUE(opened) << opened.error();
  Connection& conn = *opened;
  auto stmt = Statement::prepare(conn, "SELECT 1 FROM WHERE");
  ASSERT_FALSE(stmt);
  // Offset 14 is where "WHERE" starts: "SELECT 1 FROM " is 14 characters.
  EXPECT_EQ(stmt.error(), "near \"WHERE\": syntax error in SELECT 1 FROM WHERE at offset 14");
  // Without a known position the message stands alone.
  auto missing = Statement::prepare(conn, "SELECT * FROM nowhere");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no such table: nowhere");
}

TEST(ErrorText, BatchFailureNamesTheRestOfTheBatch) {
  auto opened = memory();
  ASSERT_TRUE(opened) << opened.error();
  Connection& conn = *opened;
  auto done = conn.execute_batch("CREATE TABLE a (x); SELEC 1; SELECT 2;");
  ASSERT_FALSE(done);
  // The rest of the batch starts right after the first ';' and keeps its leading space. That is
  // why there are two spaces after "in", and why offset 1 counts from that space.
  EXPECT_EQ(done.error(), "near \"SELEC\": syntax error in  SELEC 1; SELECT 2; at offset 1");
  // The statement before the failure stays applied.
  EXPECT_EQ(testing::scalar(conn, "SELECT count(*) FROM sqlite_master WHERE name = 'a'"), "1");
}

TEST(ErrorText, RunFailureIsTheMessageAlone) {
  auto opened = memory();
  ASSERT_TRUE(opened) << opened.error();
  Connection& conn = *opened;
  testing::exec_ok(conn, "CREATE TABLE t (x TEXT NOT NULL)");
  auto done = conn.execute_statement("INSERT INTO t VALUES (NULL)");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "NOT NULL constraint failed: t.x");
}

TEST(Transactions, DroppedWithoutCommitRollsBack) {
  auto opened = memory();
  ASSERT_TRUE(opened) << opened.error();
  Connection& conn = *opened;
  testing::exec_ok(conn, "CREATE TABLE t (x)");
  {
    // The transaction goes out of scope without commit, so the insert is undone.
    auto tx = Transaction::begin(conn);
    ASSERT_TRUE(tx);
    testing::exec_ok(conn, "INSERT INTO t VALUES (1)");
  }
  EXPECT_EQ(testing::scalar(conn, "SELECT count(*) FROM t"), "0");
  {
    auto tx = Transaction::begin(conn);
    ASSERT_TRUE(tx);
    testing::exec_ok(conn, "INSERT INTO t VALUES (1)");
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(testing::scalar(conn, "SELECT count(*) FROM t"), "1");
}

// A prepared commit has written the changes out, still unseen by others; a full disk shows
// there, and the transaction is rolled back with the connection usable again.
TEST(Transactions, APreparedCommitHasWrittenEverythingButTheCommit) {
  testing::TempDir dir;
  testing::FullDisk disk;
  auto writer = open_archive(dir.path());
  ASSERT_TRUE(writer) << writer.error();
  auto reader = open_archive(dir.path());
  ASSERT_TRUE(reader) << reader.error();
  testing::exec_ok(*writer, "CREATE TABLE t (x)");
  const std::string big = "randomblob(100000)";
  {
    auto tx = Transaction::begin(*writer);
    ASSERT_TRUE(tx);
    testing::exec_ok(*writer, "INSERT INTO t VALUES (" + big + ")");
    ASSERT_TRUE(tx->prepare_commit());
    // After prepare_commit, the other connection still counts no rows.
    EXPECT_EQ(testing::scalar(*reader, "SELECT count(*) FROM t"), "0");
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(testing::scalar(*reader, "SELECT count(*) FROM t"), "1");
  {
    auto tx = Transaction::begin(*writer);
    ASSERT_TRUE(tx);
    testing::exec_ok(*writer, "INSERT INTO t VALUES (" + big + ")");
    // From here the disk gives out partway through, and prepare_commit fails with SQLite's
    // disk-full text.
    disk.allow(50'000);
    auto prepared = tx->prepare_commit();
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error(), "database or disk is full");
  }
  disk.empty();
  // The failed transaction was rolled back when dropped. The reader still sees one row, and the
  // writer's next autocommit insert brings it to two.
  EXPECT_EQ(testing::scalar(*reader, "SELECT count(*) FROM t"), "1");
  testing::exec_ok(*writer, "INSERT INTO t VALUES (1)");
  EXPECT_EQ(testing::scalar(*reader, "SELECT count(*) FROM t"), "2");
}

// On a file system without fallocate the commit's room is written as zeros past the end of the log.
// A log recovered after a crash (here a copy of the files as the writer left them) reads them as no
// frame: every commit is there, and nothing else.
TEST(Transactions, RoomWrittenPastTheLogsEndIsNoFrameToItsRecovery) {
  // A guard object, so the flag is reset even when an ASSERT returns early.
  struct WithoutFallocate {
    WithoutFallocate() { reserve_log_room_without_fallocate(true); }
    ~WithoutFallocate() { reserve_log_room_without_fallocate(false); }
  } without_fallocate;
  testing::TempDir dir;
  testing::TempDir copy;
  auto writer = open_archive(dir.path());
  ASSERT_TRUE(writer) << writer.error();
  testing::exec_ok(*writer, "CREATE TABLE t (x)");
  for (int row = 1; row <= 3; ++row) {
    auto tx = Transaction::begin(*writer);
    ASSERT_TRUE(tx);
    testing::exec_ok(*writer, "INSERT INTO t VALUES (randomblob(5000))");
    ASSERT_TRUE(tx->prepare_commit());
    ASSERT_TRUE(tx->commit());
  }
  const std::filesystem::path wal = dir / (std::string(archive_file_name) + "-wal");
  std::ifstream in(wal, std::ios::binary);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(log.size(), 4096u);
  // The last 4,096 bytes of the log are zeros: the room written past the last frame.
  EXPECT_EQ(log.substr(log.size() - 4096), std::string(4096, '\0')) << "no room written past the end";
  // Copying both files while the writer is still open leaves the copy as a crash would. Opening it
  // recovers from the log.
  std::filesystem::copy_file(dir / archive_file_name, copy / archive_file_name);
  std::filesystem::copy_file(wal, copy / (std::string(archive_file_name) + "-wal"));
  auto recovered = open_archive(copy.path());
  ASSERT_TRUE(recovered) << recovered.error();
  // Three rows of 5,000 bytes each give "3 15000".
  EXPECT_EQ(testing::scalar(*recovered, "SELECT count(*) || ' ' || sum(length(x)) FROM t"), "3 15000");
}

// Once the program is ending, a statement on a connection that gives way stops, unless its thread has
// work to finish.
TEST(GivingWayDeathTest, AStatementStopsOnceTheProgramEndsUnlessItsWorkIsToBeFinished) {
  // The threadsafe style runs the block in a fresh child process. Exit codes 2 to 5 name the step
  // that failed, and 0 means the last statement was interrupted.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        testing::TempDir dir;
        auto conn = open_archive(dir.path());
        if (!conn) std::_Exit(2);
        conn->give_way_when_ending();
        const std::string counting =
            "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100000) SELECT count(*) FROM c";
        if (testing::scalar(*conn, counting) != "100000") std::_Exit(3);
        base::begin_ending();
        {
          const base::FinishEvenWhenEnding finish;
          if (testing::scalar(*conn, counting) != "100000") std::_Exit(4);
        }
        auto stmt = Statement::prepare(*conn, counting);
        std::_Exit(stmt && !stmt->step() && conn->primary_error_code() == SQLITE_INTERRUPT ? 0 : 5);
      },
      ::testing::ExitedWithCode(0), "");
}

// Binding an empty span must give a zero-length blob: typeof reports "blob", not "null".
TEST(Binding, EmptyBlobStaysABlob) {
  auto opened = memory();
  ASSERT_TRUE(opened) << opened.error();
  Connection& conn = *opened;
  auto stmt = Statement::prepare(conn, "SELECT typeof(?)");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(stmt->bind_blob(1, {}));
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(stmt->column_text(0), "blob");
}

}  // namespace
}  // namespace zarvelon::db
