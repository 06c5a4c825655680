// The site base, the encoding of query values and the site search.

#include "sync/site.hpp"

#include <gtest/gtest.h>

#include "build_config.hpp"
#include "support/fake_site.hpp"
#include "support/read_timeout.hpp"
#include "sync/http.hpp"

namespace zarvelon::sync {
namespace {

using testing::Canned;
using testing::FakeSite;
using testing::json_reply;
using testing::RawSite;
using testing::SiteVariable;

// Concatenates `piece` `times` times; a zero or negative count gives "".
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(PercentEncode, KeepsOnlyUnreservedBytes) {
  struct Case {
    std::string text;
    std::string encoded;
  };
  // Only `A-Z a-z 0-9 - . _ ~` stay as they are. Every other byte becomes `%` plus two uppercase
  // hex digits, one triple per byte, so a two-byte UTF-8 letter becomes six characters and NUL
  // becomes `%00`.
  for (const Case& c : {Case{"a b+c/\xD7\x93", "a%20b%2Bc%2F%D7%93"}, Case{"AZaz09-._~", "AZaz09-._~"}, Case{"", ""},
                        Case{"\n", "%0A"}, Case{"\xD7\x90", "%D7%90"}, Case{"%?&=#", "%25%3F%26%3D%23"},
                        Case{std::string("\0\x7F\xFF", 3), "%00%7F%FF"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(percent_encode(c.text), c.encoded);
  }
}

TEST(SiteBase, TakesTheVariableVerbatimElseTheBuiltInSite) {
  struct Case {
    std::optional<std::string> variable;
    std::string base;
  };
  // A set variable is used as it stands, even empty, padded with blanks or ending in a slash. Only
  // an unset variable, or one that is not valid UTF-8, falls back to `build::default_site`.
  for (const Case& c : {Case{std::nullopt, build::default_site}, Case{"http://127.0.0.1:9", "http://127.0.0.1:9"},
                        Case{"https://example.org/prefix/", "https://example.org/prefix/"},
                        Case{" http://x ", " http://x "}, Case{"", ""}, Case{"http://\xFF", build::default_site}}) {
    SCOPED_TRACE(c.variable.value_or("<unset>"));
    // The variable is set, or left unset, before `site_base` is read for this case.
    SiteVariable variable(c.variable);
    EXPECT_EQ(site_base(), c.base);
  }
}

TEST(SiteBase, BuiltInSiteIsHttpsWithoutTrailingSlash) {
  const std::string site = build::default_site;
  EXPECT_TRUE(site.starts_with("https://"));
  EXPECT_FALSE(site.ends_with("/"));
}

TEST(SiteSearch, SendsTheFirst200CodePointsEncoded) {
  FakeSite site;
  site.answer("/api/search", json_reply(R"({"hits":[1,2]})"));
  // 250 two-byte code points are cut to 200, that is 400 bytes. Each byte encodes to three
  // characters, so the query value is 1200 characters long.
  auto reply = search_site(repeat("\xD7\x90", 250));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, nlohmann::json::parse(R"({"hits":[1,2]})"));
  const auto requests = site.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/api/search?q=" + repeat("%D7%90", 200));
  EXPECT_EQ(requests[0].target.size() - std::string("/api/search?q=").size(), 1200u);
}

TEST(SiteSearch, QueryIsNeitherTrimmedNorNormalised) {
  FakeSite site;
  site.answer("/api/search", json_reply("[]"));
  ASSERT_TRUE(search_site(" ab  c "));
  ASSERT_TRUE(search_site(""));
  // 199 ASCII letters, then a four-byte code point as the 200th, then "zz". The cut counts code
  // points, so the emoji is kept whole and only "zz" is dropped.
  ASSERT_TRUE(search_site(repeat("a", 199) + "\xF0\x9F\x98\x80" + "zz"));
  const auto requests = site.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "/api/search?q=%20ab%20%20c%20");
  EXPECT_EQ(requests[1].target, "/api/search?q=");
  EXPECT_EQ(requests[2].target, "/api/search?q=" + repeat("a", 199) + "%F0%9F%98%80");
}

TEST(SiteSearch, RequestCarriesTheAgentHeadersAndNoBody) {
  FakeSite site;
  site.answer("/api/search", json_reply("null"));
  ASSERT_TRUE(search_site("x"));
  const auto requests = site.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("User-Agent"), "zarvelon-desktop/0.1.2");
  // An empty header and an empty body show that the GET goes out without a body.
  EXPECT_EQ(requests[0].header("Content-Length"), "");
  EXPECT_EQ(requests[0].body, "");
}

TEST(SiteSearch, BaseWithTrailingSlashGivesTwoSlashes) {
  FakeSite site;
  // The base and the path are joined as they are, so a base ending in "/" leads to a target
  // starting with "//"; the fake site answers that path.
  site.answer("//api/search", json_reply("[]"));
  SiteVariable slash(site.base() + "/");
  ASSERT_TRUE(search_site("q"));
  ASSERT_EQ(site.requests().size(), 1u);
  EXPECT_EQ(site.requests()[0].target, "//api/search?q=q");
}

TEST(SiteSearch, RepliesComeBackUnchanged) {
  FakeSite site;
  // A reply with blanks around the value still parses and equals the library's own reading of it.
  for (const char* body : {"[]", "null", "42", R"("text")", R"({"b":1,"a":[true,null]})", " {\"x\":1}\n"}) {
    SCOPED_TRACE(body);
    site.answer("/api/search", json_reply(body));
    auto reply = search_site("q");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, nlohmann::json::parse(body));
  }
}

