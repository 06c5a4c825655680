// The archive sync against a fake site: order of the steps, what each failure leaves
// behind, the body batches, the choice of bodies and their clearing.

#include "sync/sync.hpp"

#include <gtest/gtest.h>

#include <map>

#include "db/settings.hpp"
#include "outbox/outbox.hpp"
#include "support/archive.hpp"
#include "support/deep_json.hpp"
#include "support/fake_site.hpp"
#include "support/pack_writer.hpp"
#include "support/read_timeout.hpp"
#include "support/sql.hpp"
#include "sync/http.hpp"
#include "sync/site.hpp"
#include "sync/text.hpp"

namespace zarvelon::sync {
namespace {

using nlohmann::json;
using testing::column;
using testing::exec_ok;
using testing::json_reply;
using testing::scalar;

// Reads the comma-separated ids after "?ids=" in request order, keeping repeats and signs:
// "/api/sync/bodies?ids=3,-7,1,3" gives {3, -7, 1, 3}. A target without "?ids=", or with nothing
// after it, gives an empty list.
std::vector<std::int64_t> ids_in(const std::string& target) {
  std::vector<std::int64_t> ids;
  const std::size_t at = target.find("?ids=");
  if (at == std::string::npos) return ids;
  // 5 is the length of "?ids=".
  std::string rest = target.substr(at + 5);
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    ids.push_back(std::stoll(rest.substr(0, comma)));
    // With no comma left, `substr(0, npos)` took the last id whole and the loop ends.
    rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
  }
  return ids;
}

// Each handler reads the fixture's members when a request arrives, not when `SetUp` runs. A test
// can therefore change `catalog`, `meta`, `bodies` or set a canned reply at any time before
// syncing, and the next request sees it.
class Sync : public testing::ArchiveTest {
 protected:
  void SetUp() override {
    ArchiveTest::SetUp();
    site.answer(std::string(catalog_path),
                [this](const testing::Received&) { return catalog_reply.value_or(json_reply(catalog.dump())); });
    site.answer(std::string(meta_path),
                [this](const testing::Received&) { return meta_reply.value_or(json_reply(meta.dump())); });
    // Answers only the requested ids the test has bodies for, in the order they were asked; ids it
    // does not know are left out of "rows".
    site.answer("/api/sync/bodies", [this](const testing::Received& r) {
      if (bodies_reply) return *bodies_reply;
      json rows = json::array();
      for (const std::int64_t id : ids_in(r.target)) {
        if (auto it = bodies.find(id); it != bodies.end()) rows.push_back(it->second);
      }
      return json_reply(json{{"rows", rows}}.dump());
    });
    // Every outbox post succeeds unless a test answers "/send" differently.
    site.answer("/send", json_reply(R"({"ok":true})"));
  }

  // An article the site has, with its body.
  void publish(std::int64_t id, const std::string& updated_at = "2025-01-01 00:00:00",
               std::optional<std::string> published_at = std::nullopt) {
    // The article goes into the changed rows and into the full id list; its body is kept for the
    // bodies handler.
    json row = testing::catalog_row_json(id, updated_at);
    if (published_at) row["published_at"] = *published_at;
    catalog["rows"].push_back(row);
    catalog["ids"].push_back(id);
    bodies[id] = testing::body_row_json(id, updated_at);
  }

  // A new catalog: no rows changed since the cursor, the same ids.
  void nothing_new(const std::string& cursor) {
    // The ids stay as they are, so nothing is pruned; only the cursor moves.
    catalog["rows"] = json::array();
    catalog["cursor"] = cursor;
  }

  std::expected<SyncResult, std::string> sync() { return sync_archive(conn()); }

  // Syncs the catalog while the site sends no bodies.
  bool apply_catalog_only() {
    // The empty body reply lets the catalog and meta apply without storing any body. Requests are
    // forgotten afterwards so later checks see only their own.
    bodies_reply = json_reply(R"({"rows":[]})");
    auto result = sync();
    bodies_reply.reset();
    site.forget_requests();
    if (!result) ADD_FAILURE() << result.error();
    return result.has_value();
  }

