// The multipart body: its bytes for a fixed boundary, the boundary itself, and what the
// site's own parser reads back from a real post.

#include "outbox/multipart.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

#include "support/archive.hpp"
#include "support/fake_site.hpp"
#include "support/sql.hpp"

namespace zarvelon::outbox {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The boundary is "zarvelon" followed by the nanosecond count in lowercase hex, with no leading
// zeros: 1ns gives "zarvelon1". A negative count gives the same boundary as zero. The last two
// cases sit on either side of the point where the hex count grows from fifteen digits to sixteen.
TEST(Boundary, IsTheClockInNanosecondsAsHex) {
  struct Case {
    std::chrono::nanoseconds at;
    const char* boundary;
  };
  for (const Case& c : {Case{std::chrono::seconds(1704067200), "zarvelon17a6101701650000"}, Case{1ns, "zarvelon1"},
                        Case{0ns, "zarvelon0"}, Case{-5ns, "zarvelon0"},
                        Case{std::chrono::nanoseconds(1152921504606846976), "zarvelon1000000000000000"},
                        Case{std::chrono::nanoseconds(1152921504606846975), "zarvelonfffffffffffffff"}}) {
    // Tags any failure with the expected boundary, since every case runs through the one EXPECT
    // below.
    SCOPED_TRACE(c.boundary);
    EXPECT_EQ(make_boundary(c.at), c.boundary);
  }
}

// choose_boundary starts at make_boundary(t) and steps the count one nanosecond at a time while
// the candidate appears anywhere in the content. That includes a string value, a key, a string
// inside an array, an attachment's data and its file name.
TEST(Boundary, MadeAnewWhenTheContentHoldsIt) {
  const auto t = std::chrono::seconds(1704067200);
  const std::string first = make_boundary(t);
  const std::string second = make_boundary(t + 1ns);
  const std::string third = make_boundary(t + 2ns);
  // Content with no boundary in it keeps the first candidate.
  EXPECT_EQ(choose_boundary(t, json{{"a", "plain"}}, {}), first);
  // The first boundary still counts when it is buried inside a longer value, so the next count is
  // tried.
  EXPECT_EQ(choose_boundary(t, json{{"a", "x" + first + "y"}}, {}), second);
  EXPECT_EQ(choose_boundary(t, json{{first, 1}}, {}), second);
  EXPECT_EQ(choose_boundary(t, json{{"n", json::array({first})}}, {}), second);
  // The data holds both the first and the second candidate, so the search steps twice and lands on
  // the third.
  const Attachment in_data{"a.pdf", "application/pdf", "--" + first + "\r\n--" + second, std::nullopt};
  EXPECT_EQ(choose_boundary(t, json::object(), std::span(&in_data, 1)), third);
  // The file name is searched too, even though the data is empty.
  const Attachment in_name{first + ".pdf", "application/pdf", "", std::nullopt};
  EXPECT_EQ(choose_boundary(t, json::object(), std::span(&in_name, 1)), second);
  // A null field is not written, so it cannot collide.
  EXPECT_EQ(choose_boundary(t, json{{first, nullptr}}, {}), first);
}

// A clock before 1970 counts as the epoch: the boundary starts at "zarvelon0" and moves on from
// there like any other.
TEST(Boundary, BeforeNineteenSeventyStartsAtTheEpoch) {
  struct Case {
    std::chrono::nanoseconds at;
    const char* content;
    const char* boundary;
  };
  const auto before_1970 = -std::chrono::nanoseconds(std::chrono::years(10));
  // From -1ns, with 0, 2 and 1 all taken, the search ends at 3. "zarvelon0123" holds "zarvelon0"
  // but not "zarvelon1", so 1 is chosen. The match is exact: "zarvelonA" does not hold
  // "zarvelon0". From 15ns, "f" is taken and the next count, 16, is written "10". At the largest
  // int64 count, the next step gives the hex text one past it instead of wrapping to a negative
  // count.
  for (const Case& c :
       {Case{before_1970, "plain", "zarvelon0"}, Case{before_1970, "zarvelon0", "zarvelon1"},
        Case{-1ns, "zarvelon0 zarvelon2 zarvelon1", "zarvelon3"}, Case{before_1970, "zarvelon0123", "zarvelon1"},
        Case{before_1970, "zarvelonA", "zarvelon0"}, Case{15ns, "zarvelonf", "zarvelon10"},
        Case{15ns, "zarvelonf zarvelon10 zarvelon1", "zarvelon11"},
        Case{std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::max()), "zarvelon7fffffffffffffff",
             "zarvelon8000000000000000"}}) {
    SCOPED_TRACE(c.content);
    EXPECT_EQ(choose_boundary(c.at, json{{"a", c.content}}, {}), c.boundary);
  }
}

