// Sending at once, queueing while the site is out of reach, flushing and discarding.

#include <gtest/gtest.h>

#include "outbox/outbox.hpp"
#include "support/archive.hpp"
#include "support/attachments.hpp"
#include "support/deep_json.hpp"
#include "support/fake_site.hpp"
#include "support/sql.hpp"
#include "sync/http.hpp"
#include "sync/json_value.hpp"
#include "sync/site.hpp"

namespace zarvelon::outbox {
namespace {

using nlohmann::json;
using testing::column;
using testing::exec_ok;
using testing::FakeSite;
using testing::Files;
using testing::json_reply;
using testing::pdf_file;
using testing::scalar;

// A port on which nothing listens.
std::string unreachable_site() { return "http://127.0.0.1:1"; }

// Each test gets its own archive through conn(). The helpers queue a sending and count the queued
// rows and their stored files.
class Outbox : public testing::ArchiveTest {
 protected:
  // Queues a sending by sending it while the site is out of reach.
  void queue(std::string_view kind, const json& fields, const std::vector<Attachment>& files = {}) {
    // While `offline` lives, the site address points where nothing listens, so the send can only
    // queue.
    testing::SiteVariable offline(unreachable_site());
    auto result = outbox_send(conn(), kind, fields, files);
    // A failed ASSERT here returns only from this helper; the calling test goes on.
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(result->status, SendResult::Status::queued);
  }
  std::string rows() { return scalar(conn(), "SELECT count(*) FROM outbox"); }
  std::string file_rows() { return scalar(conn(), "SELECT count(*) FROM outbox_files"); }
};

TEST(SendResultJson, ExactTexts) {
  EXPECT_EQ(send_result_to_json({SendResult::Status::queued, nullptr}), R"({"status":"queued"})");
  EXPECT_EQ(send_result_to_json({SendResult::Status::sent, json::parse(R"({"z":1,"a":"\u05d0"})")}),
            "{\"status\":\"sent\",\"answer\":{\"a\":\"\xD7\x90\",\"z\":1}}");
  EXPECT_EQ(send_result_to_json({SendResult::Status::sent, nullptr}), R"({"status":"sent","answer":null})");
  EXPECT_EQ(send_result_to_json({SendResult::Status::rejected, json{{"file", "x"}}}),
            R"({"status":"rejected","errors":{"file":"x"}})");
}

// Only the exact kind "share" goes to /share/N, and only when article is an integer that fits in
// int64. A string, any floating-point number (even 17.0 or 1e2), a missing article, or one past
// the int64 maximum all give /share/0. Negative numbers and both int64 limits pass through. Any
// other kind, "Share" included, goes to /send.
TEST(OutboxPath, SharesGoToTheirArticle) {
  struct Case {
    std::string kind;
    const char* fields;
    const char* path;
  };
  for (const Case& c :
       {Case{"share", R"({"article": 17})", "/share/17"}, Case{"share", R"({"article": "17"})", "/share/0"},
        Case{"share", R"({"article": 17.5})", "/share/0"}, Case{"share", R"({"article": 17.0})", "/share/0"},
        Case{"share", R"({"article": 1e2})", "/share/0"}, Case{"share", R"({"to": "x"})", "/share/0"},
        Case{"share", R"({"article": -3})", "/share/-3"},
        Case{"share", R"({"article": 9223372036854775807})", "/share/9223372036854775807"},
        Case{"share", R"({"article": 9223372036854775808})", "/share/0"},
        Case{"share", R"({"article": -9223372036854775808})", "/share/-9223372036854775808"},
        Case{"Share", R"({"article": 17})", "/send"}, Case{"submit", R"({"article": 17})", "/send"},
        Case{"anything", "{}", "/send"}}) {
    SCOPED_TRACE(c.kind + " " + c.fields);
    EXPECT_EQ(outbox_path(c.kind, json::parse(c.fields)), c.path);
  }
}

// A 201 counts as taken: its JSON becomes the answer, and neither the row nor its files are kept.
TEST_F(Outbox, SentAtOnceStoresNothing) {
  FakeSite site;
  site.answer("/send", json_reply(R"({"id":5,"url":"/z/5"})", 201));
  auto result = outbox_send(conn(), "submit", json{{"a", "b"}}, Files{pdf_file("a.pdf", "x")});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(send_result_to_json(*result), R"({"status":"sent","answer":{"id":5,"url":"/z/5"}})");
  EXPECT_EQ(rows(), "0");
  EXPECT_EQ(file_rows(), "0");
}

// Any 2xx reply counts as sent, even when its body is HTML or empty; the answer is then null.
TEST_F(Outbox, SuccessWithoutJsonCountsAsSent) {
  FakeSite site;
  for (const testing::Canned& reply :
       {testing::Canned{200, "<html>thanks</html>", "text/html"}, testing::Canned{204, "", "text/plain"}}) {
    site.answer("/send", reply);
    auto result = outbox_send(conn(), "submit", json::object(), {});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(send_result_to_json(*result), R"({"status":"sent","answer":null})");
  }
  EXPECT_EQ(rows(), "0");
}

// For a 400, an "errors" key is taken as it stands, even when null, and wins over "error". With
// only "error", other keys such as "more" are dropped. Arrays, strings and a message-only object
// come back whole, and a body that is not JSON gives null. No rejection is queued.
TEST_F(Outbox, RejectionValues) {
  struct Case {
    testing::Canned reply;
    const char* errors;
  };
  FakeSite site;
  for (const Case& c : {Case{json_reply(R"({"errors": {"email": "x"}})", 400), R"({"email":"x"})"},
                        Case{json_reply(R"({"errors": null, "error": "y"})", 400), "null"},
                        Case{json_reply(R"({"error": "x", "more": 1})", 400), R"({"error":"x"})"},
                        Case{json_reply(R"({"message": "x"})", 400), R"({"message":"x"})"},
                        Case{json_reply(R"(["x"])", 400), R"(["x"])"}, Case{json_reply(R"("x")", 400), R"("x")"},
                        Case{testing::Canned{400, "Bad Request", "text/plain"}, "null"}}) {
    SCOPED_TRACE(c.errors);
    site.answer("/send", c.reply);
    auto result = outbox_send(conn(), "submit", json::object(), Files{pdf_file("a.pdf", "x")});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(send_result_to_json(*result), std::string(R"({"status":"rejected","errors":)") + c.errors + "}");
  }
  EXPECT_EQ(rows(), "0");
}

// Statuses other than 2xx and 400 fail the call with a text instead of returning a result. A send
// made at once is not queued on such a failure, even for a 500. The 300 case fails while trying to
// read its HTML body as JSON.
TEST_F(Outbox, OtherFailuresAreTextsAndQueueNothing) {
  struct Case {
    testing::Canned reply;
    std::string text;
  };
  FakeSite site;
  for (const Case& c : {Case{json_reply("{}", 500), sync::site_error_text(500)},
                        Case{json_reply("{}", 401), sync::site_error_text(401)},
                        Case{testing::Canned{300, "<html>", "text/html"}, "Failed to read JSON: "}}) {
    SCOPED_TRACE(c.text);
    site.answer("/send", c.reply);
    auto result = outbox_send(conn(), "submit", json::object(), Files{pdf_file("a.pdf", "x")});
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(c.text)) << result.error();
  }
  EXPECT_EQ(rows(), "0");
}

// curl follows 301, 302 and 303 with a GET that leaves the body behind: whatever that GET
// answers, the site never had the sending, which must not count as sent.
TEST_F(Outbox, RedirectThatDropsThePostIsNoDelivery) {
  FakeSite site;
  site.answer("/thanks", testing::Canned{200, "<html>thanks</html>", "text/html"});
  site.answer("/thanks.json", json_reply(R"({"ok":true})"));
  // Both targets are tried for each status, a page and a JSON answer, and neither may be taken as
  // delivery.
  for (const int status : {301, 302, 303}) {
    SCOPED_TRACE(status);
    for (const char* target : {"/thanks", "/thanks.json"}) {
      site.answer("/send", testing::Canned{status, "", "text/plain", {{"Location", target}}});
      // Clears earlier requests so requests_to(target) counts only this round.
      site.forget_requests();
      auto result = outbox_send(conn(), "submit", json{{"n", 1}}, Files{pdf_file("a.pdf", "x")});
      ASSERT_FALSE(result);
      // The failure text is the one for the redirect's own status.
      EXPECT_EQ(result.error(), sync::site_error_text(static_cast<std::uint16_t>(status)));
      EXPECT_EQ(site.requests_to(target).size(), 0u) << "the redirect was followed";
    }

    // A queued row that meets the same redirect in a flush stays waiting. One attempt is counted,
    // no error is recorded, its file is kept, and the flush counts it as neither sent nor failed.
    queue("submit", json{{"n", 2}}, Files{pdf_file("b.pdf", "y")});
    auto counts = outbox_flush(conn());
    ASSERT_TRUE(counts) << counts.error();
    EXPECT_EQ(counts->sent, 0u);
    EXPECT_EQ(counts->failed, 0u);
    EXPECT_EQ(scalar(conn(), "SELECT attempts || ':' || coalesce(last_error, 'waiting') FROM outbox"), "1:waiting");
    EXPECT_EQ(file_rows(), "1");
    // Empties both tables so the next status starts with no rows, and the single-row queries above
    // read only that round's row.
    exec_ok(conn(), "DELETE FROM outbox; DELETE FROM outbox_files;");
  }

  // 307 and 308 keep the method and the body: the post reaches the new place.
  site.answer("/send", testing::Canned{307, "", "text/plain", {{"Location", "/send2"}}});
  site.answer("/send2", json_reply(R"({"id":9})"));
  site.forget_requests();
  auto moved = outbox_send(conn(), "submit", json{{"n", 3}}, Files{pdf_file("c.pdf", "z")});
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(send_result_to_json(*moved), R"({"status":"sent","answer":{"id":9}})");
  const auto posts = site.requests_to("/send2");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].method, "POST");
  // The body reached /send2 whole: its two parts are field n and the file, whose content is still
  // "z".
  ASSERT_EQ(posts[0].parts.size(), 2u);
  EXPECT_EQ(posts[0].parts[1].content, "z");
}

