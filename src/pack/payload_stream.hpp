#pragma once
// The payload of a pack as it decompresses: one gzip member whose text must be UTF-8, read a
// piece at a time so that the text never has to be held whole.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarvelon::pack {

inline constexpr std::string_view invalid_gzip_text = "invalid gzip data";
inline constexpr std::string_view trailing_gzip_text = "trailing bytes after the gzip stream";
inline constexpr std::string_view invalid_utf8_text = "stream did not contain valid UTF-8";
inline constexpr std::string_view out_of_memory_text = "out of memory";

// Strict UTF-8 (RFC 3629) over a text that arrives in pieces cut anywhere.
class Utf8Stream {
 public:
  // False once anything fed so far is not UTF-8.
  bool feed(std::string_view piece);
  // Whether the text ended on a whole letter.
  bool finish() const { return pending_size_ == 0; }

 private:
  unsigned char pending_[4] = {};  // the start of a letter cut by the end of the last piece
  std::size_t pending_size_ = 0;
};

// One gzip member (RFC 1952) read as it inflates, its text checked as UTF-8 on the way. The
// header rules are those of the whole-buffer reader this replaces: reserved flags refused,
// the optional fields skipped, the header checksum not verified; the member must end exactly
// at the end of the input. Output sizes come from the data, never from the trailer.
class PayloadStream {
 public:
  explicit PayloadStream(std::string_view gz);
  PayloadStream(const PayloadStream&) = delete;
  PayloadStream& operator=(const PayloadStream&) = delete;
  ~PayloadStream();

  // Writes the next bytes of the text into `out` (filling it unless the text ends) and answers
  // how many; 0 once the member has ended with its trailer checked. A failure is the text the
  // import reports, and it is final. A gzip fault anywhere wins over a UTF-8 fault before it:
  // a text found not to be UTF-8 is inflated to its end before the failure is given.
  std::expected<std::size_t, std::string> read(std::span<char> out);

 private:
  std::expected<std::size_t, std::string> inflate_into(std::span<char> out);
  std::string fail(std::string_view text);

  std::string_view gz_;
  std::size_t deflate_end_ = 0;  // the deflate data must end before the 8 bytes of the trailer
  z_stream z_{};
  bool z_ready_ = false;
  bool ended_ = false;
  std::string failure_;
  std::uint32_t crc_ = 0;
  std::uint64_t size_ = 0;
  Utf8Stream utf8_;
};

}  // namespace zarvelon::pack
