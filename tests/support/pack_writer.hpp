#pragma once
// Writes pack files the way the site makes them (magic, Ed25519 signature, gzip of the JSON),
// signed with the development key, plus options that damage them on purpose.
// Used by the tests and the benchmarks; it needs no GoogleTest.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zarvelon::testing {

inline constexpr std::string_view pack_file_magic = "ZRVNPK01";

struct PackFileOptions {
  std::string magic{pack_file_magic};
  bool compress = true;                    // false: the payload is the JSON text as it is
  bool sign = true;                        // false: 64 zero bytes where the signature belongs
  std::string seed;                        // 32-byte signing seed; empty for the development key
  std::string trailing;                    // bytes added after the gzip stream, before signing
  std::optional<std::size_t> flip_byte;    // file offset of a byte inverted after signing
  std::optional<std::size_t> truncate_to;  // the finished file cut to this many bytes
};

// The whole file content for a pack whose payload is `json` (a text: pass `pack.dump()`).
std::string make_pack_file(std::string_view json, const PackFileOptions& options = {});

// Writes `bytes` to `path` (created or replaced); throws std::runtime_error on failure.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// The building blocks, for cases the options do not cover.
std::string dev_pack_seed();  // the development key's 32-byte seed, from tests/fixtures/dev-pack-key
std::string gzip(std::string_view data);
std::string ed25519_sign(std::string_view seed, std::string_view message);  // 64 bytes
std::string ed25519_public_key_base64(std::string_view seed);

// JSON of the records, every required field filled, ready to change in a test.
// A pack with no rows: format "zarvelon-pack", version 2, empty lists and meta.
nlohmann::json pack_json(std::string_view created = "2025-01-01T00:00:00Z", std::string_view cursor = "2025-01-01");
// A catalog row; `title` and the index texts are made from the id.
nlohmann::json catalog_row_json(std::int64_t id, std::string_view updated_at = "2025-01-01 00:00:00");
// A body without refs; its texts are made from the id.
nlohmann::json body_row_json(std::int64_t id, std::string_view updated_at = "2025-01-01 00:00:00");

// The JSON text of a pack of `count` small articles (ids 1..count), the odd ones with a body:
// the count of records, not their size, is what it loads. Written as text, so that hundreds of
// thousands of rows are made quickly.
std::string small_articles_pack_text(std::size_t count);

}  // namespace zarvelon::testing