TEST_F(Outbox, QueuedWhileTheSiteIsOutOfReach) {
  // An unreachable port, an empty address and an address without a scheme all queue instead of
  // failing.
  for (const std::string& base : {unreachable_site(), std::string(""), std::string("127.0.0.1:1")}) {
    SCOPED_TRACE(base);
    testing::SiteVariable variable(base);
    // The stored fields keep the null z, unlike a posted body, and are written compact with sorted
    // keys. The stored file name keeps its raw quotes.
    auto result = outbox_send(conn(), "submit", json::parse(R"({"z": null, "b": [1], "a": "\"q\""})"),
                              Files{pdf_file("\"x\".pdf", std::string("\0\1", 2)), pdf_file("b.pdf", "")});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(send_result_to_json(*result), R"({"status":"queued"})");
  }
  // Three sends leave three equal rows: attempts start at 0, last_error is NULL and created_at is
  // set.
  EXPECT_EQ(column(conn(),
                   "SELECT kind || '|' || fields || '|' || attempts || '|' || coalesce(last_error, 'NULL') || '|' "
                   "|| (created_at IS NOT NULL) FROM outbox ORDER BY id"),
            std::vector<std::string>(3, R"(submit|{"a":"\"q\"","b":[1],"z":null}|0|NULL|1)"));
  // Each file is stored as a blob with its bytes and type. The empty file is still a blob, and its
  // hex is empty.
  EXPECT_EQ(column(conn(),
                   "SELECT outbox_id || name || type || hex(data) || typeof(data) FROM outbox_files "
                   "WHERE outbox_id = 1"),
            (std::vector<std::string>{"1\"x\".pdfapplication/pdf0001blob", "1b.pdfapplication/pdfblob"}));
}

