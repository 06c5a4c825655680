#include "db/sqlite.hpp"

#include <gtest/gtest.h>

#include "support/sql.hpp"

namespace zarvelon::db {
namespace {

Connection memory() {
  auto conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(conn);
  return std::move(*conn);
}

TEST(ErrorText, PrepareFailureNamesTheSqlAndOffset) {
  Connection conn = memory();
  auto stmt = Statement::prepare(conn, "SELECT 1 FROM WHERE");
  ASSERT_FALSE(stmt);
  EXPECT_EQ(stmt.error(), "near \"WHERE\": syntax error in SELECT 1 FROM WHERE at offset 14");
  // Without a known position the message stands alone.
  auto missing = Statement::prepare(conn, "SELECT * FROM nowhere");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no such table: nowhere");
}

TEST(ErrorText, BatchFailureNamesTheRestOfTheBatch) {
  Connection conn = memory();
  auto done = conn.execute_batch("CREATE TABLE a (x); SELEC 1; SELECT 2;");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "near \"SELEC\": syntax error in  SELEC 1; SELECT 2; at offset 1");
  // The statement before the failure stays applied.
  EXPECT_EQ(testing::scalar(conn, "SELECT count(*) FROM sqlite_master WHERE name = 'a'"), "1");
}

TEST(ErrorText, RunFailureIsTheMessageAlone) {
  Connection conn = memory();
  testing::exec_ok(conn, "CREATE TABLE t (x TEXT NOT NULL)");
  auto done = conn.execute_statement("INSERT INTO t VALUES (NULL)");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "NOT NULL constraint failed: t.x");
}

TEST(Transactions, DroppedWithoutCommitRollsBack) {
  Connection conn = memory();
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

TEST(Binding, EmptyBlobStaysABlob) {
  Connection conn = memory();
  auto stmt = Statement::prepare(conn, "SELECT typeof(?)");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(stmt->bind_blob(1, {}));
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(stmt->column_text(0), "blob");
}

}  // namespace
}  // namespace zarvelon::db