  // What the archive holds, to compare before and after a failing sync.
  std::string snapshot() {
    // Puts ids, update stamps, body stamps, cursor, sync time, topic count and outbox count into
    // one string, so any change a failed sync leaves behind makes two snapshots differ. Missing
    // values read as '-'.
    return scalar(conn(),
                  "SELECT (SELECT group_concat(id || ':' || updated_at || ':' || coalesce(body_updated_at, '-'), ',') "
                  "FROM articles) || '|' || coalesce((SELECT value FROM kv WHERE key = 'cursor'), '-') || '|' || "
                  "coalesce((SELECT value FROM kv WHERE key = 'synced_at'), '-') || '|' || "
                  "(SELECT count(*) FROM topics) || '|' || (SELECT count(*) FROM outbox)");
  }

  void queue_submission() {
    // With the site variable pointing at a port nothing answers, `outbox_send` has to queue the
    // submission, which the assertion requires.
    testing::SiteVariable offline("http://127.0.0.1:1");
    auto queued = outbox::outbox_send(conn(), "submit", json{{"n", 1}}, {});
    ASSERT_TRUE(queued && queued->status == outbox::SendResult::Status::queued);
  }

  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const auto& r : site.requests()) out.push_back(r.path);
    return out;
  }

  // Version 2 with no rows or ids: an empty site unless a test publishes.
  json catalog = {{"version", 2}, {"cursor", "2025-01-02 10:00:00"}, {"rows", json::array()}, {"ids", json::array()}};
  json meta = {{"topics", {"t1", "t2"}}, {"abbreviations", {{{"abbr", "a"}, {"expansion", "b"}, {"kind", "k"}}}}};
  std::map<std::int64_t, json> bodies;
  std::optional<testing::Canned> catalog_reply;
  std::optional<testing::Canned> meta_reply;
  std::optional<testing::Canned> bodies_reply;
  testing::FakeSite site;
};

TEST(SyncResultJson, KeysInOrderWithoutBlanks) {
  // Keys come in a fixed order with no blanks. The largest 64-bit count prints in full, and a
  // quote and a backslash in the cursor are escaped.
  EXPECT_EQ(sync_result_to_json(SyncResult{2, 0, 0, 3, "2025-01-02 10:00:00", 1, 0}),
            R"({"added":2,"updated":0,"removed":0,"bodies":3,"cursor":"2025-01-02 10:00:00","sent":1,"failed":0})");
  EXPECT_EQ(
      sync_result_to_json(SyncResult{0, 1, 18446744073709551615u, 0, "a\"b\\", 0, 7}),
      R"({"added":0,"updated":1,"removed":18446744073709551615,"bodies":0,"cursor":"a\"b\\","sent":0,"failed":7})");
}

TEST_F(Sync, FirstSyncRunsEveryStepInOrder) {
  // Article 2 has the later publication date, which is why its body is asked for before 1's below.
  publish(1, "2025-01-01 00:00:00", "2025-01-01");
  publish(2, "2025-01-01 00:00:00", "2025-02-01");
  queue_submission();
  auto result = sync();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(sync_result_to_json(*result),
            R"({"added":2,"updated":0,"removed":0,"bodies":2,"cursor":"2025-01-02 10:00:00","sent":1,"failed":0})");
  // The outbox is flushed right after the catalog arrives and before meta and bodies.
  EXPECT_EQ(paths(), (std::vector<std::string>{"/api/sync/catalog", "/send", "/api/sync/meta", "/api/sync/bodies"}));
  EXPECT_EQ(site.requests()[0].target, "/api/sync/catalog");
  EXPECT_EQ(site.requests()[3].target, "/api/sync/bodies?ids=2,1");
  EXPECT_EQ(db::kv_get(conn(), db::keys::cursor), "2025-01-02 10:00:00");
  EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM articles WHERE body_html IS NOT NULL"), "2");
  EXPECT_EQ(scalar(conn(), "SELECT group_concat(name) FROM topics"), "t1,t2");
  // `synced_at` is set, and is no later than SQLite's current time.
  EXPECT_EQ(scalar(conn(), "SELECT value = datetime('now') OR value < datetime('now') FROM kv WHERE key = 'synced_at'"),
            "1");
  EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM outbox"), "0");
}