// Two files of max_sending_bytes / 2 each still go out, and the site gets every byte.
TEST_F(Outbox, SizeLimitHoldsBeforeAnyRequest) {
  FakeSite site;
  site.answer("/send", json_reply("{}"));
  const std::string half(max_sending_bytes / 2, 'x');
  auto exact = outbox_send(conn(), "submit", json::object(), Files{pdf_file("a.pdf", half), pdf_file("b.pdf", half)});
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->status, SendResult::Status::sent);
  ASSERT_EQ(site.requests().size(), 1u);
  EXPECT_EQ(site.requests()[0].parts.at(1).content.size(), half.size());

  // One more byte, or an unread_size of 10 GiB on an empty file, is rejected with this fixed
  // errors value before any request. The site's count stays at the one earlier post.
  const json too_large{{"file", too_large_text}};
  auto over =
      outbox_send(conn(), "submit", json::object(), Files{pdf_file("a.pdf", half), pdf_file("b.pdf", half + "y")});
  ASSERT_TRUE(over) << over.error();
  EXPECT_EQ(over->status, SendResult::Status::rejected);
  EXPECT_EQ(over->value, too_large);
  Attachment unread = pdf_file("big.pdf", "");
  // The size counted here is unread_size, even though the data is empty.
  unread.unread_size = 10ull << 30;
  auto huge = outbox_send(conn(), "submit", json::object(), Files{unread});
  ASSERT_TRUE(huge);
  EXPECT_EQ(send_result_to_json(*huge),
            R"({"status":"rejected","errors":{"file":")" + std::string(too_large_text) + "\"}}");
  EXPECT_EQ(site.requests().size(), 1u);

  // Offline, an over-limit sending is still rejected, not queued.
  testing::SiteVariable offline(unreachable_site());
  auto offline_over =
      outbox_send(conn(), "submit", json::object(), Files{pdf_file("a.pdf", half), pdf_file("b.pdf", half + "y")});
  ASSERT_TRUE(offline_over);
  EXPECT_EQ(offline_over->status, SendResult::Status::rejected);
  EXPECT_EQ(rows(), "0");
  // The text's length is pinned, so any change to the text shows up here.
  EXPECT_EQ(too_large_text.size(), 84u);
}

