// Source texts: fetched through the site once, then answered from the cache.

#include "outbox/source.hpp"

#include <gtest/gtest.h>

#include "support/archive.hpp"
#include "support/deep_json.hpp"
#include "support/fake_site.hpp"
#include "support/sql.hpp"
#include "sync/http.hpp"
#include "sync/json_value.hpp"

namespace zarvelon::outbox {
namespace {

using testing::json_reply;
using testing::scalar;

class SourceTexts : public testing::ArchiveTest {
 protected:
  std::string cached(const std::string& ref) {
    return scalar(conn(), "SELECT coalesce((SELECT body FROM source_cache WHERE ref = '" + ref + "'), '<none>')");
  }
  std::string entries() { return scalar(conn(), "SELECT count(*) FROM source_cache"); }
};

// The reply repeats key b. The parsed value keeps the last one (3), and it is compared and stored
// with its keys in sorted order. The second fetch is answered from the cache, so the site sees one
// request.
TEST_F(SourceTexts, OpenedOnceOpensAgainWithoutTheSite) {
  {
    testing::FakeSite site;
    site.answer("/api/source", json_reply(R"({"he":["x"],"b":1,"a":2,"b":3})"));
    auto first = fetch_source(conn(), "Berakhot 2a");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, nlohmann::json::parse(R"({"a":2,"b":3,"he":["x"]})"));
    auto second = fetch_source(conn(), "Berakhot 2a");
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(site.requests().size(), 1u);
  }
  // Port 1 on the loopback has no listener, so any fetch that reaches for the site fails. The
  // third fetch can only succeed from the stored row.
  testing::SiteVariable offline("http://127.0.0.1:1");
  auto third = fetch_source(conn(), "Berakhot 2a");
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(cached("Berakhot 2a"), R"({"a":2,"b":3,"he":["x"]})");
  EXPECT_NE(scalar(conn(), "SELECT fetched_at FROM source_cache"), "NULL");
}

// A 404 maps to the not-found text, while 500 and 403 share the unavailable text. A 200 whose body
// is not JSON fails with the read prefix. Every case asks the site on both attempts, which gives
// two requests, and stores no row.
TEST_F(SourceTexts, FailuresStoreNothingAndAskAgain) {
  struct Case {
    testing::Canned reply;
    std::string text;
  };
  testing::FakeSite site;
  for (const Case& c : {Case{json_reply("{}", 404), std::string(source_not_found_text)},
                        Case{json_reply("{}", 500), std::string(source_unavailable_text)},
                        Case{json_reply("{}", 403), std::string(source_unavailable_text)},
                        Case{testing::Canned{200, "not json", "text/plain"}, "Failed to read JSON: "}}) {
    SCOPED_TRACE(c.text);
    site.answer("/api/source", c.reply);
    // The request log is cleared so each case counts only its own two attempts.
    site.forget_requests();
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto value = fetch_source(conn(), "Shabbat 2a");
      ASSERT_FALSE(value);
      EXPECT_TRUE(value.error().starts_with(c.text)) << value.error();
    }
    EXPECT_EQ(site.requests().size(), 2u);
    EXPECT_EQ(entries(), "0");
  }
}

// With no reachable site and no row, the exact offline text comes back rather than a transport
// message.
TEST_F(SourceTexts, NoNetworkAndNothingCached) {
  testing::SiteVariable offline("http://127.0.0.1:1");
  auto value = fetch_source(conn(), "Shabbat 2a");
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error(), source_offline_text);
  EXPECT_EQ(entries(), "0");
}

// Every byte outside the plain set is percent-encoded on the wire, with a space sent as %20 and a
// colon as %3A. The cache key is the ref exactly as given, so a trailing space makes a second row.
// A JSON body carrying an error field still counts as a success and is cached.
TEST_F(SourceTexts, ReferenceIsEncodedOnTheWireAndStoredAsGiven) {
  testing::FakeSite site;
  site.answer("/api/source", json_reply(R"({"error":"no such ref"})"));
  const std::string ref = "\xD7\x91\xD7\xA8\xD7\x9B\xD7\x95\xD7\xAA \xD7\x91:\xD7\x90";
  ASSERT_TRUE(fetch_source(conn(), ref));
  ASSERT_TRUE(fetch_source(conn(), ref + " "));
  const auto requests = site.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/api/source?ref=%D7%91%D7%A8%D7%9B%D7%95%D7%AA%20%D7%91%3A%D7%90");
  EXPECT_EQ(requests[1].target, requests[0].target + "%20");
  EXPECT_EQ(cached(ref), R"({"error":"no such ref"})");
  EXPECT_EQ(entries(), "2");
}

