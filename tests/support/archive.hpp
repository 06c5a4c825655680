#pragma once
// A test with a fresh archive database in its own temporary folder.

#include <gtest/gtest.h>

#include <optional>

#include "db/archive.hpp"
#include "support/temp_dir.hpp"

namespace zarvelon::testing {

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::open_archive(dir.path());
    ASSERT_TRUE(opened) << opened.error();
    connection.emplace(std::move(*opened));
  }
  db::Connection& conn() { return *connection; }

  TempDir dir;
  std::optional<db::Connection> connection;
};

}  // namespace zarvelon::testing
