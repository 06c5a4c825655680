#include "base/utf8.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

namespace zarvelon::base {
namespace {

constexpr std::uint64_t high_bits = 0x8080808080808080ull;

// How many of the eight bytes at `bytes`, which begin at a character boundary, are
// well-formed one- and two-byte characters: 8; 7 when the last byte begins a two-byte
// character; 0 when the chunk holds anything else and needs utf8_sequence_at. Two-byte
// characters are all of Hebrew, so this checks an article's text eight bytes at a time.
std::size_t quick_chunk(const unsigned char* bytes) {
  std::uint64_t chunk;
  std::memcpy(&chunk, bytes, sizeof chunk);
  if ((chunk & high_bits) == 0) return 8;
  if constexpr (std::endian::native != std::endian::little) return 0;
  // Bits 6 and 5 of every byte, moved up to bit 7.
  const std::uint64_t bit6 = (chunk << 1) & high_bits;
  const std::uint64_t bit5 = (chunk << 2) & high_bits;
  const std::uint64_t high = chunk & high_bits;
  if (high & bit6 & bit5) return 0;  // leads of longer characters, and bytes never used
  const std::uint64_t lead = high & bit6;
  const std::uint64_t continuation = high & ~bit6;
  // C0 and C1 would be overlong forms: their bits 4..1 are zero.
  const std::uint64_t payload = chunk & 0x1E1E1E1E1E1E1E1Eull;
  const std::uint64_t payload_nonzero = (payload + 0x7F7F7F7F7F7F7F7Full) & high_bits;
  if (lead & ~payload_nonzero) return 0;
  // Each continuation byte follows a lead byte, and each lead but one in the last byte
  // precedes a continuation byte (little-endian: the next byte is the next higher one).
  if ((lead << 8) != continuation) return 0;
  return (lead >> 56) ? 7 : 8;
}

}  // namespace

std::size_t valid_prefix_length(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t at = 0;
  while (at < text.size()) {
    if (at + 8 <= text.size()) {
      if (const std::size_t quick = quick_chunk(bytes + at)) {
        at += quick;
        continue;
      }
    }
    const Utf8Sequence sequence = utf8_sequence_at(text, at);
    if (!sequence.valid) return at;
    at += sequence.length;
  }
  return at;
}

bool valid_utf8(std::string_view text) { return valid_prefix_length(text) == text.size(); }

std::string_view first_code_points(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen == count) return text.substr(0, i);
    ++seen;
  }
  return text;
}

}  // namespace zarvelon::base
