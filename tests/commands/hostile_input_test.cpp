// What a hostile site or page sends reaches the commands' answers safely: replies nested past
// the readers' limit are refused, paths that hold a NUL open nothing.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "base/system_error.hpp"
#include "commands/commands.hpp"
#include "db/settings.hpp"
#include "outbox/outbox.hpp"
#include "support/app_fixture.hpp"
#include "support/deep_json.hpp"
#include "support/nul_paths.hpp"
#include "support/pack_writer.hpp"
#include "support/sql.hpp"
#include "sync/http.hpp"
#include "sync/json_value.hpp"
#include "sync/site.hpp"

namespace zarvelon::commands {
namespace {

using Json = nlohmann::json;
using testing::json_reply;

// HostileInput adds nothing to AppTest; its tests use the fixture's site stub, data folder, call
// and open as they stand.
class HostileInput : public testing::AppTest {};

// Each answer is written out again on a job's thread, where a value a hundred
// thousand deep once exhausted the stack.
TEST_F(HostileInput, SiteRepliesNestedPastTheLimitAreRefusedWithTheReadingError) {
  // The bound comes from sync::max_json_depth itself, so the cases at limit and limit + 1 move
  // with it if it ever changes.
  const std::size_t limit = static_cast<std::size_t>(sync::max_json_depth);
  // A refused reply must produce exactly this payload: the reading failure prefix followed by the
  // too-deep text.
  const std::string unreadable = std::string(sync::json_failure_prefix) + sync::nested_too_deep_text();
  struct Case {
    std::string text;
    bool read;
  };
  // Five texts: arrays and objects a hundred thousand deep, arrays one level past the bound, and
  // arrays and objects exactly at it; only the last two are read.
  for (const Case& c : {Case{testing::nested_arrays(100'000), false}, Case{testing::nested_objects(100'000), false},
                        Case{testing::nested_arrays(limit + 1), false}, Case{testing::nested_arrays(limit), true},
                        Case{testing::nested_objects(limit), true}}) {
    SCOPED_TRACE(std::to_string(c.text.size()) + " bytes");
    // Both routes serve the same text, so each of the two commands below meets every depth case.
    site.answer(std::string(sync::search_path), json_reply(c.text));
    site.answer("/api/source", json_reply(c.text));
    for (const auto& [command, args] :
         {std::pair<std::string, Json>{"site_search", {{"q", "x"}}},
          std::pair<std::string, Json>{"source", {{"ref", std::to_string(c.text.size())}}}}) {
      SCOPED_TRACE(command);
      const auto answer = call(command, args);
      // A read reply comes back byte for byte as the payload with ok set; a refused one comes back
      // with ok false and the reading error instead.
      EXPECT_EQ(answer.ok, c.read);
      EXPECT_EQ(answer.payload, c.read ? c.text : unreadable);
    }
  }
  db::Connection conn = open();
  // The count of 2 matches the two cases that were read, each asked for under its own ref taken
  // from the text's size; refused replies add no row.
  EXPECT_EQ(testing::scalar(conn, "SELECT count(*) FROM source_cache"), "2");

  // The send's own reply is nested far past the bound, yet the send itself must still count as
  // done.
  site.answer("/send", json_reply(testing::nested_arrays(100'000)));
  const auto sent = call("send", {{"kind", "submit"}, {"fields", {{"title", "x"}}}, {"files", Json::array()}});
  ASSERT_TRUE(sent.ok) << sent.payload;
  // The unreadable reply becomes a null answer rather than failing a send the site already took.
  EXPECT_EQ(sent.payload, R"({"status":"sent","answer":null})");
}

TEST_F(HostileInput, SendRefusesAFilePathThatHoldsANul) {
  site.answer("/send", json_reply("{}"));
  // Every NUL path must give this payload: the outbox's file prefix followed by the system text
  // for EINVAL.
  const std::string refused = std::string(outbox::unreadable_file_prefix) + base::os_error_text(EINVAL);
  for (const testing::NulPath& c : testing::nul_paths(data.path(), "secret", "pdf", "secret bytes")) {
    SCOPED_TRACE(c.where);
    const auto answer = call("send", {{"kind", "submit"}, {"fields", {{"title", "x"}}}, {"files", {c.path}}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, refused);
  }
  // No request reached the site and no outbox row was stored, so a NUL path stops the send before
  // anything leaves or is queued.
  EXPECT_TRUE(site.requests_to("/send").empty());
  db::Connection conn = open();
  EXPECT_EQ(testing::scalar(conn, "SELECT count(*) FROM outbox"), "0");
}

TEST_F(HostileInput, ImportPackRefusesAPathThatHoldsANul) {
  Json pack = testing::pack_json("2025-03-01T00:00:00Z");
  // With one catalog row in the pack, an import that wrongly went through would leave an article
  // and an imported_at key, which the checks below would catch.
  pack["catalog"].push_back(testing::catalog_row_json(5));
  pack["ids"].push_back(5);
  // The same shape as for send: the pack prefix followed by EINVAL's system text.
  const std::string refused = std::string(unreadable_pack_prefix) + base::os_error_text(EINVAL);
  for (const testing::NulPath& c :
       testing::nul_paths(data.path(), "small", "zarvelon", testing::make_pack_file(pack.dump()))) {
    SCOPED_TRACE(c.where);
    const auto answer = call("import_pack", {{"path", c.path}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, refused);
  }
  db::Connection conn = open();
  EXPECT_EQ(db::kv_get(conn, db::keys::imported_at), std::nullopt);
  EXPECT_EQ(testing::scalar(conn, "SELECT count(*) FROM articles"), "0");
}

}  // namespace
}  // namespace zarvelon::commands
