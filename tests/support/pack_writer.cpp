/*
 * Builds pack files in the order the reader expects: magic bytes, a 64-byte Ed25519 signature over
 * the payload, then the payload itself. The payload is the JSON, gzipped or not, plus optional
 * trailing bytes. Options can skip the signature, flip one byte or cut the file short after it is
 * assembled. The signing seed comes from a base64 fixture file unless the options give one. The
 * JSON helpers build an empty pack, catalog and body rows, or a whole pack text whose catalog rows
 * are arrays.
 */
#include "support/pack_writer.hpp"

#include <openssl/evp.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "build_config.hpp"

namespace zarvelon::testing {
namespace {

// Ed25519 signatures are 64 bytes; seeds and public keys are 32.
constexpr std::size_t signature_size = 64;
constexpr std::size_t seed_size = 32;

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The seed is the raw private key; any length but 32 throws before OpenSSL sees it.
Pkey private_key(std::string_view seed) {
  if (seed.size() != seed_size) throw std::runtime_error("an Ed25519 seed has 32 bytes");
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(seed.data()),
                                        seed.size()));
  if (!key) throw std::runtime_error("EVP_PKEY_new_raw_private_key failed");
  return key;
}

std::string base64_encode(std::string_view bytes) {
  // Four characters per three bytes, rounded up, plus one for the NUL that EVP_EncodeBlock writes:
  // 32 bytes give 44 characters in a 45-byte buffer, and the resize drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string base64_decode(std::string_view text) {
  // Room for three bytes per four characters, plus slack; EVP_DecodeBlock returns -1 on bad input.
  std::string out(3 * text.size() / 4 + 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) throw std::runtime_error("not base64");
  out.resize(static_cast<std::size_t>(n));
  // EVP_DecodeBlock counts padding as zero bytes.
  for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) out.pop_back();
  // A 44-character text ending in one '=' decodes to 33 bytes and is cut back to 32 by the loop
  // above.
  return out;
}

}  // namespace

// Only the first line is read, with trailing carriage returns and spaces removed, so a file saved
// with CRLF endings still decodes.
std::string dev_pack_seed() {
  const std::filesystem::path path = std::filesystem::path(build::source_dir) / "tests/fixtures/dev-pack-key";
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line)) throw std::runtime_error("cannot read " + path.string());
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return base64_decode(line);
}

std::string gzip(std::string_view data) {
  z_stream zs{};
  // 15 window bits + 16: a gzip header and trailer around the deflate stream.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  // deflateBound plus slack for the gzip header and trailer, so the single Z_FINISH call below can
  // finish; anything short of Z_STREAM_END throws.
  std::string out(deflateBound(&zs, data.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int code = deflate(&zs, Z_FINISH);
  deflateEnd(&zs);
  if (code != Z_STREAM_END) throw std::runtime_error("deflate failed");
  out.resize(zs.total_out);
  return out;
}

std::string ed25519_sign(std::string_view seed, std::string_view message) {
  Pkey key = private_key(seed);
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  std::string signature(signature_size, '\0');
  std::size_t length = signature.size();
  // Ed25519 takes no separate digest, hence the null digest and a one-shot EVP_DigestSign over the
  // whole message; a result of any length but 64 throws.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      length != signature_size)
    throw std::runtime_error("Ed25519 signing failed");
  return signature;
}

std::string ed25519_public_key_base64(std::string_view seed) {
  Pkey key = private_key(seed);
  std::string raw(seed_size, '\0');
  std::size_t length = raw.size();
  // The raw public key is 32 bytes, so the result is 44 base64 characters.
  if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(raw.data()), &length) != 1)
    throw std::runtime_error("EVP_PKEY_get_raw_public_key failed");
  return base64_encode(raw);
}