// The records reader skips a key it does not know with a stack of its own, however deep its
// value: nothing of it is built, copied or written.
TEST_F(Sync, UnknownKeysOfAnyDepthAreSkipped) {
  publish(1);
  // Each reply gets a million-deep value under a key the records reader does not know: the dump's
  // closing "}" is dropped, the key is appended and the object closed again.
  const std::string deep = testing::nested_arrays(1'000'000);
  const auto with_deep_key = [&](const json& value) {
    std::string text = value.dump();
    text.pop_back();
    return json_reply(text + R"(,"extra":)" + deep + "}");
  };
  catalog_reply = with_deep_key(catalog);
  meta_reply = with_deep_key(meta);
  bodies_reply = with_deep_key(json{{"rows", json::array({bodies[1]})}});
  // On the small stack, a reader that recursed into the unknown value or built it would fail; the
  // sync must still count one added article and one body.
  testing::run_on_small_stack([&] {
    auto result = sync();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(sync_result_to_json(*result),
              R"({"added":1,"updated":0,"removed":0,"bodies":1,"cursor":"2025-01-02 10:00:00","sent":0,"failed":0})");
  });
  EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM topics"), "2");
}

TEST_F(Sync, SecondSyncWithNothingNewMakesTwoRequests) {
  publish(1);
  ASSERT_TRUE(sync());
  site.forget_requests();
  // The catalog reports no rows, the ids stay the same and the outbox is empty, so only the
  // catalog and meta requests are made.
  nothing_new("2025-01-03 00:00:00");
  auto result = sync();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, (SyncResult{0, 0, 0, 0, "2025-01-03 00:00:00", 0, 0}));
  EXPECT_EQ(paths(), (std::vector<std::string>{"/api/sync/catalog", "/api/sync/meta"}));
  // The stored cursor goes back as "since"; its blank becomes %20 while the colons stay.
  EXPECT_EQ(site.requests()[0].target, "/api/sync/catalog?since=2025-01-02%2010:00:00");
}

// The cursor goes back as the site wrote it, but for the bytes a URL cannot carry or would
// end the value at: blanks, control characters and "#".
TEST_F(Sync, CursorIsSentWithBlanksControlsAndHashEncoded) {
  struct Case {
    std::string cursor;
    std::string target;
  };
  // "+", "/", "%" and "~" pass through as written, unlike `percent_encode`. Blanks, control bytes
  // including NUL and 0x7F, and "#" are encoded.
  for (const Case& c : {Case{"2024-05-01 10:00:00+03", "/api/sync/catalog?since=2024-05-01%2010:00:00+03"},
                        Case{"", "/api/sync/catalog?since="}, Case{" a  b", "/api/sync/catalog?since=%20a%20%20b"},
                        Case{"x/y%z", "/api/sync/catalog?since=x/y%z"},
                        Case{"page#2", "/api/sync/catalog?since=page%232"},
                        Case{"a\nb\tc\r", "/api/sync/catalog?since=a%0Ab%09c%0D"},
                        Case{std::string("\0\x01\x1f\x7f~", 5), "/api/sync/catalog?since=%00%01%1F%7F~"}}) {
    SCOPED_TRACE(::testing::PrintToString(c.cursor));
    // Writing the cursor straight into kv stands for one left by an earlier sync.
    ASSERT_TRUE(db::kv_set(conn(), db::keys::cursor, c.cursor));
    site.forget_requests();
    ASSERT_TRUE(sync());
    ASSERT_FALSE(site.requests().empty());
    EXPECT_EQ(site.requests()[0].target, c.target);
  }
}

