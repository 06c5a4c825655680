// --sync as a user runs it, against a fake site on 127.0.0.1.

#include <gtest/gtest.h>

#include "cli/process.hpp"
#include "db/archive.hpp"
#include "support/fake_site.hpp"
#include "support/pack_writer.hpp"
#include "support/sql.hpp"
#include "support/temp_dir.hpp"
#include "sync/site.hpp"
#include "sync/sync.hpp"

namespace zarvelon::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// What the archive holds, to compare before and after a failing sync.
std::string snapshot(const fs::path& archive_dir) {
  auto conn = db::open_archive(archive_dir);
  EXPECT_TRUE(conn) << conn.error();
  if (!conn) return "";
  // Gives each id with its body time, then the cursor, e.g. 1:2025-01-01 00:00:00,2:2025-01-01
  // 00:00:00|2025-01-02 10:00:00; '-' stands for a missing body time or cursor.
  return scalar(
      *conn,
      "SELECT (SELECT group_concat(id || ':' || coalesce(body_updated_at, '-'), ',') FROM articles) || '|' || "
      "coalesce((SELECT value FROM kv WHERE key = 'cursor'), '-')");
}

class SyncMode : public ::testing::Test {
 protected:
  SyncMode() {
    // The fake site serves a catalog of articles 1 and 2 with a cursor, their bodies and one
    // topic, so a first sync adds both.
    json catalog = {{"version", 2}, {"cursor", "2025-01-02 10:00:00"}, {"rows", json::array()}, {"ids", {1, 2}}};
    json bodies = {{"rows", json::array()}};
    for (std::int64_t id : {1, 2}) {
      catalog["rows"].push_back(catalog_row_json(id));
      bodies["rows"].push_back(body_row_json(id));
    }
    site_.answer(std::string(sync::catalog_path), json_reply(catalog.dump()));
    site_.answer(std::string(sync::meta_path), json_reply(R"({"topics":["t"],"abbreviations":[]})"));
    site_.answer("/api/sync/bodies", json_reply(bodies.dump()));
  }

  ProcessResult run(const std::vector<std::string>& args, std::optional<std::string> site = std::nullopt) {
    RunOptions options{work_.path(), {}};
    // Without a site the child inherits ZARVELON_SITE as site_ set it; a given value replaces it,
    // such as a port where nothing listens.
    if (site) options.env.emplace_back(sync::site_variable, *site);
    return run_zarvelon(args, options);
  }
  fs::path operator/(const fs::path& rest) const { return work_ / rest; }

  FakeSite site_;  // points ZARVELON_SITE, which the program inherits, at itself
  TempDir work_;
};

TEST_F(SyncMode, SyncsANewFolderAndPrintsTheResult) {
  // The nested new/archive folder does not exist beforehand, so the sync must create it.
  const ProcessResult run = this->run({"--sync", "new/archive"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            R"({"added":2,"updated":0,"removed":0,"bodies":2,"cursor":"2025-01-02 10:00:00","sent":0,"failed":0})"
            "\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(snapshot(*this / "new/archive"), "1:2025-01-01 00:00:00,2:2025-01-01 00:00:00|2025-01-02 10:00:00");
  // A sync of a new folder asks for the catalog exactly once.
  EXPECT_EQ(site_.requests_to(sync::catalog_path).size(), 1u);
}

TEST_F(SyncMode, FailuresGoToStandardErrorAndKeepTheArchive) {
  // A first good sync leaves an archive with articles and a cursor, which every failing run below
  // must keep as it is.
  ASSERT_EQ(run({"--sync", "archive"}).exit_code, 0);
  const std::string before = snapshot(*this / "archive");

  // From here the meta path answers 500, which only the case using the inherited site reaches; the
  // other case cannot connect at all.
  site_.answer(std::string(sync::meta_path), json_reply("{}", 500));
  struct Case {
    const char* what;
    std::optional<std::string> site;
    std::string err;
  };
  const Case cases[] = {
      {"no site listening", "http://127.0.0.1:1", std::string(sync::no_connection_text) + "\n"},
      {"the site fails", std::nullopt, sync::site_error_text(500) + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProcessResult run = this->run({"--sync", "archive"}, c.site);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(snapshot(*this / "archive"), before);
  }
}

// Both modes open the folder the same way; neither may harm a file that is not an archive.
TEST_F(SyncMode, AFolderThatIsNoArchiveFailsForBothModes) {
  write_file(*this / "good.zarvelon", make_pack_file(pack_json().dump()));
  write_file(*this / "blocker", "a file where a folder should be");
  fs::create_directory(*this / "junk");
  const std::string junk(8192, 'j');
  write_file(*this / "junk" / "archive.sqlite", junk);

  struct Case {
    std::vector<std::string> args;
    const char* err;
  };
  // blocker is a file, so it can be neither the archive folder nor its parent; junk holds an
  // archive.sqlite that is not a SQLite database.
  const Case cases[] = {
      {{"--sync", "blocker/archive"}, "Not a directory\n"},
      {{"--sync", "blocker"}, "Not a directory\n"},
      {{"--sync", "junk"}, "file is not a database\n"},
      {{"--import", "good.zarvelon", "blocker/archive"}, "Not a directory\n"},
      {{"--import", "good.zarvelon", "junk"}, "file is not a database\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const ProcessResult run = this->run(c.args);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
  // The junk file must still hold its 8192 bytes, and the site must have seen no request, so each
  // mode fails on opening the folder before any network call.
  EXPECT_EQ(read_text(*this / "junk" / "archive.sqlite"), junk);
  EXPECT_TRUE(site_.requests().empty());
}

}  // namespace
}  // namespace zarvelon::testing