// The first count from `start` whose boundary is in none of the texts, found the slow, plain way.
std::string boundary_by_trial(std::int64_t start, const std::vector<std::string>& texts) {
  // The loop needs no upper bound: the texts are finite, so only finitely many boundaries can
  // occur in them, and some count is always free.
  for (std::int64_t count = start;; ++count) {
    const std::string boundary = make_boundary(std::chrono::nanoseconds(count));
    if (std::none_of(texts.begin(), texts.end(),
                     [&](const std::string& text) { return text.find(boundary) != std::string::npos; }))
      return boundary;
  }
}

// Checks choose_boundary against boundary_by_trial over 500 random cases, so the fast search must
// return the first free count, not merely some free count.
TEST(Boundary, NeverInTheContentAndTheFirstSuchCount) {
  // Texts made of pieces that collide with boundaries near the start, in many arrangements.
  const std::vector<std::string> pieces{"zarvelon", "0", "1", "2", "f", "10", "1f", "zz", "zarvelon1", "zarvelon2"};
  // A fixed seed draws the same 500 cases on every run, so a failure repeats.
  std::mt19937 random(7);
  for (int round = 0; round < 500; ++round) {
    std::vector<std::string> texts(3);
    for (std::string& text : texts)
      for (int piece = 0; piece < 12; ++piece) text += pieces[random() % pieces.size()];
    // Starts below 40, near the small counts that the pieces spell out.
    const std::int64_t start = static_cast<std::int64_t>(random() % 40);
    // The third text goes in as file data, so a field key, a field value and a file's data are all
    // searched.
    const Attachment file{"a.pdf", "application/pdf", texts[2], std::nullopt};
    SCOPED_TRACE(texts[0] + " | " + texts[1] + " | " + texts[2] + " from " + std::to_string(start));
    // The reference also lists the file's name and type; neither can hold "zarvelon", so they add
    // no collision.
    EXPECT_EQ(choose_boundary(std::chrono::nanoseconds(start), json{{texts[0], texts[1]}}, std::span(&file, 1)),
              boundary_by_trial(start, {texts[0], texts[1], texts[2], "a.pdf", "application/pdf"}));
  }
}

// A file that holds every boundary from the epoch on, in order, costs one scan: trying each
// candidate against the whole content would take hours.
TEST(Boundary, AFileFullOfBoundariesIsOneScan) {
  // Every boundary from count 0 to 199,999 appears, each on its own line, so every candidate from
  // the epoch onward is taken.
  std::string data;
  constexpr std::int64_t count = 200'000;
  for (std::int64_t i = 0; i < count; ++i) data += make_boundary(std::chrono::nanoseconds(i)) + "\r\n";
  const Attachment file{"a.pdf", "application/pdf", data, std::nullopt};
  // From -1ns the search starts at count 0 and must step past all 200,000 taken counts, landing on
  // count 200,000.
  EXPECT_EQ(choose_boundary(-1ns, json::object(), std::span(&file, 1)), make_boundary(std::chrono::nanoseconds(count)));
}

