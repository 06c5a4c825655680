// The data folder follows what the archive holds, through the window's own path: the commands'
// jobs at the archive executor, the upkeep once none waits, and the close of the window. The
// page's connection is open and reading throughout, as in the window.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "db/archive.hpp"
#include "pack/pack_file.hpp"
#include "support/app_fixture.hpp"
#include "support/bulky_pack.hpp"
#include "support/pack_writer.hpp"
#include "support/sql.hpp"

namespace zarvelon::commands {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
using testing::file_bytes;
using testing::folder_bytes;

constexpr std::size_t body_bytes = 12'000;
constexpr std::int64_t articles = 600;
constexpr std::int64_t kept = 5;
constexpr std::uintmax_t mib = 1 << 20;

class FolderSize : public testing::AppTest {
 protected:
  std::filesystem::path archive_dir() const { return data / "data"; }
  std::uintmax_t archive_bytes() const { return file_bytes(archive_dir() / db::archive_file_name); }

  void wait_until_idle() {
    while (app.work_in_flight()) std::this_thread::sleep_for(1ms);
  }

  std::int64_t page_count(const std::string& sql) {
    const auto answer = call("query", {{"sql", sql}, {"params", Json::array()}});
    EXPECT_TRUE(answer.ok) << answer.payload;
    return answer.ok ? Json::parse(answer.payload)[0]["n"].get<std::int64_t>() : -1;
  }

  void import_through_the_page(const Json& pack, const std::string& name) {
    testing::write_file(data / name, testing::make_pack_file(pack.dump()));
    const auto answer = call("import_pack", {{"path", (data / name).string()}});
    ASSERT_TRUE(answer.ok) << answer.payload;
  }
};

// The size of a fresh archive that took only `pack`.
std::uintmax_t fresh_archive_bytes(const Json& pack) {
  testing::TempDir dir;
  {
    auto conn = db::open_archive(dir.path());
    EXPECT_TRUE(conn) << conn.error();
    auto imported = pack::import_pack_file(*conn, testing::make_pack_file(pack.dump()));
    EXPECT_TRUE(imported) << imported.error();
  }
  return file_bytes(dir / db::archive_file_name);
}

TEST_F(FolderSize, ALargeImportAndTheWindowsCloseLeaveTheArchiveAlone) {
  EXPECT_EQ(page_count("SELECT count(*) AS n FROM articles"), 0);
  import_through_the_page(testing::bulky_pack_json(1, articles, body_bytes), "large.zarvelon");
  wait_until_idle();
  EXPECT_TRUE(app.cut_archive_log(5s));

  EXPECT_GT(archive_bytes(), 20 * mib);
  EXPECT_LE(folder_bytes(archive_dir()), archive_bytes() * 11 / 10);
  EXPECT_EQ(page_count("SELECT count(*) AS n FROM articles WHERE body_text IS NOT NULL"), articles);
}

// A sync, an import or a removal that leaves a handful of articles (or bodies) leaves a file
// within a megabyte of a fresh archive that took only what is left.
TEST_F(FolderSize, ARemovalOfMostOfTheArchiveLeavesWhatAFreshArchiveOfTheRestTakes) {
  struct Case {
    const char* name;
    std::function<void()> remove;
    Json rest;  // what is left, as a pack
  };
  std::vector<std::int64_t> ids;
  for (std::int64_t id = 1; id <= kept; ++id) ids.push_back(id);
  Json bodiless = testing::bulky_pack_json(1, kept, body_bytes);
  for (std::int64_t id = kept + 1; id <= articles; ++id) {
    bodiless["catalog"].push_back(testing::catalog_row_json(id));
    bodiless["ids"].push_back(id);
  }
  std::vector<std::int64_t> removed;
  for (std::int64_t id = kept + 1; id <= articles; ++id) removed.push_back(id);

  const std::vector<Case> cases{
      {"a pack that prunes", [&] { import_through_the_page(testing::prune_pack_json(ids), "prune.zarvelon"); },
       testing::bulky_pack_json(1, kept, body_bytes)},
      {"a sync whose site pruned",
       [&] {
         catalog["ids"] = ids;
         const auto answer = call("sync_now");
         ASSERT_TRUE(answer.ok) << answer.payload;
       },
       testing::bulky_pack_json(1, kept, body_bytes)},
      {"the removal of bodies",
       [&] {
         const auto answer = call("remove", {{"ids", removed}});
         ASSERT_EQ(answer.payload, std::to_string(removed.size()));
       },
       bodiless},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto conn = db::open_archive(archive_dir());
      ASSERT_TRUE(conn) << conn.error();
      ASSERT_TRUE(conn->execute_batch("DELETE FROM articles; DELETE FROM articles_fts; DELETE FROM kv;"));
    }
    import_through_the_page(testing::bulky_pack_json(1, articles, body_bytes), "large.zarvelon");
    EXPECT_EQ(page_count("SELECT count(*) AS n FROM articles"), articles);
    c.remove();
    wait_until_idle();

    EXPECT_LE(archive_bytes(), fresh_archive_bytes(c.rest) + mib);
    EXPECT_EQ(file_bytes(archive_dir() / (std::string(db::archive_file_name) + "-wal")), 0u);
    EXPECT_EQ(page_count("SELECT count(*) AS n FROM articles WHERE body_text IS NOT NULL"), kept);
  }
}

}  // namespace
}  // namespace zarvelon::commands
