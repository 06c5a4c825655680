// The HTTP agent: how each request ends, redirects, headers and connection reuse.

#include "sync/http.hpp"

#include <gtest/gtest.h>

#include "support/fake_site.hpp"
#include "support/read_timeout.hpp"
#include "sync/site.hpp"

namespace zarvelon::sync {
namespace {

using testing::Canned;
using testing::FakeSite;
using testing::json_reply;
using testing::RawSite;

// A 200 reply becomes a Reply with its body read; an unanswered path and the 418 and 400 statuses
// become ErrorStatus carrying the code.
TEST(HttpAgent, OutcomeKinds) {
  FakeSite site;
  site.answer("/ok", json_reply("[1]"));
  site.answer("/teapot", json_reply(R"({"errors":{"a":"b"}})", 418));
  site.answer("/bad", json_reply(R"({"errors":{"a":"b"}})", 400));
  HttpAgent agent = http_agent();

  const Outcome ok = agent.get(site.base() + "/ok");
  ASSERT_TRUE(std::holds_alternative<Reply>(ok));
  EXPECT_EQ(std::get<Reply>(ok).code, 200);
  EXPECT_EQ(std::get<Reply>(ok).body.value_or("?"), "[1]");

  const Outcome missing = agent.get(site.base() + "/nowhere");
  ASSERT_TRUE(std::holds_alternative<ErrorStatus>(missing));
  EXPECT_EQ(std::get<ErrorStatus>(missing).code, 404);

  const Outcome teapot = agent.get(site.base() + "/teapot");
  ASSERT_TRUE(std::holds_alternative<ErrorStatus>(teapot));
  EXPECT_EQ(std::get<ErrorStatus>(teapot).code, 418);
  // The 418 body is present on the wire, so an empty body here shows the agent skipped reading it
  // rather than found nothing.
  EXPECT_FALSE(std::get<ErrorStatus>(teapot).body) << "an error status's body is not read";

  // With no status argument, the 400 reply's body stays unread, the same as for get.
  const Outcome bad_unread = agent.post(site.base() + "/bad", "text/plain", "x");
  ASSERT_TRUE(std::holds_alternative<ErrorStatus>(bad_unread));
  EXPECT_FALSE(std::get<ErrorStatus>(bad_unread).body);

  // The trailing 400 names a status whose body the agent does read, so the errors JSON comes back
  // in ErrorStatus::body.
  const Outcome bad_read = agent.post(site.base() + "/bad", "text/plain", "x", 400);
  ASSERT_TRUE(std::holds_alternative<ErrorStatus>(bad_read));
  EXPECT_EQ(std::get<ErrorStatus>(bad_read).body.value_or("?"), R"({"errors":{"a":"b"}})");
}

// Content-Length promises 1000 bytes but only "not all" arrives, then the socket closes or stalls;
// in both cases the status alone decides the outcome. The short read time-out keeps the stall case
// fast if the agent did wait.
TEST(HttpAgent, ErrorStatusEndsWithoutReadingABrokenBody) {
  const testing::ShortReadTimeout short_read_timeout;
  for (const RawSite::Then then : {RawSite::Then::close, RawSite::Then::stall}) {
    RawSite site("HTTP/1.1 503 Busy\r\nContent-Length: 1000\r\n\r\nnot all", then);
    const Outcome outcome = http_agent().get(site.base() + "/x");
    ASSERT_TRUE(std::holds_alternative<ErrorStatus>(outcome));
    EXPECT_EQ(std::get<ErrorStatus>(outcome).code, 503);
  }
}

// A 200 whose body stops after "{\"a\":" out of a promised 100 bytes is still a Reply: the failure
// sits in the body's error, not in the outcome kind.
TEST(HttpAgent, BodyCutShortIsAReplyWithTheFailure) {
  const testing::ShortReadTimeout short_read_timeout;
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"a\":";
  {
    RawSite site(head, RawSite::Then::stall);
    const Outcome outcome = http_agent().get(site.base() + "/x");
    ASSERT_TRUE(std::holds_alternative<Reply>(outcome));
    ASSERT_FALSE(std::get<Reply>(outcome).body);
    // A stall ends by the read time-out, so the error is exactly that text.
    EXPECT_EQ(std::get<Reply>(outcome).body.error(), read_timeout_text());
  }
  {
    RawSite site(head, RawSite::Then::close);
    const Outcome outcome = http_agent().get(site.base() + "/x");
    ASSERT_TRUE(std::holds_alternative<Reply>(outcome));
    EXPECT_FALSE(std::get<Reply>(outcome).body);
    // A close gives some other error; only its presence is checked.
    EXPECT_FALSE(std::get<Reply>(outcome).body.error().empty());
  }
}

TEST(HttpAgent, ReadTimeoutTextNamesTheLimit) {
  // No short time-out is active in this test, so this is the text for the usual limit.
  EXPECT_NE(read_timeout_text().find("60 seconds"), std::string::npos) << read_timeout_text();
}

// Connection reuse is seen through the client's port: the same port means the same TCP connection.
TEST(HttpAgent, OneAgentReusesItsConnection) {
  FakeSite site;
  site.answer("/ok", json_reply("1"));
  HttpAgent first = http_agent();
  (void)first.get(site.base() + "/ok");
  (void)first.get(site.base() + "/ok");
  HttpAgent second = http_agent();
  (void)second.get(site.base() + "/ok");
  const auto requests = site.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].remote_port, requests[1].remote_port);
  // A second agent does not share the first one's connection, so its port differs.
  EXPECT_NE(requests[1].remote_port, requests[2].remote_port);
}

