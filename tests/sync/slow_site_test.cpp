// Sites that answer badly on purpose: an error head followed by silence, a reply trickled
// a byte at a time, a reply far larger than any real one.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include "db/archive.hpp"
#include "support/fake_site.hpp"
#include "support/pack_writer.hpp"
#include "support/temp_dir.hpp"
#include "sync/http.hpp"
#include "sync/site.hpp"
#include "sync/sync.hpp"
#include "sync/text.hpp"

namespace zarvelon::sync {
namespace {

using namespace std::chrono_literals;
using testing::FakeSite;
using testing::json_reply;
using testing::RawSite;

// The failure text, or "" for a success.
template <class T>
std::string failure_of(const std::expected<T, std::string>& result) {
  return result ? std::string() : result.error();
}

// Answers one connection at a time with `reply`, one byte every `gap`, head included.
class TrickleSite {
 public:
  TrickleSite(std::string reply, std::chrono::milliseconds gap) : reply_(std::move(reply)), gap_(gap) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 4) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("the trickling site could not listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
    variable_ = std::make_unique<testing::SiteVariable>(base());
  }
  ~TrickleSite() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  TrickleSite(const TrickleSite&) = delete;
  TrickleSite& operator=(const TrickleSite&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void serve() {
    while (!stop_) {
      pollfd wait{listener_, POLLIN, 0};
      if (::poll(&wait, 1, 50) <= 0) continue;
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      for (const char byte : reply_) {
        if (stop_ || ::send(fd, &byte, 1, MSG_NOSIGNAL) != 1) break;
        std::this_thread::sleep_for(gap_);
      }
      ::close(fd);
    }
  }

  std::string reply_;
  std::chrono::milliseconds gap_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::unique_ptr<testing::SiteVariable> variable_;
};

// Sets the read time-out and the gathered limit for one test, and puts them back after.
class SlowSite : public ::testing::Test {
 protected:
  void TearDown() override {
    set_read_timeout(read_timeout);
    set_gathered_reply_limit(gathered_reply_limit);
  }
  static std::chrono::steady_clock::duration time(const std::function<void()>& work) {
    const auto started = std::chrono::steady_clock::now();
    work();
    return std::chrono::steady_clock::now() - started;
  }
};

// An error head whose body never comes is answered at the head, on every path: waiting
// for the read time-out would hold the archive lock for a minute.
TEST_F(SlowSite, ErrorHeadIsAnsweredWithoutWaitingForItsBody) {
  set_read_timeout(20s);
  RawSite site("HTTP/1.1 500 Oops\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n",
               RawSite::Then::stall);
  struct Case {
    const char* path;
    std::function<std::optional<std::uint16_t>()> request;
  };
  const auto status_of = [](const Outcome& outcome) -> std::optional<std::uint16_t> {
    if (const auto* status = std::get_if<ErrorStatus>(&outcome)) return status->code;
    return std::nullopt;
  };
  const Case cases[] = {
      {"gathered GET", [&] { return status_of(http_agent().get(site.base() + "/x")); }},
      {"POST", [&] { return status_of(http_agent().post(site.base() + "/send", "text/plain", "x")); }},
      {"POST that reads another status's body",
       [&] { return status_of(http_agent().post(site.base() + "/send", "text/plain", "x", 400)); }},
      {"streamed GET",
       [&]() -> std::optional<std::uint16_t> {
         StreamOutcome outcome = http_agent().get_streamed(site.base() + "/x");
         if (const auto* status = std::get_if<ErrorStatus>(&outcome)) return status->code;
         return std::nullopt;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::optional<std::uint16_t> status;
    const auto took = time([&] { status = c.request(); });
    EXPECT_EQ(status, 500);
    EXPECT_LT(took, 10s) << "answered only when the read time-out ran out";
  }
  std::expected<nlohmann::json, std::string> search;
  const auto took = time([&] { search = search_site("q"); });
  EXPECT_EQ(failure_of(search), site_error_text(500));
  EXPECT_LT(took, 10s);
}

// The one status whose body a request asked for is still read whole.
TEST_F(SlowSite, TheStatusAskedForStillHasItsBody) {
  RawSite site("HTTP/1.1 400 Bad\r\nContent-Length: 7\r\n\r\n{\"a\":1}", RawSite::Then::close);
  const Outcome outcome = http_agent().post(site.base() + "/send", "text/plain", "x", 400);
  ASSERT_TRUE(std::holds_alternative<ErrorStatus>(outcome));
  EXPECT_EQ(std::get<ErrorStatus>(outcome).body.value_or("?"), R"({"a":1})");
}

// A read fails only after the time-out passes with no byte at all: a head trickled in
// slower than the time-out per line, but never silent that long, is read whole.
TEST_F(SlowSite, TrickledHeadKeepsTheReadAlive) {
  set_read_timeout(300ms);
  const std::string reply =
      "HTTP/1.1 200 OK\r\nX-Padding: " + std::string(20, 'p') + "\r\nContent-Length: 4\r\n\r\n[42]";
  {
    TrickleSite site(reply, 25ms);
    auto found = search_site("q");
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, nlohmann::json::parse("[42]"));
  }
  {
    TrickleSite site(reply, 25ms);
    StreamOutcome outcome = http_agent().get_streamed(site.base() + "/x");
    ASSERT_TRUE(std::holds_alternative<BodyStream>(outcome)) << outcome.index();
    std::string body(16, '\0');
    std::size_t got = 0;
    while (true) {
      auto read = std::get<BodyStream>(outcome).read(std::span(body).subspan(got));
      ASSERT_TRUE(read) << read.error();
      if (*read == 0) break;
      got += *read;
    }
    EXPECT_EQ(body.substr(0, got), "[42]");
  }
  {
    // Silence longer than the time-out still fails.
    TrickleSite site(reply, 1200ms);
    EXPECT_EQ(failure_of(search_site("q")), no_connection_text);
  }
}

// A request body counts against the read time-out like a reply does: an upload the site stops
// reading ends once nothing has moved for the time-out, however much of it is left; one the site
// goes on reading, however slowly, has no limit.
TEST_F(SlowSite, AnUploadEndsWhenItStallsAndNeverWhileItMoves) {
  set_read_timeout(500ms);
  struct Case {
    const char* name;
    std::size_t body_bytes;
    std::size_t bytes_per_tick;  // what the site reads every 20 ms; 0: nothing
    bool ends_offline;
  };
  for (const Case& c : {// far beyond what the sockets' buffers hold
                        Case{"the site stops reading after the head", 8 << 20, 0, true},
                        // about 1.3 s in all: all of it in the buffers at once, then read from them
                        Case{"the site reads slowly, for several time-outs in all", 2 << 20, 32 << 10, false}}) {
    SCOPED_TRACE(c.name);
    auto site =
        std::make_unique<testing::UploadSite>(c.bytes_per_tick, 20ms, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
    auto post = std::async(std::launch::async, [url = site->base() + "/send", body = std::string(c.body_bytes, 'b')] {
      return http_agent().post(url, "application/octet-stream", body);
    });
    const bool ended = post.wait_for(30s) == std::future_status::ready;
    site.reset();  // a post still waiting fails now, so the test ends either way
    ASSERT_TRUE(ended) << "the upload was still going after 30 s";
    const Outcome outcome = post.get();
    if (c.ends_offline) {
      ASSERT_TRUE(std::holds_alternative<TransportFailure>(outcome)) << outcome.index();
      EXPECT_EQ(std::get<TransportFailure>(outcome).text, read_timeout_text());
    } else {
      ASSERT_TRUE(std::holds_alternative<Reply>(outcome)) << outcome.index();
      EXPECT_EQ(std::get<Reply>(outcome).body.value_or("?"), "{}");
    }
  }
}

// Replies gathered whole are bounded; the limit is far above any real reply and lowered here.
TEST_F(SlowSite, GatheredRepliesAreBounded) {
  set_gathered_reply_limit(1000);
  FakeSite site;
  const std::string at_limit = "[\"" + std::string(996, 'x') + "\"]";
  const std::string over_limit = "[\"" + std::string(997, 'x') + "\"]";
  site.answer(std::string(search_path), json_reply(at_limit));
  auto found = search_site("q");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->at(0).get<std::string>().size(), 996u);

  site.answer(std::string(search_path), json_reply(over_limit));
  EXPECT_EQ(failure_of(search_site("q")), reply_too_large_text());
  EXPECT_EQ(reply_too_large_text(), "Failed to read JSON: the site's reply is larger than 1000 bytes");
  set_gathered_reply_limit(gathered_reply_limit);
  EXPECT_EQ(reply_too_large_text(), "Failed to read JSON: the site's reply is larger than 64 MiB");

  // An error status whose body is wanted is bounded too: past the limit it counts as unread.
  set_gathered_reply_limit(1000);
  site.answer("/send", json_reply(over_limit, 400));
  const Outcome rejected = http_agent().post(site.base() + "/send", "text/plain", "x", 400);
  ASSERT_TRUE(std::holds_alternative<ErrorStatus>(rejected));
  EXPECT_FALSE(std::get<ErrorStatus>(rejected).body);
}

// The sync streams its replies: the limit of gathered replies does not apply to it.
TEST_F(SlowSite, StreamedRepliesAreNotBoundedByTheGatheredLimit) {
  set_gathered_reply_limit(16);
  FakeSite site;
  nlohmann::json catalog = {{"version", 2}, {"cursor", "c"}, {"rows", {testing::catalog_row_json(1)}}, {"ids", {1}}};
  site.answer(std::string(catalog_path), json_reply(catalog.dump()));
  site.answer(std::string(meta_path), json_reply(R"({"topics":[],"abbreviations":[]})"));
  site.answer("/api/sync/bodies", json_reply(nlohmann::json{{"rows", {testing::body_row_json(1)}}}.dump()));
  testing::TempDir dir;
  auto conn = db::open_archive(dir.path());
  ASSERT_TRUE(conn) << conn.error();
  auto synced = sync_archive(*conn);
  ASSERT_TRUE(synced) << synced.error();
  EXPECT_EQ(synced->added, 1u);
  EXPECT_EQ(synced->bodies, 1u);
}

// A body cut short by a closed connection is a reading error, told with the reading
// error's prefix on the gathered and the streamed path alike.
TEST_F(SlowSite, BodyCutShortReadsAsAReadingError) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 20\r\n\r\n[1,2,";
  {
    RawSite site(head, RawSite::Then::close);
    const std::string text = failure_of(search_site("q"));
    EXPECT_TRUE(text.starts_with(json_failure_prefix)) << text;
    EXPECT_GT(text.size(), json_failure_prefix.size()) << "the cause is told";
  }
  {
    RawSite site(head, RawSite::Then::close);
    testing::TempDir dir;
    auto conn = db::open_archive(dir.path());
    ASSERT_TRUE(conn) << conn.error();
    const std::string text = failure_of(sync_archive(*conn));
    const std::string prefix = fill(unexpected_reply_template, json_failure_prefix);
    EXPECT_TRUE(text.starts_with(prefix)) << text;
    EXPECT_GT(text.size(), prefix.size()) << "the cause is told";
  }
}

}  // namespace
}  // namespace zarvelon::sync
