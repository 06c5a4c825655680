/*
 * Tests the two ways a pack file becomes text. open_pack_payload takes the file bytes and a base64
 * public key, checks an Ed25519 signature over the payload, inflates one gzip member and requires
 * the result to be UTF-8. read_pack_file loads a path from disk. Files are laid out as magic,
 * signature, then payload, and are signed with the development seed, which the build's public key
 * accepts. The tables compare exact error texts, so any change in wording breaks a case.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "build_config.hpp"
#include "pack/pack_file.hpp"
#include "pack/pack_texts.hpp"
#include "support/nul_paths.hpp"
#include "support/pack_writer.hpp"
#include "support/temp_dir.hpp"

namespace zarvelon::pack {
namespace {

using testing::gzip;
using testing::make_pack_file;

// The Hebrew note makes even the simplest round trip carry multi-byte UTF-8.
const std::string json = R"({"format":"zarvelon-pack","note":"שלום"})";

// Wraps json in a signed pack file, opens it with key and copies view() into a string the caller
// owns; errors pass through unchanged.
std::expected<std::string, std::string> open_with(std::string_view key) {
  auto text = open_pack_payload(make_pack_file(json), key);
  if (!text) return std::unexpected(text.error());
  return std::string(text->view());
}

// A file from the writer must verify under the build key and give back json byte for byte.
TEST(PackPayload, VerifiedPayloadGivesTheJsonText) {
  auto text = open_with(build::pack_public_key);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, json);
}

// Text that does not decode to 32 bytes gives damaged_key: no padding, stray low bits and 30 bytes
// all count, so decoding is strict. Exactly 32 bytes that are not a point give the verifier's own
// words. Points that decode get as far as the signature check and fail with not_verified.
TEST(PackPayload, KeyMustBeBase64OfAValidPoint) {
  struct KeyCase {
    const char* key;
    std::string_view text;
  };
  // Compared verbatim, so this pins the verifier's wording.
  constexpr std::string_view invalid_point = "Ed25519 public key is not a valid curve point";
  for (const KeyCase& c : {
           KeyCase{"", texts::damaged_key},
           KeyCase{"not base64 at all!!", texts::damaged_key},
           KeyCase{"lepnFQUHb7xWpBXj1WysFy9PLpEc0z4ZVIC0CWGL+LU", texts::damaged_key},   // padding left out
           KeyCase{"lepnFQUHb7xWpBXj1WysFy9PLpEc0z4ZVIC0CWGL+LV=", texts::damaged_key},  // stray low bits
           KeyCase{"lepnFQUHb7xWpBXj1WysFy9PLpEc0z4ZVIC0CWGL", texts::damaged_key},      // 30 bytes
           KeyCase{"AgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", invalid_point},       // y = 2: no x
           KeyCase{"AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAIA=", invalid_point},       // x = 0 with sign set
           KeyCase{"7f///////////////////////////////////////38=", invalid_point},       // y = p
           // Valid points that are not the signer's: small order is not refused, the signature fails.
           KeyCase{"AwAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", texts::not_verified},
           KeyCase{"AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", texts::not_verified},
       }) {
    // Prints the key of a failing case.
    SCOPED_TRACE(c.key);
    auto text = open_with(c.key);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), c.text);
  }
}

// Each payload is signed as given, so the signature always passes and only inflation and the UTF-8
// check can refuse it. An empty text marks a case that must be accepted.
TEST(PackPayload, PayloadMustBeOneGzipMemberOfUtf8) {
  struct PayloadCase {
    const char* name;
    std::string payload;
    std::string_view text;  // empty: accepted
  };
  // One complete gzip member of json. Its last eight bytes are the gzip trailer: a CRC followed by
  // the length. The cases overwrite each half in turn, drop five bytes, or append a whole second
  // member.
  const std::string member = gzip(json);
  for (const PayloadCase& c : {
           PayloadCase{"empty", "", "invalid gzip data"},
           PayloadCase{"plain JSON", json, "invalid gzip data"},
           PayloadCase{"cut short", member.substr(0, member.size() - 5), "invalid gzip data"},
           PayloadCase{"second member", member + member, "trailing bytes after the gzip stream"},
           PayloadCase{"checksum off",
                       member.substr(0, member.size() - 8) + "\1\2\3\4" + member.substr(member.size() - 4),
                       "invalid gzip data"},
           PayloadCase{"length in the trailer off", member.substr(0, member.size() - 4) + "\xff\0\0\0",
                       "invalid gzip data"},
           PayloadCase{"Hebrew and a four-byte letter", gzip("\"שלום 𝄞\""), ""},
           PayloadCase{"stray continuation byte", gzip("a\x80"), "stream did not contain valid UTF-8"},
           PayloadCase{"overlong slash", gzip("\xc0\xaf"), "stream did not contain valid UTF-8"},
           PayloadCase{"surrogate", gzip("\xed\xa0\x80"), "stream did not contain valid UTF-8"},
           PayloadCase{"above U+10FFFF", gzip("\xf4\x90\x80\x80"), "stream did not contain valid UTF-8"},
           PayloadCase{"sequence cut at the end", gzip("abcdefgh\xd7"), "stream did not contain valid UTF-8"},
       }) {
    SCOPED_TRACE(c.name);
    // Built by hand rather than with make_pack_file, so the payload goes in exactly as given,
    // without the writer's compression.
    const std::string file =
        std::string(testing::pack_file_magic) + testing::ed25519_sign(testing::dev_pack_seed(), c.payload) + c.payload;
    auto text = open_pack_payload(file, build::pack_public_key);
    if (c.text.empty()) {
      EXPECT_TRUE(text) << text.error();
    } else {
      ASSERT_FALSE(text);
      EXPECT_EQ(text.error(), c.text);
    }
  }
}

// Texts of many megabytes are checked in pieces; letters of 1, 2, 3 and 4 bytes in a period of
// 10 bytes put the cuts inside letters of every length.
TEST(PackPayload, LargeTextIsCheckedWholeAcrossPieces) {
  // The period is 1+2+3+4 = 10 bytes. Growing the text to at least 16 << 20 = 16777216 bytes gives
  // 16777220 bytes. So size()/2 = 8388610 falls on an 'a', size()-3 falls on the second byte of
  // the four-byte letter, and size()/3 = 5592406 falls on that letter's first byte.
  std::string text;
  while (text.size() < (std::size_t{16} << 20)) text += "aא€𝄞";
  struct LargeCase {
    const char* name;
    std::size_t at;
    std::string bytes;  // put in place at `at`
    bool valid;
  };
  for (const LargeCase& c :
       {LargeCase{"whole", 0, "", true}, LargeCase{"stray continuation in the middle", text.size() / 2, "\x80", false},
        LargeCase{"invalid byte near the end", text.size() - 3, "\xff", false},
        LargeCase{"four continuation bytes", text.size() / 3, "a\x80\x80\x80\x80", false},
        LargeCase{"letter cut at the end", text.size(), "\xf0\x9d\x84", false}}) {
    SCOPED_TRACE(c.name);
    std::string changed = text;
    // Overwrites bytes.size() bytes at at. When at == size() the count is clamped to zero, so the
    // bytes are appended; that makes the last case end inside a letter.
    changed.replace(c.at, c.bytes.size(), c.bytes);
    const std::string payload = gzip(changed);
    const std::string file =
        std::string(testing::pack_file_magic) + testing::ed25519_sign(testing::dev_pack_seed(), payload) + payload;
    auto opened = open_pack_payload(file, build::pack_public_key);
    if (c.valid) {
      ASSERT_TRUE(opened) << opened.error();
      // EXPECT_TRUE rather than EXPECT_EQ, so a failure does not print two 16 MiB texts.
      EXPECT_TRUE(opened->view() == changed);
    } else {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error(), "stream did not contain valid UTF-8");
    }
  }
}

// The file comes back whole. An empty file reads as an empty string, not an error; value_or("x")
// would turn an error into "x".
TEST(PackFileRead, ReadsRegularFilesWhole) {
  testing::TempDir tmp;
  const std::string bytes = make_pack_file(json);
  testing::write_file(tmp / "a.zarvelon", bytes);
  auto read = read_pack_file(tmp / "a.zarvelon");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, bytes);
  testing::write_file(tmp / "empty", "");
  EXPECT_EQ(read_pack_file(tmp / "empty").value_or("x"), "");
}

TEST(PackFileRead, RefusesAPathThatHoldsANul) {
  testing::TempDir tmp;
  // nul_paths yields paths with a NUL at different places, described by c.where. Each must fail
  // with the OS's invalid-argument text.
  for (const testing::NulPath& c : testing::nul_paths(tmp.path(), "small", "zarvelon", make_pack_file(json))) {
    SCOPED_TRACE(c.where);
    auto read = read_pack_file(c.path);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "Invalid argument (os error 22)");
  }
}

// A FIFO and /dev/zero must be refused by their type with "not a regular file". A missing path, a
// directory and an oversized file report the OS error text in the "(os error N)" form.
TEST(PackFileRead, RefusesWhatIsNotARegularFile) {
  testing::TempDir tmp;
  ASSERT_EQ(mkfifo((tmp / "fifo").c_str(), 0600), 0);
  testing::write_file(tmp / "huge", "");
  // One byte over max_pack_file_size, so the size alone must be refused.
  std::filesystem::resize_file(tmp / "huge", max_pack_file_size + 1);  // sparse: costs no disk
  struct ReadCase {
    std::filesystem::path path;
    const char* text;
  };
  for (const ReadCase& c :
       {ReadCase{tmp / "missing", "No such file or directory (os error 2)"},
        ReadCase{tmp.path(), "Is a directory (os error 21)"}, ReadCase{tmp / "fifo", "not a regular file"},
        ReadCase{"/dev/zero", "not a regular file"}, ReadCase{tmp / "huge", "File too large (os error 27)"}}) {
    SCOPED_TRACE(c.path.string());
    auto read = read_pack_file(c.path);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.text);
  }
}

}  // namespace
}  // namespace zarvelon::pack