std::string make_pack_file(std::string_view json, const PackFileOptions& options) {
  // The signature covers the payload after compression and with the trailing bytes, so those bytes
  // are signed along with the JSON.
  std::string payload = options.compress ? gzip(json) : std::string(json);
  payload += options.trailing;
  std::string file = options.magic;
  // Unsigned packs carry 64 zero bytes in the signature's place, so the payload sits at the same
  // offset either way.
  file += options.sign ? ed25519_sign(options.seed.empty() ? dev_pack_seed() : options.seed, payload)
                       : std::string(signature_size, '\0');
  file += payload;
  // Flip and truncate act on the finished file, after signing. The flip inverts every bit of one
  // byte, and at() throws std::out_of_range past the end; truncate only shortens, so a size at or
  // over the length leaves the file whole.
  if (options.flip_byte) file.at(*options.flip_byte) = static_cast<char>(~file.at(*options.flip_byte));
  if (options.truncate_to && *options.truncate_to < file.size()) file.resize(*options.truncate_to);
  return file;
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  // Binary and truncating, so the file holds exactly these bytes; a failure shows up at the flush.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

nlohmann::json pack_json(std::string_view created, std::string_view cursor) {
  // A version-2 skeleton with every list empty, for callers to fill.
  return {{"format", "zarvelon-pack"},
          {"version", 2},
          {"created", created},
          {"cursor", cursor},
          {"ids", nlohmann::json::array()},
          {"catalog", nlohmann::json::array()},
          {"bodies", nlohmann::json::array()},
          {"meta", {{"topics", nlohmann::json::array()}, {"abbreviations", nlohmann::json::array()}}}};
}

// Title and index text are made from the id, so every row differs from the others.
nlohmann::json catalog_row_json(std::int64_t id, std::string_view updated_at) {
  const std::string n = std::to_string(id);
  return {{"id", id},
          {"title", "כותרת " + n},
          {"type", "zarvela"},
          {"topics", nlohmann::json::array()},
          {"version", 1},
          {"updated_at", updated_at},
          {"views", 0},
          {"size", 0},
          {"index", {{"title", "כותרת " + n}, {"body", "תקציר " + n}}}};
}

nlohmann::json body_row_json(std::int64_t id, std::string_view updated_at) {
  const std::string n = std::to_string(id);
  return {{"id", id},
          {"updated_at", updated_at},
          {"body_html", "<p>גוף " + n + "</p>"},
          {"body_text", "גוף " + n},
          {"refs", nlohmann::json::array()},
          {"index_body", "גוף " + n}};
}

// Writes the text by hand rather than through nlohmann::json, with catalog rows as positional
// arrays. The fifth field's number is id % 50, so ids 1 and 51 share it.
std::string small_articles_pack_text(std::size_t count) {
  std::string text = R"({"format":"zarvelon-pack","version":2,"created":"c","cursor":"k","ids":[)";
  for (std::size_t id = 1; id <= count; ++id) text += (id > 1 ? "," : "") + std::to_string(id);
  text += R"(],"catalog":[)";
  for (std::size_t id = 1; id <= count; ++id) {
    const std::string n = std::to_string(id);
    text += (id > 1 ? "," : "");
    text += "[" + n + R"(,"כותרת )" + n + R"(","zarvela",null,"מכון )" + std::to_string(id % 50) +
            R"(",null,null,null,null,["שבת"],null,1,null,null,null,"2025-01-01",0,0,["כותרת )" + n + R"(","תקציר )" +
            n + R"("]])";
  }
  text += R"(],"bodies":[)";
  // Bodies only for odd ids: a count of 4 gives bodies for 1 and 3. The first has no leading
  // comma, since the loop starts at 1.
  for (std::size_t id = 1; id <= count; id += 2) {
    const std::string n = std::to_string(id);
    text += (id > 1 ? "," : "");
    text +=
        "[" + n + R"(,"2025-01-01","<p>גוף )" + n + R"(</p>","גוף )" + n + R"(",[[null,"מקור",0]],"גוף )" + n + R"("])";
  }
  text += R"(],"meta":{"topics":["שבת"],"abbreviations":[]}})";
  return text;
}

}  // namespace zarvelon::testing
