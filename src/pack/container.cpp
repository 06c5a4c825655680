// The container of a pack file: magic, Ed25519 signature, gzip payload, UTF-8 text; and
// reading the file from disk.
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <utility>

#include "base/regular_file.hpp"
#include "base/system_error.hpp"
#include "pack/pack_file.hpp"
#include "pack/pack_texts.hpp"
#include "pack/payload_stream.hpp"

namespace zarvelon::pack {
namespace {

// The layout by offset: the magic at 0, a 64-byte signature at 8, and the payload from 72 to the
// end. The public key decodes to 32 raw bytes.
constexpr std::string_view magic = "ZRVNPK01";
constexpr std::size_t signature_offset = 8;
constexpr std::size_t signature_size = 64;
constexpr std::size_t payload_offset = signature_offset + signature_size;
constexpr std::size_t key_size = 32;

constexpr std::string_view invalid_point_text = "Ed25519 public key is not a valid curve point";

// Standard base64 with padding, canonical only: unused bits of the last symbol must be zero.
std::optional<std::string> base64_decode(std::string_view text) {
  // Maps one symbol to its 6-bit value, or to -1 for anything outside the alphabet, which includes
  // a '=' that is not trailing padding.
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  // The length must be a multiple of 4. At most two trailing '=' count as padding and are left out
  // of the loop below, and an empty text decodes to an empty string.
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
    // Each group of four symbols carries 24 bits, which are emitted as three bytes.
    if (++count == 4) {
      out += static_cast<char>(bits >> 16);
      out += static_cast<char>(bits >> 8);
      out += static_cast<char>(bits);
      bits = 0;
      count = 0;
    }
  }
  // Two leftover symbols give 12 bits for one byte, and three give 18 bits for two bytes. The
  // spare low bits must be zero, so "QR==" fails where "QQ==" decodes to one byte. A single
  // leftover symbol cannot make a byte and is refused.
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
  // The key is little-endian, and reversing it gives the big-endian order BN_bin2bn reads. The top
  // bit of the last key byte is x's sign, and it is taken off before y is read.
  std::array<unsigned char, key_size> big_endian;
  std::reverse_copy(key.begin(), key.end(), big_endian.begin());
  const bool x_odd = big_endian[0] & 0x80;
  big_endian[0] &= 0x7f;

  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  Bn p(BN_new()), y(BN_bin2bn(big_endian.data(), key_size, nullptr)), d(BN_new()), t(BN_new()), u(BN_new()),
      v(BN_new()), x2(BN_new());
  // A failed allocation reads as "not a point", so the key is refused.
  if (!ctx || !p || !y || !d || !t || !u || !v || !x2) return false;
  // p = 2^255 - 19; d = -121665 / 121666 mod p.
  if (!BN_set_bit(p.get(), 255) || !BN_sub_word(p.get(), 19)) return false;
  // A y of p or more is refused, so each point has only one accepted encoding.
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
  // x^2 = 0 means x = 0, which has no odd form, so a set sign bit is refused. Otherwise a
  // Kronecker symbol of 1 means x^2 is a nonzero square mod p, so a root exists.
  if (BN_is_zero(x2.get())) return !x_odd;
  return BN_kronecker(x2.get(), p.get(), ctx.get()) == 1;
}

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Ed25519 signs the message whole, so the verify context takes no digest and the one-shot
// EVP_DigestVerify is used. Any setup failure reads as "not verified".
bool signature_verifies(std::string_view key, std::string_view signature, std::string_view message) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()), key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace

// Size 0 gives an empty text with nothing mapped. Otherwise the pages are private anonymous
// read-write memory, released by munmap in the destructor.
std::optional<PackText> PackText::allocate(std::size_t size) {
  PackText text;
  if (size == 0) return text;
  void* pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) return std::nullopt;
  // Large pages mean one fault per 2 MiB instead of per 4 KiB; only advice.
  (void)::madvise(pages, size, MADV_HUGEPAGE);
  text.data_ = static_cast<char*>(pages);
  text.size_ = text.mapped_ = size;
  return text;
}

// Only grows: a size within the mapping changes nothing. An existing mapping is resized by mremap,
// which may move it, so data_ is taken from the result; an empty text maps afresh. On failure the
// old mapping and sizes stay as they were.
bool PackText::grow(std::size_t size) {
  if (size <= mapped_) return true;
  void* pages = mapped_ ? ::mremap(data_, mapped_, size, MREMAP_MAYMOVE)
                        : ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) return false;
  (void)::madvise(pages, size, MADV_HUGEPAGE);
  data_ = static_cast<char*>(pages);
  size_ = mapped_ = size;
  return true;
}

// The source is left empty, so its destructor unmaps nothing.
PackText::PackText(PackText&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

// Unmaps this text's own pages before taking the other's; assigning a text to itself changes
// nothing.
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

// Checks, in order, the length and magic, the key's base64 and length, the key as a curve point,
// and then the signature over every byte after offset 72. The returned view points into `content`,
// which must outlive it.
std::expected<std::string_view, std::string> verified_payload(std::string_view content,
                                                              std::string_view public_key_base64) {
  if (content.size() < payload_offset || !content.starts_with(magic))
    return std::unexpected(std::string(texts::not_a_pack));
  const std::optional<std::string> key = base64_decode(public_key_base64);
  if (!key || key->size() != key_size) return std::unexpected(std::string(texts::damaged_key));
  if (!is_curve_point(*key)) return std::unexpected(std::string(invalid_point_text));
  const std::string_view payload = content.substr(payload_offset);
  if (!signature_verifies(*key, content.substr(signature_offset, signature_size), payload))
    return std::unexpected(std::string(texts::not_verified));
  return payload;
}

std::expected<PackText, std::string> open_pack_payload(std::string_view content, std::string_view public_key_base64) {
  auto verified = verified_payload(content, public_key_base64);
  if (!verified) return std::unexpected(std::move(verified.error()));
  const std::string_view payload = *verified;
  // The buffer grows with the text as it arrives: the trailer's length is only checked, never
  // trusted for a size, so a trailer that lies costs no memory.
  const std::size_t first_size = std::clamp(payload.size() * 16, std::size_t{64} << 10, std::size_t{1} << 20);
  std::optional<PackText> text = PackText::allocate(first_size);
  if (!text) return std::unexpected(std::string(out_of_memory_text));
  PayloadStream stream(payload);
  std::size_t used = 0;
  while (true) {
    // A full buffer doubles, for example from 64 KiB to 128 KiB. used is never 0 here, because the
    // first size is at least 64 KiB.
    if (used == text->view().size() && !text->grow(used * 2)) return std::unexpected(std::string(out_of_memory_text));
    auto got = stream.read({text->data() + used, text->view().size() - used});
    if (!got) return std::unexpected(std::move(got.error()));
    // A read of 0 bytes ends the payload; each read fills only the unused tail of the buffer.
    if (*got == 0) break;
    used += *got;
  }
  text->shrink(used);
  return std::move(*text);
}

std::expected<std::string, std::string> read_pack_file(const std::filesystem::path& path) {
  auto file = base::read_regular_file(path, max_pack_file_size);
  if (!file) return std::unexpected(file.error());
  // An absent bytes value from a read capped at max_pack_file_size is reported as the system text
  // for EFBIG.
  if (!file->bytes) return std::unexpected(base::os_error_text(EFBIG));
  return std::move(*file->bytes);
}

}  // namespace zarvelon::pack
