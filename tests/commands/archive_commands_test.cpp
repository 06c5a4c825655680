// The archive commands by what they do: each runs on the same seeded archive, and afterwards the
// archive and the requests that reached the site must be what that command makes of them, and
// nothing else. So a command whose body is another's (a slip in the command table) fails here
// even when both answer alike.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "db/sqlite.hpp"
#include "pack/pack_file.hpp"
#include "support/app_fixture.hpp"
#include "support/pack_writer.hpp"
#include "support/sql.hpp"
#include "sync/sync.hpp"

namespace zarvelon::commands {
namespace {

using Json = nlohmann::json;
using testing::json_reply;

// What the commands can change, in one line.
constexpr const char* archive_state_sql = R"sql(
SELECT 'articles ' || coalesce((SELECT group_concat(id) FROM (SELECT id FROM articles ORDER BY id)), '-')
    || '; bodies ' || coalesce((SELECT group_concat(id) FROM (SELECT id FROM articles WHERE body_html IS NOT NULL ORDER BY id)), '-')
    || '; wanted ' || coalesce((SELECT group_concat(kind || ':' || value) FROM (SELECT * FROM wanted ORDER BY kind, value)), '-')
    || '; download ' || coalesce((SELECT value FROM kv WHERE key = 'download'), '-')
    || '; outbox ' || coalesce((SELECT group_concat(id) FROM (SELECT id FROM outbox ORDER BY id)), '-')
    || '; sources ' || coalesce((SELECT group_concat(ref) FROM (SELECT ref FROM source_cache ORDER BY ref)), '-')
    || '; synced ' || (SELECT count(*) FROM kv WHERE key = 'synced_at')
)sql";

// The state query's line right after SetUp has seeded the archive: three imported articles, bodies
// for 1 and 2 only, one wanted topic, no download key (so '-'), outbox row 1, no cached source,
// and no synced_at key. Cases whose command changes nothing in the archive expect exactly this
// line.
constexpr const char* seeded_state =
    "articles 1,2,3; bodies 1,2; wanted topic:שבת; download -; outbox 1; sources -; synced 0";

// Stands for the path of a pack the fixture writes (article 4, with its body).
constexpr const char* pack_path_mark = "<pack>";

// One row of the table: the command and its arguments as the page would send them, the exact reply
// payload, the state line afterwards, and the site paths. The name names the test instance and is
// all PrintTo shows of a case.
struct EffectCase {
  const char* name;
  const char* command;
  Json args;
  std::string reply;
  std::string state_after;
  std::vector<std::string> site_paths;  // the paths of the requests that reached the site, in order
};

// GoogleTest calls this overload to describe a parameter in its output; printing only the name
// keeps the Json arguments and the long state lines out of it.
void PrintTo(const EffectCase& c, std::ostream* out) { *out << c.name; }

// Each test instance runs SetUp on its own, so every case starts from the same seeded archive and
// site. One command's effects never carry over to the next case.
class ArchiveCommandEffects : public testing::AppTest, public ::testing::WithParamInterface<EffectCase> {
 protected:
  // The base SetUp comes first, because the archive, the fake site and the catalog this method
  // fills are all set up there.
  void SetUp() override {
    AppTest::SetUp();
    // Article 3 is in the catalog without a body. This is what gives the download and sync_now
    // cases a body to fetch and the remove case one article that answers nothing.
    Json pack = testing::pack_json("2025-02-01T00:00:00Z");
    for (const int id : {1, 2, 3}) {
      pack["catalog"].push_back(testing::catalog_row_json(id));
      pack["ids"].push_back(id);
    }
    for (const int id : {1, 2}) pack["bodies"].push_back(testing::body_row_json(id));
    db::Connection conn = open();
    // The seed goes through the same pack importer that import_pack uses, not through raw inserts,
    // so the seeded rows have the shape the commands expect.
    auto imported = pack::import_pack_file(conn, testing::make_pack_file(pack.dump()));
    ASSERT_TRUE(imported) << imported.error();
    // Packs carry no wanted pairs or outbox rows, so these are inserted directly. Outbox id 1 is
    // the row that discard_outbox removes and that sync_now sends.
    testing::exec_ok(conn,
                     "INSERT INTO wanted (kind, value) VALUES ('topic', 'שבת');"
                     "INSERT INTO outbox (id, kind, fields) VALUES (1, 'submit', '{\"title\":\"ממתין\"}');");
    // If the seed did not give this exact line, every expected state in the table would fail for a
    // reason that is not the command's; the ASSERT stops the case here instead.
    ASSERT_EQ(state(), seeded_state);

    // This pack is dated later than the seed, so importing it is not skipped as older. It lists
    // ids 1 to 4, so nothing is removed: the expected result is added 1, bodies 1, removed 0,
    // skipped_older 0.
    Json next = testing::pack_json("2025-03-01T00:00:00Z");
    next["catalog"].push_back(testing::catalog_row_json(4));
    next["bodies"].push_back(testing::body_row_json(4));
    next["ids"] = {1, 2, 3, 4};
    // The import_pack case swaps pack_path_mark for this path, which depends on the fixture's data
    // folder and so cannot be written into the table.
    testing::write_file(data / "next.zarvelon", testing::make_pack_file(next.dump()));

    // The site has the article without a body, takes sendings, and knows one source.
    catalog["ids"] = {1, 2, 3};
    // The bodies endpoint answers article 3's body whatever is asked, so both download and
    // sync_now end with bodies 1,2,3.
    site.answer("/api/sync/bodies", json_reply(Json{{"rows", {testing::body_row_json(3)}}}.dump()));
    site.answer("/send", json_reply(R"({"ok":true})"));
    site.answer("/api/source", json_reply(R"({"ref":"Genesis 1","text":"בראשית"})"));
  }