TEST(HttpAgent, PostSendsItsHeadersAndWholeBody) {
  FakeSite site;
  site.answer("/send", json_reply("{}"));
  // 3 MiB makes the body far larger than any single socket write, so the size check below shows
  // the whole body reached the site.
  const std::string body(3 * 1024 * 1024, 'x');
  const Outcome outcome = http_agent().post(site.base() + "/send", "text/plain; charset=x", body);
  ASSERT_TRUE(std::holds_alternative<Reply>(outcome));
  const auto requests = site.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("Content-Type"), "text/plain; charset=x");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  // The Expect header is empty, so the request does not ask for a 100-continue before the body.
  EXPECT_EQ(requests[0].header("Expect"), "");
  EXPECT_EQ(requests[0].header("User-Agent"), "zarvelon-desktop/0.1.2");
  EXPECT_EQ(requests[0].body.size(), body.size());
}

TEST(HttpAgent, FollowsAtMostFiveRedirects) {
  FakeSite site;
  site.answer("/end", json_reply("\"here\""));
  // Each /hopN redirects to /hop(N-1), and /hop1 redirects to /end. From /hop5 that is 5 redirects
  // before the answer; from /hop6 it is 6.
  for (int hop = 1; hop <= 6; ++hop) {
    site.answer("/hop" + std::to_string(hop),
                testing::redirect_reply(hop == 1 ? "/end" : "/hop" + std::to_string(hop - 1)));
  }
  const Outcome five = http_agent().get(site.base() + "/hop5");
  ASSERT_TRUE(std::holds_alternative<Reply>(five));
  EXPECT_EQ(std::get<Reply>(five).body.value_or("?"), "\"here\"");
  const Outcome six = http_agent().get(site.base() + "/hop6");
  // The sixth redirect goes past the limit, so no Reply comes even though /end exists.
  EXPECT_TRUE(std::holds_alternative<TransportFailure>(six));
}

TEST(HttpAgent, RedirectToNowhereIsATransportFailure) {
  FakeSite site;
  // The first redirect points at port 1 on loopback, where the test expects nothing to accept. The
  // second uses an ftp scheme, which the agent does not follow.
  site.answer("/away", testing::redirect_reply("http://127.0.0.1:1/x"));
  site.answer("/ftp", testing::redirect_reply("ftp://127.0.0.1/x"));
  EXPECT_TRUE(std::holds_alternative<TransportFailure>(http_agent().get(site.base() + "/away")));
  EXPECT_TRUE(std::holds_alternative<TransportFailure>(http_agent().get(site.base() + "/ftp")));
}

TEST(Redirects, NeverFromHttpsToHttp) {
  struct Case {
    const char* from;
    const char* location;
    bool allowed;
  };
  // The scheme is matched without regard to case, and leading spaces in the location are ignored.
  // A relative location ("/y") or a scheme-relative one ("//b.example/y") keeps the current
  // scheme, so it is allowed from https.
  for (const Case& c :
       {Case{"https://a.example/x", "http://a.example/y", false},
        Case{"https://a.example/x", " HTTP://a.example/y", false},
        Case{"https://a.example/x", "https://b.example/y", true}, Case{"https://a.example/x", "/y", true},
        Case{"https://a.example/x", "//b.example/y", true}, Case{"http://a.example/x", "https://a.example/y", true},
        Case{"http://a.example/x", "http://b.example/y", true},
        Case{"HTTPS://a.example/x", "http://a.example/y", false}}) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.location);
    EXPECT_EQ(redirect_allowed(c.from, c.location), c.allowed);
  }
}

}  // namespace
}  // namespace zarvelon::sync

