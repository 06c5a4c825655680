#include "db/sqlite.hpp"

#include <gtest/gtest.h>

#include "db/archive.hpp"
#include "support/full_disk.hpp"
#include "support/sql.hpp"
#include "support/temp_dir.hpp"

namespace zarvelon::db {
namespace {

std::expected<Connection, std::string> memory() {
  return Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

TEST(ErrorText, PrepareFailureNamesTheSqlAndOffset) {
  auto opened = memory();
  ASSERT_TRUE(opened) << opened.error();
  Connection& conn = *opened;
  auto stmt = Statement::prepare(conn, "SELECT 1 FROM WHERE");
  ASSERT_FALSE(stmt);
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
    EXPECT_EQ(testing::scalar(*reader, "SELECT count(*) FROM t"), "0");
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(testing::scalar(*reader, "SELECT count(*) FROM t"), "1");
  {
    auto tx = Transaction::begin(*writer);
    ASSERT_TRUE(tx);
    testing::exec_ok(*writer, "INSERT INTO t VALUES (" + big + ")");
    disk.allow(50'000);
    auto prepared = tx->prepare_commit();
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error(), "database or disk is full");
  }
  disk.empty();
  EXPECT_EQ(testing::scalar(*reader, "SELECT count(*) FROM t"), "1");
  testing::exec_ok(*writer, "INSERT INTO t VALUES (1)");
  EXPECT_EQ(testing::scalar(*reader, "SELECT count(*) FROM t"), "2");
}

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