  // A fresh connection per call reads only what the command has committed.
  std::string state() {
    db::Connection conn = open();
    return testing::scalar(conn, archive_state_sql);
  }

  // Paths come in arrival order; an empty list means the command never reached the site.
  std::vector<std::string> site_paths() {
    std::vector<std::string> paths;
    for (const auto& request : site.requests()) paths.push_back(request.path);
    return paths;
  }
};

TEST_P(ArchiveCommandEffects, DoesWhatItsNameSaysAndNothingElse) {
  const EffectCase& c = GetParam();
  Json args = c.args;
  // Only an argument equal to the mark is replaced; every other case passes its arguments
  // untouched.
  if (args.contains("path") && args["path"] == pack_path_mark) args["path"] = (data / "next.zarvelon").string();
  const auto answer = call(c.command, args);
  ASSERT_TRUE(answer.ok) << answer.payload;
  EXPECT_EQ(answer.payload, c.reply);
  EXPECT_EQ(state(), c.state_after);
  EXPECT_EQ(site_paths(), c.site_paths);
}

// Worked rows: remove of 1,2,3 answers 2, because only two articles had bodies, and the articles
// themselves stay listed. Send posts at once, so the archive is left as seeded. Sync_now asks for
// the catalog, sends outbox row 1, then fetches meta and bodies, and ends with an empty outbox and
// synced 1.
INSTANTIATE_TEST_SUITE_P(
    Table, ArchiveCommandEffects,
    ::testing::Values(
        EffectCase{"remove",
                   "remove",
                   {{"ids", {1, 2, 3}}},
                   "2",
                   "articles 1,2,3; bodies -; wanted topic:שבת; download -; outbox 1; sources -; synced 0",
                   {}},
        EffectCase{"download",
                   "download",
                   {{"ids", {3}}},
                   "1",
                   "articles 1,2,3; bodies 1,2,3; wanted topic:שבת; download -; outbox 1; sources -; synced 0",
                   {"/api/sync/bodies"}},
        EffectCase{"set_wanted_on",
                   "set_wanted",
                   {{"kind", "masechta"}, {"value", "berakhot"}, {"on", true}},
                   "null",
                   "articles 1,2,3; bodies 1,2; wanted masechta:berakhot,topic:שבת; download -; outbox 1; sources -; "
                   "synced 0",
                   {}},
        EffectCase{"set_wanted_off",
                   "set_wanted",
                   {{"kind", "topic"}, {"value", "שבת"}, {"on", false}},
                   "null",
                   "articles 1,2,3; bodies 1,2; wanted -; download -; outbox 1; sources -; synced 0",
                   {}},
        EffectCase{"set_download_mode",
                   "set_download_mode",
                   {{"mode", "chosen"}},
                   "null",
                   "articles 1,2,3; bodies 1,2; wanted topic:שבת; download chosen; outbox 1; sources -; synced 0",
                   {}},
        EffectCase{"discard_outbox",
                   "discard_outbox",
                   {{"id", 1}},
                   "null",
                   "articles 1,2,3; bodies 1,2; wanted topic:שבת; download -; outbox -; sources -; synced 0",
                   {}},
        EffectCase{"source",
                   "source",
                   {{"ref", "Genesis 1"}},
                   R"({"ref":"Genesis 1","text":"בראשית"})",
                   "articles 1,2,3; bodies 1,2; wanted topic:שבת; download -; outbox 1; sources Genesis 1; synced 0",
                   {"/api/source"}},
        EffectCase{"send",
                   "send",
                   {{"kind", "submit"}, {"fields", {{"title", "חדש"}}}, {"files", Json::array()}},
                   R"({"status":"sent","answer":{"ok":true}})",
                   seeded_state,
                   {"/send"}},
        EffectCase{
            "import_pack",
            "import_pack",
            {{"path", pack_path_mark}},
            R"({"created":"2025-03-01T00:00:00Z","added":1,"updated":0,"bodies":1,"removed":0,"skipped_older":0})",
            "articles 1,2,3,4; bodies 1,2,4; wanted topic:שבת; download -; outbox 1; sources -; synced 0",
            {}},
        EffectCase{
            "sync_now",
            "sync_now",
            Json::object(),
            R"({"added":0,"updated":0,"removed":0,"bodies":1,"cursor":"2025-01-02 10:00:00","sent":1,"failed":0})",
            "articles 1,2,3; bodies 1,2,3; wanted topic:שבת; download -; outbox -; sources -; synced 1",
            {"/api/sync/catalog", "/send", "/api/sync/meta", "/api/sync/bodies"}}),
    [](const ::testing::TestParamInfo<EffectCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace zarvelon::commands