// Fields come out sorted by key (display before re), and the null name is left out. Each file is a
// part named "file" with its own Content-Type, and its bytes (here a CR LF, a NUL and 0xFF) go in
// unchanged. An empty file still gets its headers, the blank line and the closing CR LF.
TEST(MultipartBody, FieldsInKeyOrderThenFilesThenTheClosingLine) {
  const json fields = json::parse(R"({"re": "12", "display": "anon", "name": null})");
  // The explicit length of 8 keeps the NUL byte, which a plain C string would cut off.
  const std::vector<Attachment> files{{"a.pdf", "application/pdf", std::string("%PDF\r\n\0\xFF", 8), std::nullopt},
                                      {"b.png", "image/png", "", std::nullopt}};
  const std::string expected =
      "--B\r\n"
      "Content-Disposition: form-data; name=\"display\"\r\n\r\n"
      "anon\r\n"
      "--B\r\n"
      "Content-Disposition: form-data; name=\"re\"\r\n\r\n"
      "12\r\n"
      "--B\r\n"
      "Content-Disposition: form-data; name=\"file\"; filename=\"a.pdf\"\r\n"
      "Content-Type: application/pdf\r\n\r\n" +
      std::string("%PDF\r\n\0\xFF", 8) +
      "\r\n"
      "--B\r\n"
      "Content-Disposition: form-data; name=\"file\"; filename=\"b.png\"\r\n"
      "Content-Type: image/png\r\n\r\n"
      "\r\n"
      "--B--\r\n";
  EXPECT_EQ(multipart_body("B", fields, files), expected);
}

// With no parts at all, only the closing delimiter is written, and a field whose value is null
// counts as no field.
TEST(MultipartBody, NothingToSendIsOnlyTheClosingLine) {
  EXPECT_EQ(multipart_body("zarvelon1", json::object(), {}), "--zarvelon1--\r\n");
  EXPECT_EQ(multipart_body("zarvelon1", json{{"a", nullptr}}, {}), "--zarvelon1--\r\n");
}