// The trigger makes every file insert fail. The call returns the trigger's text, and no outbox row
// remains either, so a row and its files are stored together or not at all.
TEST_F(Outbox, FailedQueueLeavesNothing) {
  exec_ok(conn(), "CREATE TRIGGER no_files BEFORE INSERT ON outbox_files BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  testing::SiteVariable offline(unreachable_site());
  auto result = outbox_send(conn(), "submit", json::object(), Files{pdf_file("a.pdf", "x")});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "disk full");
  EXPECT_EQ(rows(), "0");
  EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM outbox_files"), "0");
}

// Only rows with no last_error are posted, in id order. Row 2 is marked as refused and stays.
TEST_F(Outbox, FlushPostsWaitingRowsOnly) {
  queue("submit", json{{"n", 1}}, Files{pdf_file("one.pdf", "1"), pdf_file("two.pdf", "2")});
  queue("submit", json{{"n", 2}});
  queue("share", json{{"article", 42}, {"to", "a@b.c"}});
  exec_ok(conn(), "UPDATE outbox SET last_error = 'bad' WHERE id = 2");
  FakeSite site;
  site.answer("/send", json_reply("{}"));
  site.answer("/share/42", json_reply("{}"));
  auto counts = outbox_flush(conn());
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(counts->sent, 2u);
  EXPECT_EQ(counts->failed, 0u);
  const auto requests = site.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/send");
  // The field part comes first, then the files in the order they were queued.
  ASSERT_EQ(requests[0].parts.size(), 3u);
  EXPECT_EQ(requests[0].parts[0].content, "1");
  EXPECT_EQ(requests[0].parts[1].filename, "one.pdf");
  EXPECT_EQ(requests[0].parts[2].filename, "two.pdf");
  EXPECT_EQ(requests[1].path, "/share/42");
  EXPECT_EQ(column(conn(), "SELECT id FROM outbox"), std::vector<std::string>{"2"});
  // The sent rows' files were removed along with their rows.
  EXPECT_EQ(file_rows(), "0");
}

// An unreachable site is not an attempt: the flush ends with zero counts, and both rows keep
// attempts 0 and no error.
TEST_F(Outbox, FlushStopsUnchangedWhenOffline) {
  queue("submit", json{{"n", 1}});
  queue("submit", json{{"n", 2}});
  testing::SiteVariable offline(unreachable_site());
  auto counts = outbox_flush(conn());
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(counts->sent, 0u);
  EXPECT_EQ(counts->failed, 0u);
  EXPECT_EQ(column(conn(), "SELECT id || ':' || attempts || ':' || coalesce(last_error, 'NULL') FROM outbox"),
            (std::vector<std::string>{"1:0:NULL", "2:0:NULL"}));
}