TEST(SiteSearch, FailureTexts) {
  struct Case {
    Canned reply;
    std::string text;
    bool prefix_only;
  };
  FakeSite site;
  // An error status gives exactly `site_error_text` for its code. A body that is not JSON, is
  // empty or holds two values only has to start with the read-failure prefix, followed by some
  // cause.
  for (const Case& c : {Case{json_reply("[]", 404), site_error_text(404), false},
                        Case{json_reply("{}", 500), site_error_text(500), false},
                        Case{json_reply("{}", 403), site_error_text(403), false},
                        Case{Canned{200, "<html>", "text/html"}, "Failed to read JSON: ", true},
                        Case{json_reply(""), "Failed to read JSON: ", true},
                        Case{json_reply("[1] [2]"), "Failed to read JSON: ", true}}) {
    SCOPED_TRACE(c.text);
    site.answer("/api/search", c.reply);
    auto reply = search_site("q");
    ASSERT_FALSE(reply);
    if (c.prefix_only) {
      EXPECT_TRUE(reply.error().starts_with(c.text)) << reply.error();
      // Longer than the prefix means a cause was appended after it.
      EXPECT_GT(reply.error().size(), c.text.size());
    } else {
      EXPECT_EQ(reply.error(), c.text);
    }
  }
}

TEST(SiteSearch, UnreachableSiteIsNoConnection) {
  // Opening a fake site and destroying it gives a port that no longer listens.
  int closed_port = 0;
  {
    FakeSite gone;
    closed_port = std::stoi(gone.base().substr(gone.base().rfind(':') + 1));
  }
  FakeSite witness;  // a live server that must not be reached by a guessed scheme
  // The witness address without its scheme. Neither this bare address nor the ftp form may be
  // completed into an http request to the witness.
  const std::string witness_address = witness.base().substr(std::string("http://").size());
  for (const std::string& base :
       std::vector<std::string>{"", "http://127.0.0.1:" + std::to_string(closed_port), witness_address,
                                "ftp://" + witness_address, "not a url", "http://"}) {
    SCOPED_TRACE(base);
    SiteVariable variable(base);
    auto reply = search_site("q");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), no_connection_text);
  }
  // Proves that none of the bases above reached the live witness.
  EXPECT_TRUE(witness.requests().empty());
}

TEST(SiteSearch, BrokenRepliesFromARawServer) {
  const testing::ShortReadTimeout short_read_timeout;
  struct Case {
    std::string bytes;
    RawSite::Then then;
    std::string text;
  };
  // The head promises 20 body bytes; the cases below send at most the first five of them.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 20\r\n\r\n";
  // An empty reply, a head cut off mid-line, silence, or a head that is not HTTP all read as no
  // connection. Only a complete head followed by silence gives the read time-out text.
  for (const Case& c : {Case{"", RawSite::Then::close, std::string(no_connection_text)},
                        Case{"HTTP/1.1 200 OK\r\nContent-Le", RawSite::Then::close, std::string(no_connection_text)},
                        Case{"", RawSite::Then::stall, std::string(no_connection_text)},
                        Case{head + "[1,2,", RawSite::Then::stall, read_timeout_text()},
                        Case{"garbage\r\n\r\n", RawSite::Then::close, std::string(no_connection_text)}}) {
    SCOPED_TRACE(c.bytes);
    RawSite site(c.bytes, c.then);
    auto reply = search_site("q");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), c.text);
  }
  {
    // A full head whose body is cut short by a closed connection is a JSON reading failure, not a
    // lost connection.
    RawSite truncated(head + "[1,2,", RawSite::Then::close);
    auto reply = search_site("q");
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().starts_with("Failed to read JSON: ")) << reply.error();
    EXPECT_NE(reply.error(), no_connection_text);
  }
}

}  // namespace
}  // namespace zarvelon::sync
