#pragma once
// Small SQL helpers for tests: one value or one column from a query.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/sqlite.hpp"

namespace zarvelon::testing {

// The first column of the first row as text ("" when there is no row, "NULL" for NULL).
inline std::string scalar(db::Connection& conn, const std::string& sql) {
  auto stmt = db::Statement::prepare(conn, sql);
  if (!stmt) {
    ADD_FAILURE() << stmt.error();
    return {};
  }
  auto row = stmt->step();
  if (!row) {
    ADD_FAILURE() << row.error();
    return {};
  }
  if (!*row) return {};
  return stmt->column_type(0) == SQLITE_NULL ? "NULL" : stmt->column_text(0);
}

inline std::vector<std::string> column(db::Connection& conn, const std::string& sql) {
  std::vector<std::string> out;
  auto stmt = db::Statement::prepare(conn, sql);
  if (!stmt) {
    ADD_FAILURE() << stmt.error();
    return out;
  }
  while (true) {
    auto row = stmt->step();
    if (!row) {
      ADD_FAILURE() << row.error();
      break;
    }
    if (!*row) break;
    out.push_back(stmt->column_type(0) == SQLITE_NULL ? "NULL" : stmt->column_text(0));
  }
  return out;
}

inline void exec_ok(db::Connection& conn, const std::string& sql) {
  auto done = conn.execute_batch(sql);
  ASSERT_TRUE(done) << done.error();
}

}  // namespace zarvelon::testing