TEST_F(Sync, CatalogVersions) {
  publish(1);
  struct Case {
    std::int64_t version;
    bool accepted;
  };
  // Any version up to 2, including 0 and negative ones, is accepted; 3 and 1000 are refused as a
  // newer site.
  for (const Case& c : {Case{3, false}, Case{2, true}, Case{0, true}, Case{-5, true}, Case{1000, false}}) {
    SCOPED_TRACE(c.version);
    // Each round starts with no articles and no kv keys, so every round is a first sync.
    exec_ok(conn(), "DELETE FROM articles; DELETE FROM kv");
    queue_submission();
    catalog["version"] = c.version;
    const std::string before =
        scalar(conn(), "SELECT count(*) FROM articles") + db::kv_get(conn(), "cursor").value_or("-");
    auto result = sync();
    // Even a refused catalog version leaves the outbox empty, because the flush ran before the
    // version was judged.
    EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM outbox"), "0") << "the outbox is flushed first";
    if (c.accepted) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(result->sent, 1u);
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), newer_site_text);
    // After a refused version the article count and the cursor are unchanged and no sync time is
    // stored.
    EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM articles") + db::kv_get(conn(), "cursor").value_or("-"), before);
    EXPECT_FALSE(db::kv_get(conn(), db::keys::synced_at));
  }
}

TEST_F(Sync, FailedCatalogOrMetaLeavesTheArchiveAsItWas) {
  const testing::ShortReadTimeout short_read_timeout;
  publish(1);
  ASSERT_TRUE(sync());
  publish(2, "2025-03-01 00:00:00");
  catalog["cursor"] = "later";
  queue_submission();
  // The template filled with "" is the start that every unexpected-reply failure shares.
  const std::string unexpected = fill(unexpected_reply_template, "");
  struct Case {
    std::string name;
    std::optional<testing::Canned> catalog;
    std::optional<testing::Canned> meta;
    std::string text;
    bool prefix_only = false;
  };
  // A catalog lacking "ids" and meta whose topics are numbers both end as reading failures under
  // the unexpected-reply prefix; the catalog case also names the field and its position.
  const std::vector<Case> cases{
      {"catalog 500", json_reply("{}", 500), {}, site_error_text(500)},
      {"catalog garbage", testing::Canned{200, "<html>", "text/html"}, {}, unexpected + "Failed to read JSON: ", true},
      {"catalog shape",
       json_reply(R"({"version":2,"cursor":"x","rows":[]})"),
       {},
       unexpected + "Failed to read JSON: missing field `ids` at line 1 column 36"},
      {"meta 404", {}, json_reply("{}", 404), site_error_text(404)},
      {"meta shape", {}, json_reply(R"({"topics":[1]})"), unexpected + "Failed to read JSON: invalid type", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    catalog_reply = c.catalog;
    meta_reply = c.meta;
    const std::string before = scalar(conn(), "SELECT group_concat(id) FROM articles") + "|" +
                               db::kv_get(conn(), "cursor").value_or("-") + "|" +
                               db::kv_get(conn(), "synced_at").value_or("-");
    auto result = sync();
    ASSERT_FALSE(result);
    if (c.prefix_only) {
      EXPECT_TRUE(result.error().starts_with(c.text)) << result.error();
    } else {
      EXPECT_EQ(result.error(), c.text);
    }
    // Whichever request failed, the article ids, cursor and sync time are what they were before.
    EXPECT_EQ(scalar(conn(), "SELECT group_concat(id) FROM articles") + "|" +
                  db::kv_get(conn(), "cursor").value_or("-") + "|" + db::kv_get(conn(), "synced_at").value_or("-"),
              before);
  }
  catalog_reply.reset();
  meta_reply.reset();
}

TEST_F(Sync, BrokenSitesLeaveTheArchiveAndTheOutboxAlone) {
  const testing::ShortReadTimeout short_read_timeout;
  publish(1);
  ASSERT_TRUE(sync());
  queue_submission();
  const std::string before = snapshot();
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 50\r\n\r\n{\"version\":";
  const std::string unexpected = fill(unexpected_reply_template, "");
  struct Case {
    std::string bytes;
    testing::RawSite::Then then;
    std::string text;
  };
  // Failing before any head counts as no connection. Silence after the head is a read time-out,
  // and a close after it is a reading failure; both carry the unexpected-reply prefix.
  for (const Case& c : {Case{"", testing::RawSite::Then::close, std::string(no_connection_text)},
                        Case{"", testing::RawSite::Then::stall, std::string(no_connection_text)},
                        Case{head, testing::RawSite::Then::stall, unexpected + read_timeout_text()},
                        Case{head, testing::RawSite::Then::close, unexpected}}) {
    SCOPED_TRACE(c.bytes + (c.then == testing::RawSite::Then::close ? " close" : " stall"));
    testing::RawSite raw(c.bytes, c.then);
    auto result = sync();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(c.text)) << result.error();
    // The snapshot includes the outbox count, so a broken site must not flush the queued
    // submission either.
    EXPECT_EQ(snapshot(), before);
  }
  {
    // Nothing listens on port 1, so the catalog request itself fails to connect.
    testing::SiteVariable unreachable("http://127.0.0.1:1");
    auto result = sync();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), no_connection_text);
    EXPECT_EQ(snapshot(), before);
  }
}

