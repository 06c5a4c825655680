/*
 * Checks the helper that builds test pack files. Its development seed must give the public key the
 * program is built with. A default file is an 8-byte magic, then a 64-byte Ed25519 signature, then
 * a gzip payload from byte 72. Each PackFileOptions field changes its own part of that layout.
 */
#include "support/pack_writer.hpp"

#include <gtest/gtest.h>

#include "build_config.hpp"

namespace zarvelon::testing {
namespace {

// Test packs must verify with the key the program is built with.
TEST(PackWriter, DevelopmentSeedMatchesTheBuiltInKey) {
  EXPECT_EQ(ed25519_public_key_base64(dev_pack_seed()), build::pack_public_key);
}

TEST(PackWriter, LaysOutMagicSignatureAndGzipPayload) {
  const std::string file = make_pack_file(pack_json().dump());
  ASSERT_GT(file.size(), 72u);
  EXPECT_EQ(file.substr(0, 8), "ZRVNPK01");
  const std::string payload = file.substr(72);
  EXPECT_EQ(static_cast<unsigned char>(payload[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(payload[1]), 0x8b);
  // The signature covers the payload alone, not the magic in front of it.
  EXPECT_EQ(file.substr(8, 64), ed25519_sign(dev_pack_seed(), payload));
}

TEST(PackWriter, OptionsDamageTheFile) {
  const std::string json = pack_json().dump();
  const std::string good = make_pack_file(json);
  auto with = [&](auto change) {
    PackFileOptions options;
    change(options);
    return make_pack_file(json, options);
  };
  EXPECT_EQ(with([](auto& o) { o.magic = "zrvnpk01"; }).substr(0, 8), "zrvnpk01");
  EXPECT_EQ(with([](auto& o) { o.compress = false; }).substr(72), json);
  EXPECT_EQ(with([](auto& o) { o.sign = false; }).substr(8, 64), std::string(64, '\0'));
  EXPECT_EQ(with([](auto& o) { o.truncate_to = 71; }).size(), 71u);
  EXPECT_EQ(with([](auto& o) { o.trailing = "xy"; }).substr(good.size()), "xy");
  const std::string flipped = with([](auto& o) { o.flip_byte = 80; });
  ASSERT_EQ(good.size(), flipped.size());
  // Byte 80 lies in the payload, past the 72-byte header, and is replaced by its bitwise
  // complement.
  EXPECT_EQ(static_cast<char>(~good[80]), flipped[80]);
  EXPECT_EQ(flipped.substr(0, 80), good.substr(0, 80));
}

}  // namespace
}  // namespace zarvelon::testing
