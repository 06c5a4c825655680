// The container of a pack file: magic, Ed25519 signature, gzip payload, UTF-8 text; and
// reading the file from disk.
#include <libdeflate.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/regular_file.hpp"
#include "base/system_error.hpp"
#include "base/utf8.hpp"
#include "pack/pack_file.hpp"
#include "pack/pack_texts.hpp"

namespace zarvelon::pack {
namespace {

constexpr std::string_view magic = "ZRVNPK01";
constexpr std::size_t signature_offset = 8;
constexpr std::size_t signature_size = 64;
constexpr std::size_t payload_offset = signature_offset + signature_size;
constexpr std::size_t key_size = 32;

constexpr std::string_view invalid_point_text = "Ed25519 public key is not a valid curve point";
constexpr std::string_view invalid_gzip_text = "invalid gzip data";
constexpr std::string_view out_of_memory_text = "out of memory";
constexpr std::string_view trailing_gzip_text = "trailing bytes after the gzip stream";
constexpr std::string_view invalid_utf8_text = "stream did not contain valid UTF-8";

// Standard base64 with padding, canonical only: unused bits of the last symbol must be zero.
std::optional<std::string> base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    const int v = value(text[i]);
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    if (++count == 4) {
      out += static_cast<char>(bits >> 16);
      out += static_cast<char>(bits >> 8);
      out += static_cast<char>(bits);
      bits = 0;
      count = 0;
    }
  }
  if (count == 2) {
    if (bits & 0xf) return std::nullopt;
    out += static_cast<char>(bits >> 4);
  } else if (count == 3) {
    if (bits & 0x3) return std::nullopt;
    out += static_cast<char>(bits >> 10);
    out += static_cast<char>(bits >> 2);
  } else if (count != 0) {
    return std::nullopt;
  }
  return out;
}

struct BnCtxFree {
  void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
struct BnFree {
  void operator()(BIGNUM* bn) const { BN_free(bn); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// Whether 32 bytes decode to a point of edwards25519 (RFC 8032, 5.1.3): y below p, and
// x^2 = (y^2 - 1) / (d y^2 + 1) has a root, which must not be 0 when the sign bit is set.
// OpenSSL takes any 32 bytes as a public key, so the check is made here.
bool is_curve_point(std::string_view key) {
  std::array<unsigned char, key_size> big_endian;
  std::reverse_copy(key.begin(), key.end(), big_endian.begin());
  const bool x_odd = big_endian[0] & 0x80;
  big_endian[0] &= 0x7f;

  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  Bn p(BN_new()), y(BN_bin2bn(big_endian.data(), key_size, nullptr)), d(BN_new()), t(BN_new()), u(BN_new()),
      v(BN_new()), x2(BN_new());
  if (!ctx || !p || !y || !d || !t || !u || !v || !x2) return false;
  // p = 2^255 - 19; d = -121665 / 121666 mod p.
  if (!BN_set_bit(p.get(), 255) || !BN_sub_word(p.get(), 19)) return false;
  if (BN_cmp(y.get(), p.get()) >= 0) return false;
  if (!BN_set_word(t.get(), 121666) || !BN_mod_inverse(d.get(), t.get(), p.get(), ctx.get()) ||
      !BN_mul_word(d.get(), 121665) || !BN_sub(d.get(), p.get(), d.get()) ||
      !BN_nnmod(d.get(), d.get(), p.get(), ctx.get()))
    return false;
  // u = y^2 - 1, v = d y^2 + 1, x2 = u / v.
  if (!BN_mod_sqr(t.get(), y.get(), p.get(), ctx.get()) || !BN_copy(u.get(), t.get()) ||
      !BN_mod_sub(u.get(), u.get(), BN_value_one(), p.get(), ctx.get()) ||
      !BN_mod_mul(v.get(), d.get(), t.get(), p.get(), ctx.get()) ||
      !BN_mod_add(v.get(), v.get(), BN_value_one(), p.get(), ctx.get()) ||
      !BN_mod_inverse(v.get(), v.get(), p.get(), ctx.get()) ||
      !BN_mod_mul(x2.get(), u.get(), v.get(), p.get(), ctx.get()))
    return false;
  if (BN_is_zero(x2.get())) return !x_odd;
  return BN_kronecker(x2.get(), p.get(), ctx.get()) == 1;
}

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

bool signature_verifies(std::string_view key, std::string_view signature, std::string_view message) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()), key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

struct DecompressorFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// One gzip member, decompressed whole. The trailer's ISIZE is the text's length modulo 2^32,
// so the buffer is sized once; a text of 4 GiB or more is tried at the next sizes that agree
// with it, up to what deflate can expand to.
std::expected<PackText, std::string> gunzip(std::string_view gz) {
  constexpr std::size_t trailer_size = 8;
  constexpr std::size_t deflate_max_ratio = 1032;
  if (gz.size() < trailer_size) return std::unexpected(std::string(invalid_gzip_text));
  const auto* tail = reinterpret_cast<const unsigned char*>(gz.data() + gz.size() - 4);
  const std::size_t isize = tail[0] | (tail[1] << 8) | (tail[2] << 16) | (std::size_t{tail[3]} << 24);

  std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(libdeflate_alloc_decompressor());
  if (!decompressor) return std::unexpected(std::string(out_of_memory_text));
  const std::size_t most = gz.size() * deflate_max_ratio;
  for (std::size_t size = isize; size <= most; size += std::size_t{1} << 32) {
    std::optional<PackText> text = PackText::allocate(size);
    if (!text) return std::unexpected(std::string(out_of_memory_text));
    std::size_t used = 0, produced = 0;
    const libdeflate_result result =
        libdeflate_gzip_decompress_ex(decompressor.get(), gz.data(), gz.size(), text->data(), size, &used, &produced);
    if (result == LIBDEFLATE_INSUFFICIENT_SPACE) continue;
    if (result != LIBDEFLATE_SUCCESS) return std::unexpected(std::string(invalid_gzip_text));
    if (used != gz.size()) return std::unexpected(std::string(trailing_gzip_text));
    text->shrink(produced);
    return std::move(*text);
  }
  return std::unexpected(std::string(invalid_gzip_text));
}

// Large texts are checked in pieces on several threads. A piece starts at a letter's first
// byte: a cut never moves past more than three continuation bytes, and a fourth is invalid
// wherever it stands.
bool is_utf8(std::string_view text) {
  constexpr std::size_t piece_floor = std::size_t{4} << 20;
  const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1,
                                                      std::max<std::size_t>(1, text.size() / piece_floor));
  if (threads == 1) return base::valid_utf8(text);
  std::vector<std::size_t> cuts{0};
  for (std::size_t i = 1; i < threads; ++i) {
    std::size_t cut = std::max(cuts.back(), text.size() / threads * i);
    for (int k = 0; k < 3 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80; ++k) ++cut;
    cuts.push_back(cut);
  }
  cuts.push_back(text.size());
  std::vector<char> valid(threads, 0);
  {
    std::vector<std::jthread> workers;
    for (std::size_t i = 1; i < threads; ++i)
      workers.emplace_back([&, i] { valid[i] = base::valid_utf8(text.substr(cuts[i], cuts[i + 1] - cuts[i])); });
    valid[0] = base::valid_utf8(text.substr(0, cuts[1]));
  }
  return std::all_of(valid.begin(), valid.end(), [](char ok) { return ok != 0; });
}

}  // namespace