TEST_F(Sync, FailedTransactionRollsBackEveryCatalogChange) {
  publish(1);
  ASSERT_TRUE(sync());
  publish(2);
  catalog["rows"][0]["updated_at"] = "2026-01-01 00:00:00";
  catalog["cursor"] = "later";
  meta["topics"] = {"other"};
  // The trigger makes the cursor write fail after the other catalog changes in the same run have
  // been made. The unchanged snapshot then shows they were all rolled back together.
  exec_ok(conn(),
          "CREATE TRIGGER no_cursor BEFORE UPDATE ON kv WHEN NEW.key = 'cursor' "
          "BEGIN SELECT RAISE(ABORT, 'cursor is stuck'); END");
  const std::string before = snapshot();
  auto result = sync();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "cursor is stuck");
  EXPECT_EQ(snapshot(), before);
  // The new topics were not applied either.
  EXPECT_EQ(scalar(conn(), "SELECT group_concat(name) FROM topics"), "t1,t2");
}

TEST_F(Sync, PruneAndOlderRows) {
  publish(1, "2025-05-01 00:00:00");
  publish(2);
  publish(3);
  ASSERT_TRUE(sync());
  // Row 1 comes with an older `updated_at` than the stored one and is not counted as updated; row
  // 2 is newer and counts as one update. Article 3 is missing from "ids" and is removed.
  catalog["rows"] = json::array(
      {testing::catalog_row_json(1, "2025-04-01 00:00:00"), testing::catalog_row_json(2, "2025-06-01 00:00:00")});
  catalog["ids"] = json::array({1, 2});
  auto result = sync();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->added, 0u);
  EXPECT_EQ(result->updated, 1u);
  EXPECT_EQ(result->removed, 1u);
  catalog["rows"] = json::array();
  catalog["ids"] = json::array();
  result = sync();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->removed, 2u);
  EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM articles"), "0");
  // Removed articles also lose their full-text rows.
  EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM articles_fts"), "0");
}

TEST_F(Sync, BodiesTravelInBatchesOfFifty) {
  // 120 bodies go out as 50 + 50 + 20.
  for (int id = 1; id <= 120; ++id) publish(id);
  auto result = sync();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->bodies, 120u);
  std::vector<std::size_t> sizes;
  for (const auto& r : site.requests_to("/api/sync/bodies")) sizes.push_back(ids_in(r.target).size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{50, 50, 20}));

  site.forget_requests();
  // An empty list stores nothing and makes no request at all.
  auto none = fetch_bodies(conn(), {});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);
  EXPECT_TRUE(site.requests().empty());
}