namespace zarvelon::sync {
namespace {

class Tls : public ::testing::Test {
 protected:
  // Reset after each test, so a certificate trusted here does not carry into later tests.
  void TearDown() override { set_trusted_certificates(""); }
};

TEST_F(Tls, CertificateIsVerified) {
  FakeSite site(FakeSite::Scheme::https);
  site.answer("/ok", json_reply("1"));
  // The fake site's certificate is not in the store yet, so the first request fails at the TLS
  // layer.
  EXPECT_TRUE(std::holds_alternative<TransportFailure>(http_agent().get(site.base() + "/ok")))
      << "a certificate that the store does not trust is refused";
  set_trusted_certificates(site.certificate_pem());
  const Outcome trusted = http_agent().get(site.base() + "/ok");
  ASSERT_TRUE(std::holds_alternative<Reply>(trusted));
  EXPECT_EQ(std::get<Reply>(trusted).body.value_or("?"), "1");
  const Outcome wrong_name =
      http_agent().get("https://localhost:" + site.base().substr(site.base().rfind(':') + 1) + "/ok");
  EXPECT_TRUE(std::holds_alternative<TransportFailure>(wrong_name)) << "the certificate names 127.0.0.1 only";
}

// plain /up leads to secure /down, which leads to plain /end. The downgrade must be refused at
// that hop, while plain-to-secure and secure-to-secure redirects are followed.
TEST_F(Tls, RedirectsNeverLeaveHttpsForHttp) {
  FakeSite secure(FakeSite::Scheme::https);
  FakeSite plain;
  set_trusted_certificates(secure.certificate_pem());
  plain.answer("/end", json_reply("\"plain\""));
  plain.answer("/up", testing::redirect_reply(secure.base() + "/down"));
  secure.answer("/end", json_reply("\"secure\""));
  secure.answer("/down", testing::redirect_reply(plain.base() + "/end"));
  secure.answer("/stay", testing::redirect_reply(secure.base() + "/end"));
  plain.answer("/secure", testing::redirect_reply(secure.base() + "/end"));

  const Outcome down = http_agent().get(secure.base() + "/down");
  EXPECT_TRUE(std::holds_alternative<TransportFailure>(down));
  const Outcome up_and_down = http_agent().get(plain.base() + "/up");
  ASSERT_TRUE(std::holds_alternative<TransportFailure>(up_and_down));
  EXPECT_NE(std::get<TransportFailure>(up_and_down).text.find("https to http"), std::string::npos);
  // The refusal happens before the http request is sent, so plain /end is never reached.
  EXPECT_TRUE(plain.requests_to("/end").empty());

  const Outcome stay = http_agent().get(secure.base() + "/stay");
  ASSERT_TRUE(std::holds_alternative<Reply>(stay));
  EXPECT_EQ(std::get<Reply>(stay).body.value_or("?"), "\"secure\"");
  const Outcome up = http_agent().get(plain.base() + "/secure");
  ASSERT_TRUE(std::holds_alternative<Reply>(up));
  EXPECT_EQ(std::get<Reply>(up).body.value_or("?"), "\"secure\"");
}

}  // namespace
}  // namespace zarvelon::sync