TEST_F(Outbox, FlushCountsTakenAndRefusedAndRetriesTheRest) {
  queue("submit", json{{"n", "taken"}});
  queue("submit", json{{"n", "refused"}});
  queue("submit", json{{"n", "broken"}});
  queue("submit", json{{"n", "not json"}});
  FakeSite site;
  site.answer("/send", [](const testing::Received& r) {
    const std::string n = r.parts.at(0).content;
    // The stored error text joins the string values of "errors" in key order (a, then b) with a
    // space and drops the number, giving "y x".
    if (n == "refused") return json_reply(R"({"errors": {"b": "x", "a": "y", "c": 5}})", 400);
    if (n == "broken") return json_reply("{}", 500);
    if (n == "not json") return testing::Canned{200, "OK", "text/plain"};
    return json_reply("{}");
  });
  auto counts = outbox_flush(conn());
  ASSERT_TRUE(counts) << counts.error();
  // sent counts the JSON reply and the plain-text 200, and failed counts only the 400. The 500 row
  // gets an attempt but no error, so it keeps waiting.
  EXPECT_EQ(counts->sent, 2u);
  EXPECT_EQ(counts->failed, 1u);
  EXPECT_EQ(column(conn(), "SELECT id || ':' || attempts || ':' || coalesce(last_error, 'NULL') FROM outbox"),
            (std::vector<std::string>{"2:1:y x", "3:1:NULL"}));

  site.forget_requests();
  // The refused row is not posted again. The waiting one is, and its attempts reach 2.
  auto again = outbox_flush(conn());
  ASSERT_TRUE(again);
  EXPECT_EQ(site.requests().size(), 1u);
  EXPECT_EQ(scalar(conn(), "SELECT attempts FROM outbox WHERE id = 3"), "2");
}