TEST_F(Sync, FetchBodiesKeepsTheOrderAndRepeatsOfItsList) {
  for (int id = 1; id <= 3; ++id) publish(id);
  catalog["rows"] = json::array();
  for (int id = 1; id <= 3; ++id) catalog["rows"].push_back(testing::catalog_row_json(id));
  ASSERT_TRUE(apply_catalog_only());
  // The list is sent as given. Stored count 3: id 3 twice and id 1 once, while -7 matches no
  // article.
  const std::vector<std::int64_t> ids{3, -7, 1, 3};
  auto stored = fetch_bodies(conn(), ids);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, 3u) << "3 twice, 1 once; -7 is not in the archive";
  EXPECT_EQ(site.requests_to("/api/sync/bodies").at(0).target, "/api/sync/bodies?ids=3,-7,1,3");
}

TEST_F(Sync, SecondBatchFailingKeepsTheFirst) {
  for (int id = 1; id <= 60; ++id) publish(id);
  int served = 0;
  site.answer("/api/sync/bodies", [&](const testing::Received& r) {
    // Only the second request fails: the first 50 bodies arrive, the last 10 do not.
    if (++served == 2) return json_reply("{}", 503);
    json rows = json::array();
    for (const std::int64_t id : ids_in(r.target)) rows.push_back(bodies.at(id));
    return json_reply(json{{"rows", rows}}.dump());
  });
  auto result = sync();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), site_error_text(503));
  // Bodies from the first batch stay, and the cursor was already stored before the bodies, but
  // `synced_at` is written only after a complete run.
  EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM articles WHERE body_html IS NOT NULL"), "50");
  EXPECT_EQ(db::kv_get(conn(), db::keys::cursor), "2025-01-02 10:00:00");
  EXPECT_FALSE(db::kv_get(conn(), db::keys::synced_at));

  auto again = sync();
  ASSERT_TRUE(again) << again.error();
  // The next sync asks only for the 10 bodies still missing, then records the sync time.
  EXPECT_EQ(again->bodies, 10u);
  EXPECT_TRUE(db::kv_get(conn(), db::keys::synced_at));
}

TEST_F(Sync, SiteLostBetweenBatches) {
  for (int id = 1; id <= 60; ++id) publish(id);
  site.answer("/api/sync/bodies", [&](const testing::Received& r) {
    // The next request finds no site.
    setenv(site_variable, "http://127.0.0.1:1", 1);
    json rows = json::array();
    for (const std::int64_t id : ids_in(r.target)) rows.push_back(bodies.at(id));
    return json_reply(json{{"rows", rows}}.dump());
  });
  auto result = sync();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), no_connection_text);
  EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM articles WHERE body_html IS NOT NULL"), "50");
  EXPECT_FALSE(db::kv_get(conn(), db::keys::synced_at));
}

TEST_F(Sync, FlushFailureEndsTheSyncBeforeAnythingIsApplied) {
  publish(1);
  queue_submission();
  site.answer("/send", json_reply("{}", 500));
  // The 500 reply makes the flush update the outbox row, which the trigger aborts. That error ends
  // the sync before meta, before bodies and before any catalog change is stored.
  exec_ok(conn(), "CREATE TRIGGER stuck BEFORE UPDATE ON outbox BEGIN SELECT RAISE(ABORT, 'outbox is stuck'); END");
  auto result = sync();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "outbox is stuck");
  EXPECT_EQ(paths(), (std::vector<std::string>{"/api/sync/catalog", "/send"}));
  EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM articles"), "0");
  EXPECT_FALSE(db::kv_get(conn(), db::keys::cursor));
}

TEST_F(Sync, FlushCountsGoIntoTheResult) {
  publish(1);
  queue_submission();
  queue_submission();
  int posts = 0;
  site.answer("/send", [&](const testing::Received&) {
    // The first post is refused with field errors and counts as failed; the second succeeds and
    // counts as sent.
    return ++posts == 1 ? json_reply(R"({"errors":{"email":"bad"}})", 400) : json_reply("{}");
  });
  auto result = sync();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->sent, 1u);
  EXPECT_EQ(result->failed, 1u);
}