std::optional<PackText> PackText::allocate(std::size_t size) {
  PackText text;
  if (size == 0) return text;
  void* pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) return std::nullopt;
  // Large pages mean one fault per 2 MiB instead of per 4 KiB, and filling the pages in one
  // call is cheaper still than faulting them in as they are written. Both are only advice.
  (void)::madvise(pages, size, MADV_HUGEPAGE);
  (void)::madvise(pages, size, MADV_POPULATE_WRITE);
  text.data_ = static_cast<char*>(pages);
  text.size_ = text.mapped_ = size;
  return text;
}

PackText::PackText(PackText&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

PackText& PackText::operator=(PackText&& other) noexcept {
  if (this != &other) {
    if (mapped_) ::munmap(data_, mapped_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

PackText::~PackText() {
  if (mapped_) ::munmap(data_, mapped_);
}

std::expected<PackText, std::string> open_pack_payload(std::string_view content, std::string_view public_key_base64) {
  if (content.size() < payload_offset || !content.starts_with(magic))
    return std::unexpected(std::string(texts::not_a_pack));
  const std::optional<std::string> key = base64_decode(public_key_base64);
  if (!key || key->size() != key_size) return std::unexpected(std::string(texts::damaged_key));
  if (!is_curve_point(*key)) return std::unexpected(std::string(invalid_point_text));
  const std::string_view payload = content.substr(payload_offset);
  if (!signature_verifies(*key, content.substr(signature_offset, signature_size), payload))
    return std::unexpected(std::string(texts::not_verified));
  auto text = gunzip(payload);
  if (!text) return text;
  if (!is_utf8(text->view())) return std::unexpected(std::string(invalid_utf8_text));
  return text;
}

std::expected<std::string, std::string> read_pack_file(const std::filesystem::path& path) {
  auto file = base::read_regular_file(path, max_pack_file_size);
  if (!file) return std::unexpected(file.error());
  if (!file->bytes) return std::unexpected(base::os_error_text(EFBIG));
  return std::move(*file->bytes);
}

}  // namespace zarvelon::pack