// Strings are written raw, without JSON quotes or escapes, so quotes and a newline pass through as
// they are. Every other value is written as compact JSON, with object keys sorted, as the object
// case shows.
TEST(MultipartBody, ValueTexts) {
  struct Case {
    json value;
    const char* text;
  };
  for (const Case& c :
       {Case{12, "12"}, Case{true, "true"}, Case{json::array({"x"}), R"(["x"])"}, Case{"x", "x"}, Case{"", ""},
        Case{-3.5, "-3.5"}, Case{json::parse(R"({"b":1,"a":[null]})"), R"({"a":[null],"b":1})"},
        Case{"\"quoted\"\n", "\"quoted\"\n"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(field_text(c.value), c.text);
  }
}

// quoted_file_name writes a double quote as %22 and CR LF as %0D%0A, so a name cannot close the
// filename parameter or end the header line. UTF-8 bytes pass unchanged, and a bare % is not
// escaped. The body must carry the same text inside filename="...".
TEST(MultipartBody, FileNamesEscapeQuotesAndLineBreaks) {
  struct Case {
    const char* name;
    const char* written;
  };
  for (const Case& c : {Case{"\"x\".pdf", "%22x%22.pdf"}, Case{"a\r\nb.pdf", "a%0D%0Ab.pdf"},
                        Case{"\xD7\x90 b.pdf", "\xD7\x90 b.pdf"}, Case{"100%.pdf", "100%.pdf"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quoted_file_name(c.name), c.written);
    const Attachment file{c.name, "application/pdf", "", std::nullopt};
    EXPECT_NE(
        multipart_body("B", json::object(), std::span(&file, 1)).find(std::string("filename=\"") + c.written + "\""),
        std::string::npos);
  }
}

// Gives these tests the archive connection that outbox_send needs.
class PostedBody : public testing::ArchiveTest {};

// Posts through outbox_send and reads the parts back as the fake site parsed them.
TEST_F(PostedBody, SiteParsesThePartsBack) {
  testing::FakeSite site;
  site.answer("/send", testing::json_reply(R"({"ok":true})"));
  std::string binary;
  // All 256 byte values come first, then a line that starts like a delimiter but has no count
  // after "zarvelon", which the parser must keep as file data.
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  binary += "\r\n--zarvelon\r\n";
  // name is null and is not sent, so four field parts plus two files make the six parts checked
  // below. The number 12 and false arrive as their JSON text, and the Hebrew text arrives byte for
  // byte, CR LF included.
  const json fields = json::parse(R"({"email":"a@b.c","re":12,"show_email":false,"name":null,"text":"שלום\r\nעולם"})");
  const std::vector<Attachment> files{{"\"doc\".pdf", "application/pdf", binary, std::nullopt},
                                      {"b.jpg", "image/jpeg", "jpeg", std::nullopt}};
  auto result = outbox_send(conn(), "submit", fields, files);
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->status, SendResult::Status::sent);

  const auto requests = site.requests_to("/send");
  ASSERT_EQ(requests.size(), 1u);
  const std::string type = requests[0].header("Content-Type");
  // The boundary is unquoted in the header. Its 24 characters are the eight of "zarvelon" plus
  // sixteen hex digits.
  ASSERT_TRUE(type.starts_with("multipart/form-data; boundary=zarvelon")) << type;
  EXPECT_EQ(type.size(), std::string("multipart/form-data; boundary=").size() + 24);
  const auto& parts = requests[0].parts;
  ASSERT_EQ(parts.size(), 6u);
  const std::vector<std::pair<std::string, std::string>> expected_fields{
      {"email", "a@b.c"}, {"re", "12"}, {"show_email", "false"}, {"text", "שלום\r\nעולם"}};
  // The fields come first, in key order, and carry no file name.
  for (std::size_t i = 0; i < expected_fields.size(); ++i) {
    EXPECT_EQ(parts[i].name, expected_fields[i].first);
    EXPECT_EQ(parts[i].content, expected_fields[i].second);
    EXPECT_EQ(parts[i].filename, "");
  }
  EXPECT_EQ(parts[4].name, "file");
  // The quotes in the file name arrive escaped, exactly as quoted_file_name writes them.
  EXPECT_EQ(parts[4].filename, "%22doc%22.pdf");
  EXPECT_EQ(parts[4].content_type, "application/pdf");
  EXPECT_EQ(parts[4].content, binary);
  EXPECT_EQ(parts[5].filename, "b.jpg");
  EXPECT_EQ(parts[5].content_type, "image/jpeg");
  EXPECT_EQ(parts[5].content, "jpeg");
}

// RawSite answers with one fixed reply, closes, and keeps the request's raw bytes, so the body can
// be compared with what multipart_body builds.
TEST_F(PostedBody, BytesOnTheWireAreTheBuiltBody) {
  testing::RawSite site("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}",
                        testing::RawSite::Then::close);
  // The kind "share" with an integer article makes the path /share/17.
  const json fields{{"to", "x@y.z"}, {"article", 17}, {"kind", "mail"}};
  auto result = outbox_send(conn(), "share", fields, {});
  ASSERT_TRUE(result) << result.error();
  // The reply's {} comes back as the sent answer.
  EXPECT_EQ(send_result_to_json(*result), R"({"status":"sent","answer":{}})");
  const auto requests = site.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& raw = requests[0];
  EXPECT_TRUE(raw.starts_with("POST /share/17 HTTP/1.1\r\n")) << raw;
  const std::size_t type_at = raw.find("boundary=");
  ASSERT_NE(type_at, std::string::npos);
  // 9 skips "boundary=", and the boundary is 24 characters long, as the test above checks.
  const std::string boundary = raw.substr(type_at + 9, 24);
  // The body starts after the first blank line, which ends the headers.
  const std::size_t body_at = raw.find("\r\n\r\n") + 4;
  // The same fields with the same boundary must rebuild the exact bytes that were sent, so nothing
  // is re-encoded on the way.
  EXPECT_EQ(raw.substr(body_at), multipart_body(boundary, fields, {}));
  // The request also asks for a JSON answer.
  EXPECT_NE(raw.find("\r\nAccept: application/json\r\n"), std::string::npos);
}

}  // namespace
}  // namespace zarvelon::outbox