TEST_F(Sync, BodyNotAskedForIsStoredWhenTheArticleIsHere) {
  publish(1);
  publish(2);
  // In chosen mode with only article 1 wanted, only 1 is asked for. The site also sends 2, which
  // is stored because the article exists, and 99, which is not in the archive and is dropped.
  exec_ok(conn(), "INSERT INTO kv (key, value) VALUES ('download', 'chosen')");
  exec_ok(conn(), "INSERT INTO wanted (kind, value) VALUES ('article', '1')");
  bodies_reply = json_reply(json{{"rows", {bodies[1], bodies[2], testing::body_row_json(99)}}}.dump());
  auto result = sync();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(site.requests_to("/api/sync/bodies").at(0).target, "/api/sync/bodies?ids=1");
  EXPECT_EQ(result->bodies, 2u);
  EXPECT_EQ(column(conn(), "SELECT id FROM articles WHERE body_html IS NOT NULL ORDER BY id"),
            (std::vector<std::string>{"1", "2"}));
}

TEST_F(Sync, BodiesNeededByMode) {
  // 1: no body, newest; 2: stale body; 3: fresh body; 4..7: no body, chosen only when wanted.
  for (const auto& [id, published] : std::vector<std::pair<int, const char*>>{
           {1, "2025-09"}, {2, "2025-08"}, {3, "2025-07"}, {4, "2025-06"}, {5, "2025-05"}, {6, "2025-04"}}) {
    publish(id, "2025-01-01 00:00:00", published);
  }
  publish(7);  // no publication date: last
  // Row index 3 is article 4 and index 4 is article 5.
  catalog["rows"][3]["masechta"] = "berakhot";
  catalog["rows"][4]["topics"] = {"shabbat", "prayer"};
  ASSERT_TRUE(apply_catalog_only());
  // Article 2's body is older than its `updated_at`, so it is stale; 3's body matches it. The
  // wanted "06" and "shabbos" match no article value.
  exec_ok(conn(),
          "UPDATE articles SET body_html = '<p>', body_updated_at = '2024-01-01' WHERE id = 2;"
          "UPDATE articles SET body_html = '<p>', body_updated_at = '2025-01-01 00:00:00' WHERE id = 3;"
          "INSERT INTO wanted (kind, value) VALUES ('masechta', 'berakhot'), ('topic', 'prayer'),"
          " ('article', '6'), ('article', '06'), ('topic', 'shabbos')");
  struct Case {
    std::optional<std::string> mode;
    std::vector<std::int64_t> ids;
  };
  // Ids are ordered newest publication first, with the undated 7 last, and 3 is never listed
  // because its body is fresh. Only the exact word "chosen" limits the list; a different case or a
  // trailing blank behaves like all. In chosen mode, stale 2 is kept next to the wanted 4, 5 and
  // 6.
  for (const Case& c :
       {Case{std::nullopt, {1, 2, 4, 5, 6, 7}}, Case{"all", {1, 2, 4, 5, 6, 7}}, Case{"Chosen", {1, 2, 4, 5, 6, 7}},
        Case{"chosen ", {1, 2, 4, 5, 6, 7}}, Case{"chosen", {2, 4, 5, 6}}}) {
    SCOPED_TRACE(c.mode.value_or("<unset>"));
    // The download key is removed before each case so an unset mode is really unset.
    exec_ok(conn(), "DELETE FROM kv WHERE key = 'download'");
    if (c.mode) {
      ASSERT_TRUE(db::kv_set(conn(), db::keys::download, *c.mode));
    }
    auto ids = bodies_needed(conn());
    ASSERT_TRUE(ids) << ids.error();
    EXPECT_EQ(*ids, c.ids);
  }
}