// An answer is written back to the page and a rejection's value is copied: a reply nested
// past the readers' limit counts as one that is not JSON.
TEST_F(Outbox, RepliesNestedPastTheLimitCountAsNotJson) {
  const std::string deep = testing::nested_arrays(100'000);
  const std::size_t limit = static_cast<std::size_t>(sync::max_json_depth);
  const std::string within = testing::nested_objects(limit);
  // One level under the limit, because the wrapping "errors" object adds a level.
  const std::string within_errors = testing::nested_arrays(limit - 1);  // one level under "errors"
  // The failure a reply that is neither 2xx nor 400 gives when it cannot be read.
  const std::string unreadable = std::string(sync::json_failure_prefix) + sync::nested_too_deep_text();
  struct Case {
    testing::Canned reply;
    std::string result;  // the send result, or the failure text
  };
  FakeSite site;
  // A reply too deep at 200 or 201 is sent with a null answer. At 300 the call fails with the
  // depth text. At 400, too deep as a whole or under "errors", it is rejected with null errors.
  // Replies at the limit are copied in full.
  for (const Case& c :
       {Case{json_reply(deep), R"({"status":"sent","answer":null})"},
        Case{json_reply(testing::nested_objects(100'000), 201), R"({"status":"sent","answer":null})"},
        Case{json_reply(deep, 300), unreadable}, Case{json_reply(deep, 400), R"({"status":"rejected","errors":null})"},
        Case{json_reply(R"({"errors":)" + deep + "}", 400), R"({"status":"rejected","errors":null})"},
        Case{json_reply(within), R"({"status":"sent","answer":)" + within + "}"},
        Case{json_reply(R"({"errors":)" + within_errors + "}", 400),
             R"({"status":"rejected","errors":)" + within_errors + "}"}}) {
    SCOPED_TRACE(c.result.substr(0, 40));
    site.answer("/send", c.reply);
    testing::run_on_small_stack([&] {
      auto result = outbox_send(conn(), "submit", json::object(), {});
      EXPECT_EQ(result ? send_result_to_json(*result) : result.error(), c.result);
    });
  }
  EXPECT_EQ(rows(), "0");

  queue("submit", json{{"n", "taken"}});
  queue("submit", json{{"n", "refused"}});
  // taken gets a too-deep 200 and is sent. refused gets too-deep errors at 400 and fails with an
  // empty error text, so only row 2 is left, as "2:1:".
  site.answer("/send", [&](const testing::Received& r) {
    return json_reply(r.parts.at(0).content == "refused" ? R"({"errors":)" + deep + "}" : deep,
                      r.parts.at(0).content == "refused" ? 400 : 200);
  });
  testing::run_on_small_stack([&] {
    auto counts = outbox_flush(conn());
    ASSERT_TRUE(counts) << counts.error();
    EXPECT_EQ(counts->sent, 1u);
    EXPECT_EQ(counts->failed, 1u);
  });
  EXPECT_EQ(column(conn(), "SELECT id || ':' || attempts || ':' || coalesce(last_error, 'NULL') FROM outbox"),
            (std::vector<std::string>{"2:1:"}));
}

// Only an object of strings yields text. An array, a string, a nested object or null leave
// last_error empty, yet the row still counts as failed.
TEST_F(Outbox, RejectionTexts) {
  struct Case {
    const char* errors;
    const char* text;
  };
  FakeSite site;
  for (const Case& c : {Case{R"({"b": "x", "a": "y", "c": 5})", "y x"}, Case{R"(["x"])", ""}, Case{R"("x")", ""},
                        Case{R"({"a": {"deep": "x"}})", ""}, Case{"null", ""}}) {
    SCOPED_TRACE(c.errors);
    // Emptied each round so the single-row query reads the new row.
    exec_ok(conn(), "DELETE FROM outbox");
    queue("submit", json::object());
    site.answer("/send", json_reply(std::string(R"({"errors": )") + c.errors + "}", 400));
    auto counts = outbox_flush(conn());
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->failed, 1u);
    EXPECT_EQ(scalar(conn(), "SELECT last_error FROM outbox"), c.text);
  }
}

// A stored fields value that is not an object posts no field parts; the file is still sent.
TEST_F(Outbox, StoredFieldsThatAreNoObjectPostNoFields) {
  queue("submit", json{{"a", 1}}, Files{pdf_file("a.pdf", "data")});
  exec_ok(conn(), "UPDATE outbox SET fields = '[1, 2]'");
  FakeSite site;
  site.answer("/send", json_reply("{}"));
  ASSERT_TRUE(outbox_flush(conn()));
  ASSERT_EQ(site.requests().size(), 1u);
  ASSERT_EQ(site.requests()[0].parts.size(), 1u);
  EXPECT_EQ(site.requests()[0].parts[0].filename, "a.pdf");
}

// The trigger aborts any update of an outbox row, so the flush ends with its text. Row 1, already
// taken, stays removed, and only row 2 is left.
TEST_F(Outbox, FlushDatabaseErrorKeepsWhatWasDone) {
  queue("submit", json{{"n", "taken"}});
  queue("submit", json{{"n", "broken"}});
  exec_ok(conn(), "CREATE TRIGGER stuck BEFORE UPDATE ON outbox BEGIN SELECT RAISE(ABORT, 'locked'); END");
  FakeSite site;
  site.answer("/send", [](const testing::Received& r) {
    return r.parts.at(0).content == "broken" ? json_reply("{}", 500) : json_reply("{}");
  });
  auto counts = outbox_flush(conn());
  ASSERT_FALSE(counts);
  EXPECT_EQ(counts.error(), "locked");
  EXPECT_EQ(column(conn(), "SELECT id FROM outbox"), std::vector<std::string>{"2"});
}

// With deletes aborted, neither a flush after a taken post nor a discard removes anything, and
// each row keeps its file: files go only together with their row.
TEST_F(Outbox, RowAndFilesGoTogether) {
  queue("submit", json::object(), Files{pdf_file("a.pdf", "1")});
  queue("submit", json::object(), Files{pdf_file("b.pdf", "2")});
  exec_ok(conn(), "CREATE TRIGGER keep BEFORE DELETE ON outbox BEGIN SELECT RAISE(ABORT, 'kept'); END");
  {
    FakeSite site;
    site.answer("/send", json_reply("{}"));
    auto counts = outbox_flush(conn());
    ASSERT_FALSE(counts);
    EXPECT_EQ(counts.error(), "kept");
  }
  // Discard meets the same trigger and returns its text.
  auto discarded = discard_submission(conn(), 2);
  ASSERT_FALSE(discarded);
  EXPECT_EQ(discarded.error(), "kept");
  EXPECT_EQ(rows(), "2");
  EXPECT_EQ(file_rows(), "2");
}

// Discard removes a row and its files whether the row is waiting or was refused, and an id with no
// row is not an error.
TEST_F(Outbox, DiscardDeletesTheSendingWithItsFiles) {
  queue("submit", json::object(), Files{pdf_file("a.pdf", "1"), pdf_file("b.pdf", "2")});
  queue("submit", json::object(), Files{pdf_file("c.pdf", "3")});
  exec_ok(conn(), "UPDATE outbox SET last_error = 'refused' WHERE id = 2");
  ASSERT_TRUE(discard_submission(conn(), 1));
  ASSERT_TRUE(discard_submission(conn(), 2));
  ASSERT_TRUE(discard_submission(conn(), 99));
  EXPECT_EQ(rows(), "0");
  EXPECT_EQ(file_rows(), "0");
}

}  // namespace
}  // namespace zarvelon::outbox