namespace zarvelon::sync {
namespace {

// The stream is read in chunks of `piece` bytes until a read returns 0 (the end). The first error
// is returned instead of the text gathered so far.
std::expected<std::string, std::string> read_all(BodyStream& stream, std::size_t piece = 1000) {
  std::string out;
  std::vector<char> buffer(piece);
  while (true) {
    auto got = stream.read(buffer);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return out;
    out.append(buffer.data(), *got);
  }
}

TEST(StreamedGet, HandsTheBodyOnPieceByPiece) {
  FakeSite site;
  std::string big;
  // Roughly 1.3 MB of text, read in chunks of 777 bytes, a size that does not divide it evenly, so
  // the last read is a short one.
  for (int i = 0; i < 200000; ++i) big += "[" + std::to_string(i) + "]";
  site.answer("/big", Canned{200, big, "application/json"});
  site.answer("/small", json_reply("{}"));
  HttpAgent agent = http_agent();
  {
    StreamOutcome outcome = agent.get_streamed(site.base() + "/big");
    ASSERT_TRUE(std::holds_alternative<BodyStream>(outcome));
    auto body = read_all(std::get<BodyStream>(outcome), 777);
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(*body, big);
    EXPECT_FALSE(std::get<BodyStream>(outcome).failed());
  }
  {
    // Left after its first piece: the agent still works.
    StreamOutcome outcome = agent.get_streamed(site.base() + "/big");
    std::vector<char> buffer(10);
    // The stream is dropped here with most of its body unread; the later requests check that the
    // agent recovers.
    ASSERT_EQ(std::get<BodyStream>(outcome).read(buffer).value_or(0), 10u);
  }
  const Outcome after = agent.get(site.base() + "/small");
  ASSERT_TRUE(std::holds_alternative<Reply>(after));
  EXPECT_EQ(std::get<Reply>(after).body.value_or("?"), "{}");
  StreamOutcome again = agent.get_streamed(site.base() + "/small");
  ASSERT_TRUE(read_all(std::get<BodyStream>(again)));
  const auto requests = site.requests();
  ASSERT_EQ(requests.size(), 4u);
  // Requests 0 and 1 are the two streamed /big calls; after a body is read to its end, the
  // connection is used again.
  EXPECT_EQ(requests[0].remote_port, requests[1].remote_port) << "a body read to its end leaves the connection";
  // Requests 2 and 3 come after the abandoned stream and share one connection with each other;
  // whether they reuse the abandoned stream's connection is not checked.
  EXPECT_EQ(requests[2].remote_port, requests[3].remote_port);
}

TEST(StreamedGet, AStreamLeftOpenNeverReadsTheNextReply) {
  FakeSite site;
  // The 4 MiB body keeps most of the first reply unread when the second request goes out on the
  // same agent.
  site.answer("/a", Canned{200, std::string(4 << 20, 'a'), "application/json"});
  site.answer("/b", json_reply("\"b\""));
  HttpAgent agent = http_agent();
  StreamOutcome first = agent.get_streamed(site.base() + "/a");
  ASSERT_TRUE(std::holds_alternative<BodyStream>(first));
  const Outcome second = agent.get(site.base() + "/b");
  ASSERT_TRUE(std::holds_alternative<Reply>(second));
  EXPECT_EQ(std::get<Reply>(second).body.value_or("?"), "\"b\"");
  auto rest = read_all(std::get<BodyStream>(first));
  // If the first stream did end without error, it must not hold bytes of the "\"b\"" reply.
  if (rest) {
    EXPECT_EQ(rest->find('b'), std::string::npos);
  }
  EXPECT_FALSE(rest) << "the first body was cut off by the second request";
}

TEST(StreamedGet, OutcomeKinds) {
  const testing::ShortReadTimeout short_read_timeout;
  {
    FakeSite site;
    site.answer("/gone", json_reply("{}", 410));
    StreamOutcome status = http_agent().get_streamed(site.base() + "/gone");
    ASSERT_TRUE(std::holds_alternative<ErrorStatus>(status));
    EXPECT_EQ(std::get<ErrorStatus>(status).code, 410);
    // Port 1 on loopback is refused, and a URL without a scheme also fails before any reply
    // arrives.
    EXPECT_TRUE(std::holds_alternative<TransportFailure>(http_agent().get_streamed("http://127.0.0.1:1/x")));
    EXPECT_TRUE(std::holds_alternative<TransportFailure>(http_agent().get_streamed("127.0.0.1:1/x")));
  }
  // The same cut-short 200 as in the plain get test; here the failure shows up while reading the
  // stream, and failed() reports it afterward.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"a\":";
  {
    RawSite site(head, RawSite::Then::stall);
    StreamOutcome outcome = http_agent().get_streamed(site.base() + "/x");
    ASSERT_TRUE(std::holds_alternative<BodyStream>(outcome));
    auto body = read_all(std::get<BodyStream>(outcome));
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error(), read_timeout_text());
    EXPECT_TRUE(std::get<BodyStream>(outcome).failed());
  }
  {
    RawSite site(head, RawSite::Then::close);
    StreamOutcome outcome = http_agent().get_streamed(site.base() + "/x");
    ASSERT_TRUE(std::holds_alternative<BodyStream>(outcome));
    auto body = read_all(std::get<BodyStream>(outcome));
    ASSERT_FALSE(body);
    EXPECT_TRUE(std::get<BodyStream>(outcome).failed());
  }
  {
    // A 500 with a partial body and a stalled socket is reported as ErrorStatus at once, with no
    // body stream to read.
    RawSite site("HTTP/1.1 500 Oops\r\nContent-Length: 100\r\n\r\n{", RawSite::Then::stall);
    StreamOutcome outcome = http_agent().get_streamed(site.base() + "/x");
    ASSERT_TRUE(std::holds_alternative<ErrorStatus>(outcome));
    EXPECT_EQ(std::get<ErrorStatus>(outcome).code, 500);
  }
}

}  // namespace
}  // namespace zarvelon::sync