TEST_F(Sync, ClearBodiesDropsBodiesAndRebuildsTheFullTextRow) {
  publish(1);
  publish(2);
  // Article 1's body brings one reference, which clearing must delete.
  bodies[1]["refs"] = json::array({{{"ref", "Berakhot 2a"}, {"source_text", "x"}, {"is_main", 1}}});
  ASSERT_TRUE(sync());
  ASSERT_EQ(scalar(conn(), "SELECT count(*) FROM refs"), "1");
  exec_ok(conn(), "INSERT INTO wanted (kind, value) VALUES ('article', '1')");
  const std::vector<std::int64_t> first{2};
  // Clearing 2 first leaves it with no body for the call below.
  ASSERT_EQ(clear_bodies(conn(), first).value_or(0), 1u);
  // The body of 2 is gone already and 42 is no article: neither counts, 2's row is rebuilt all the same.
  exec_ok(conn(), "DELETE FROM articles_fts WHERE rowid = 2");
  // Repeats and an unknown id: only article 1 still has a body, so the count is 1.
  const std::vector<std::int64_t> ids{1, 1, 2, 2, 42};
  auto cleared = clear_bodies(conn(), ids);
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_EQ(*cleared, 1u);
  EXPECT_EQ(column(conn(),
                   "SELECT coalesce(body_html, 'NULL') || coalesce(body_text, 'NULL') || "
                   "coalesce(body_updated_at, 'NULL') || coalesce(index_body, 'NULL') FROM articles WHERE id = 1"),
            std::vector<std::string>{"NULLNULLNULLNULL"});
  EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM refs"), "0");
  // Each rebuilt full-text row holds the article's `index_meta` and a newline where the body text
  // was.
  EXPECT_EQ(column(conn(), "SELECT rowid || ':' || article_id || ':' || body FROM articles_fts ORDER BY rowid"),
            (std::vector<std::string>{"1:1:" + scalar(conn(), "SELECT index_meta FROM articles WHERE id = 1") + "\n",
                                      "2:2:" + scalar(conn(), "SELECT index_meta FROM articles WHERE id = 2") + "\n"}));
  // Clearing leaves the wanted list alone, and the title and meta index columns stay filled.
  EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM wanted"), "1");
  EXPECT_EQ(scalar(conn(), "SELECT index_title IS NOT NULL AND index_meta IS NOT NULL FROM articles WHERE id = 1"),
            "1");

  nothing_new("next");
  auto result = sync();
  ASSERT_TRUE(result) << result.error();
  // With no download mode set, both cleared bodies are fetched again.
  EXPECT_EQ(result->bodies, 2u) << "in all mode the cleared bodies come back";
}

TEST_F(Sync, ClearBodiesRollsBackWhole) {
  publish(1);
  publish(2);
  ASSERT_TRUE(sync());
  // The trigger blocks deleting article 2's reference, so clearing fails partway through the list.
  exec_ok(conn(),
          "CREATE TRIGGER no_refs BEFORE DELETE ON refs WHEN OLD.article_id = 2 "
          "BEGIN SELECT RAISE(ABORT, 'refs are stuck'); END;"
          "INSERT INTO refs (article_id, source_text) VALUES (2, 'x')");
  const std::vector<std::int64_t> ids{1, 2};
  auto cleared = clear_bodies(conn(), ids);
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error(), "refs are stuck");
  // Article 1's body survives too: the clearing is undone as a whole.
  EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM articles WHERE body_html IS NOT NULL"), "2");
}

TEST_F(Sync, MarkSyncedStoresSqliteUtcTime) {
  // Marking twice still leaves one `synced_at` row, in SQLite's "YYYY-MM-DD HH:MM:SS" form.
  ASSERT_TRUE(mark_synced(conn()));
  ASSERT_TRUE(mark_synced(conn()));
  EXPECT_EQ(scalar(conn(),
                   "SELECT count(*) FROM kv WHERE key = 'synced_at' AND value GLOB "
                   "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]'"),
            "1");
}

}  // namespace
}  // namespace zarvelon::sync
