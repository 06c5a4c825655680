/*
 * Reads the pack's gzip member a piece at a time. The constructor checks the header and points a
 * raw inflate stream at the deflate data. `read` pulls output through `inflate_into`, which keeps
 * a running CRC-32 and length and checks the trailer when the member ends. Each piece then goes
 * through `Utf8Stream`, which holds back a letter cut at a piece boundary. Every failure goes
 * through `fail`, which sets `ended_` and stores the text so later reads repeat it. The input
 * stays borrowed in `gz_`, so its bytes must outlive the stream.
 */
#include "pack/payload_stream.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>

#include "base/utf8.hpp"

namespace zarvelon::pack {
namespace {

// The fixed header is magic (2), method, flags, mtime (4), extra flags and OS, 10 bytes in all;
// the trailer is CRC-32 then input size, each four bytes little-endian.
constexpr std::size_t header_size = 10;
constexpr std::size_t trailer_size = 8;
constexpr std::size_t smallest_member = header_size + trailer_size;
// Bits of header byte 3; the top three are reserved and refused, and FTEXT (0x01) is ignored.
constexpr unsigned char flag_hcrc = 0x02, flag_extra = 0x04, flag_name = 0x08, flag_comment = 0x10,
                        flags_reserved = 0xe0;

std::uint32_t le32(const unsigned char* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

// The bytes that a letter starting with `lead` takes; 1 for what cannot start one, which the
// check then refuses where it stands.
std::size_t letter_length(unsigned char lead) {
  const std::optional<base::Utf8Lead> demands = base::utf8_lead(lead);
  return demands ? 1 + demands->continuations : 1;
}

}  // namespace

bool Utf8Stream::feed(std::string_view piece) {
  if (pending_size_ > 0) {
    const std::size_t length = letter_length(pending_[0]);
    const std::size_t taken = std::min(length - pending_size_, piece.size());
    std::memcpy(pending_ + pending_size_, piece.data(), taken);
    pending_size_ += taken;
    piece.remove_prefix(taken);
    if (pending_size_ < length) return true;
    if (!base::valid_utf8({reinterpret_cast<const char*>(pending_), pending_size_})) return false;
    pending_size_ = 0;
  }
  // A letter cut by the end of the piece waits for the rest: at most its first three bytes.
  std::size_t cut = piece.size();
  // Walks back at most three bytes to the last lead byte. For a piece ending E2 82, the lead E2 is
  // found at back=2 and needs 3 bytes, so cut moves two back and those two bytes wait. An ASCII
  // byte ends the search, since nothing after it can be a cut letter.
  for (std::size_t back = 1; back <= 3 && back <= piece.size(); ++back) {
    const auto c = static_cast<unsigned char>(piece[piece.size() - back]);
    if (c < 0x80) break;
    if (c >= 0xc0) {
      if (letter_length(c) > back) cut = piece.size() - back;
      break;
    }
  }
  if (!base::valid_utf8(piece.substr(0, cut))) return false;
  // The held-back tail is at most three bytes, so it fits `pending_`.
  pending_size_ = piece.size() - cut;
  std::memcpy(pending_, piece.data() + cut, pending_size_);
  return true;
}

PayloadStream::PayloadStream(std::string_view gz) : gz_(gz) {
  // Each step keeps at least the trailer's 8 bytes after the header, as the whole-buffer reader did.
  if (gz.size() < smallest_member) {
    fail(invalid_gzip_text);
    return;
  }
  const auto* in = reinterpret_cast<const unsigned char*>(gz.data());
  const auto end = static_cast<std::ptrdiff_t>(gz.size());
  // Magic 1f 8b and method 8 (deflate) are required.
  if (in[0] != 0x1f || in[1] != 0x8b || in[2] != 8 || (in[3] & flags_reserved)) {
    fail(invalid_gzip_text);
    return;
  }
  const unsigned char flags = in[3];
  std::ptrdiff_t at = header_size;
  auto room = [&] { return end - at >= static_cast<std::ptrdiff_t>(trailer_size); };
  if (flags & flag_extra) {
    // FEXTRA is a little-endian length and then that many bytes, which must still leave the
    // trailer after them; the input has at least 18 bytes here, so both length bytes exist.
    const std::ptrdiff_t extra = in[at] | (in[at + 1] << 8);
    at += 2;
    if (end - at < extra + static_cast<std::ptrdiff_t>(trailer_size)) {
      fail(invalid_gzip_text);
      return;
    }
    at += extra;
  }
  for (const unsigned char flag : {flag_name, flag_comment}) {
    if (!(flags & flag)) continue;
    // FNAME and FCOMMENT are zero-terminated; the scan stops after the zero or at the end, and
    // `room` then decides.
    while (in[at++] != 0 && at != end) {
    }
    if (!room()) {
      fail(invalid_gzip_text);
      return;
    }
  }
  // The header CRC is stepped over, not checked.
  if (flags & flag_hcrc) {
    at += 2;
    if (!room()) {
      fail(invalid_gzip_text);
      return;
    }
  }
  // Inflate is fed only up to here, so deflate data that runs into the trailer fails as truncated
  // instead of consuming it.
  deflate_end_ = gz.size() - trailer_size;
  // Negative window bits select raw deflate, since the header was parsed above.
  if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) {
    fail(out_of_memory_text);
    return;
  }
  z_ready_ = true;
  z_.next_in = const_cast<Bytef*>(in + at);
  // With nothing available, the first `inflate_into` computes the input it may use.
  z_.avail_in = 0;
}

PayloadStream::~PayloadStream() {
  if (z_ready_) inflateEnd(&z_);
}

std::string PayloadStream::fail(std::string_view text) {
  ended_ = true;
  failure_ = text;
  return failure_;
}

std::expected<std::size_t, std::string> PayloadStream::inflate_into(std::span<char> out) {
  const auto* in = reinterpret_cast<const unsigned char*>(gz_.data());
  z_.next_out = reinterpret_cast<Bytef*>(out.data());
  z_.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size(), std::numeric_limits<uInt>::max()));
  const uInt asked = z_.avail_out;
  while (z_.avail_out > 0) {
    if (z_.avail_in == 0) {
      // Input is refilled from the borrowed buffer up to `deflate_end_`, in steps no larger than
      // `uInt` allows.
      const auto left = static_cast<std::size_t>(in + deflate_end_ - z_.next_in);
      z_.avail_in = static_cast<uInt>(std::min<std::size_t>(left, std::numeric_limits<uInt>::max()));
    }
    const int status = inflate(&z_, Z_NO_FLUSH);
    if (status == Z_STREAM_END) {
      ended_ = true;
      break;
    }
    if (status == Z_MEM_ERROR) return std::unexpected(fail(out_of_memory_text));
    // Z_BUF_ERROR here means the data stops before the member ends.
    if (status != Z_OK) return std::unexpected(fail(invalid_gzip_text));
  }
  const std::size_t produced = asked - z_.avail_out;
  // CRC and size cover every output byte in order, so the check at the end covers the whole text.
  crc_ = static_cast<std::uint32_t>(crc32_z(crc_, reinterpret_cast<const Bytef*>(out.data()), produced));
  size_ += produced;
  if (ended_) {
    // `next_in` stops just past the deflate data, where the trailer starts; its size field holds
    // the length modulo 2^32, hence the cast.
    const auto trailer = static_cast<std::size_t>(z_.next_in - in);
    if (le32(in + trailer) != crc_ || le32(in + trailer + 4) != static_cast<std::uint32_t>(size_))
      return std::unexpected(fail(invalid_gzip_text));
    // Bytes left after the trailer, such as a second member, fail with their own text.
    if (trailer + trailer_size != gz_.size()) return std::unexpected(fail(trailing_gzip_text));
  }
  return produced;
}

std::expected<std::size_t, std::string> PayloadStream::read(std::span<char> out) {
  if (ended_) {
    if (!failure_.empty()) return std::unexpected(failure_);
    return 0;
  }
  auto produced = inflate_into(out);
  if (!produced) return produced;
  bool text_ok = utf8_.feed({out.data(), *produced});
  // A letter still held back at the member's end means the text stopped mid-letter.
  if (ended_) text_ok = text_ok && utf8_.finish();
  if (text_ok) return produced;
  // Not UTF-8; a gzip fault further on would still be the one to report.
  std::array<char, 64 * 1024> scratch;
  // Drains the rest into a 64 KiB scratch buffer, discarding the text, so a later gzip or trailer
  // fault replaces the UTF-8 failure.
  while (!ended_) {
    if (auto more = inflate_into(scratch); !more) return more;
  }
  return std::unexpected(fail(invalid_utf8_text));
}

}  // namespace zarvelon::pack