// A stored body that will not parse fails with the parser's own message, without the prefix used
// for site replies. The site is never consulted, and the bad row stays as it was.
TEST_F(SourceTexts, UnreadableEntryFailsAndTheSiteIsNeverAsked) {
  testing::FakeSite site;
  site.answer("/api/source", json_reply("1"));
  testing::exec_ok(conn(), "INSERT INTO source_cache (ref, body) VALUES ('r', '{broken')");
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto value = fetch_source(conn(), "r");
    ASSERT_FALSE(value);
    EXPECT_NE(value.error().find("parse error"), std::string::npos) << value.error();
    EXPECT_FALSE(value.error().starts_with("Failed to read JSON")) << value.error();
  }
  EXPECT_TRUE(site.requests().empty());
  EXPECT_EQ(cached("r"), "{broken");
}

// Writing a value to the cache recurses once per level of nesting: a reply deeper than the
// readers' limit is refused before it is written, and one within it is kept.
TEST_F(SourceTexts, RepliesNestedPastTheLimitAreRefusedAndNotStored) {
  // Running on a small stack shows that neither the refusal nor the write recurses without bound.
  const std::size_t limit = static_cast<std::size_t>(sync::max_json_depth);
  testing::FakeSite site;
  for (const std::string& deep :
       {testing::nested_arrays(100'000), testing::nested_objects(100'000), testing::nested_arrays(limit + 1)}) {
    SCOPED_TRACE(deep.size());
    site.answer("/api/source", json_reply(deep));
    testing::run_on_small_stack([&] {
      auto value = fetch_source(conn(), "deep");
      ASSERT_FALSE(value);
      EXPECT_EQ(value.error(), std::string(sync::json_failure_prefix) + sync::nested_too_deep_text());
    });
    EXPECT_EQ(entries(), "0");
  }
  // Exactly limit levels is accepted. The first attempt comes from the site and the second from
  // the cache, so the total is four requests: three refused replies plus one accepted one.
  const std::string within = testing::nested_objects(limit);
  site.answer("/api/source", json_reply(within));
  testing::run_on_small_stack([&] {
    for (int attempt = 0; attempt < 2; ++attempt) {  // from the site, then from the cache
      auto value = fetch_source(conn(), "deep");
      ASSERT_TRUE(value) << value.error();
      EXPECT_EQ(sync::compact_json(*value), within);
    }
  });
  EXPECT_EQ(cached("deep"), within);
  EXPECT_EQ(site.requests().size(), 4u);
}

// A too-deep stored entry fails with the bare nesting text and no read prefix. The row is bound
// through a statement because it is too long to write inline, and it is left in place untouched.
TEST_F(SourceTexts, AStoredEntryNestedPastTheLimitFailsLikeAnyUnreadableOne) {
  testing::FakeSite site;
  site.answer("/api/source", json_reply("1"));
  const std::string deep = testing::nested_arrays(100'000);
  auto insert = db::Statement::prepare(conn(), "INSERT INTO source_cache (ref, body) VALUES ('r', ?)");
  ASSERT_TRUE(insert);
  ASSERT_TRUE(insert->bind(1, std::string_view(deep)));
  ASSERT_TRUE(insert->run());
  testing::run_on_small_stack([&] {
    auto value = fetch_source(conn(), "r");
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error(), sync::nested_too_deep_text());
  });
  EXPECT_TRUE(site.requests().empty());
  EXPECT_EQ(cached("r").size(), deep.size());
}

// The trigger makes every insert fail. The fetch fails even though the site answered, it returns
// the database message verbatim, and no row is stored.
TEST_F(SourceTexts, FailedWriteReturnsTheDatabaseError) {
  testing::FakeSite site;
  site.answer("/api/source", json_reply("[1]"));
  testing::exec_ok(conn(),
                   "CREATE TRIGGER full BEFORE INSERT ON source_cache BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
  auto value = fetch_source(conn(), "r");
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error(), "disk is full");
  EXPECT_EQ(entries(), "0");
}

// The same prepared lookup serves a hit, a miss and another hit. This shows the statement is
// usable again after each call, including after a miss.
TEST_F(SourceTexts, CachedSourceReportsAMissingRow) {
  testing::exec_ok(conn(), "INSERT INTO source_cache (ref, body) VALUES ('r', '[2]')");
  auto lookup = db::Statement::prepare(conn(), "SELECT body FROM source_cache WHERE ref = ?");
  ASSERT_TRUE(lookup);
  EXPECT_EQ(cached_source(*lookup, "r").value_or("?"), "[2]");
  EXPECT_FALSE(cached_source(*lookup, "missing"));
  EXPECT_EQ(cached_source(*lookup, "r").value_or("?"), "[2]");
}

}  // namespace
}  // namespace zarvelon::outbox
