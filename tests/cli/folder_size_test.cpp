// --import and --sync beside an open window: a run that leaves most of the archive free leaves a
// compacted file and no log behind, though the window's connection keeps SQLite from removing the
// log when the run closes its own.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/process.hpp"
#include "db/archive.hpp"
#include "pack/pack_file.hpp"
#include "support/bulky_pack.hpp"
#include "support/fake_site.hpp"
#include "support/pack_writer.hpp"
#include "support/temp_dir.hpp"
#include "sync/site.hpp"
#include "sync/sync.hpp"

namespace zarvelon::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::size_t body_bytes = 12'000;
constexpr std::int64_t articles = 300;
constexpr std::uintmax_t mib = 1 << 20;

void import(const fs::path& dir, const json& pack) {
  auto conn = db::open_archive(dir);
  ASSERT_TRUE(conn) << conn.error();
  auto imported = pack::import_pack_file(*conn, make_pack_file(pack.dump()));
  ASSERT_TRUE(imported) << imported.error();
}

TEST(CommandLineFolderSize, ARunThatRemovesMostOfTheArchiveLeavesItCompacted) {
  const std::vector<std::int64_t> kept{1, 2, 3};
  FakeSite site;  // points ZARVELON_SITE, which the program inherits, at itself
  site.answer(
      std::string(sync::catalog_path),
      json_reply(json{{"version", 2}, {"cursor", "2025-03-01"}, {"rows", json::array()}, {"ids", kept}}.dump()));
  site.answer(std::string(sync::meta_path), json_reply(R"({"topics":[],"abbreviations":[]})"));
  TempDir fresh;
  import(fresh.path(), bulky_pack_json(1, static_cast<std::int64_t>(kept.size()), body_bytes));
  const std::uintmax_t fresh_bytes = file_bytes(fresh / db::archive_file_name);

  for (const std::vector<std::string>& args : {std::vector<std::string>{"--import", "prune.zarvelon", "archive"},
                                               std::vector<std::string>{"--sync", "archive"}}) {
    SCOPED_TRACE(args[0]);
    TempDir work;
    write_file(work / "prune.zarvelon", make_pack_file(prune_pack_json(kept).dump()));
    import(work / "archive", bulky_pack_json(1, articles, body_bytes));
    auto window = db::open_archive(work / "archive");
    ASSERT_TRUE(window) << window.error();

    const ProcessResult run = run_zarvelon(args, {work.path(), {}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_LE(file_bytes(work / "archive" / db::archive_file_name), fresh_bytes + mib);
    EXPECT_EQ(file_bytes(work / "archive" / (std::string(db::archive_file_name) + "-wal")), 0u);
  }
}

}  // namespace
}  // namespace zarvelon::testing
