#pragma once
// The text of a pack's payload, inflated on a thread of its own a few pieces ahead of its
// reader: the text's memory is those pieces, whatever its length.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zarvelon::pack {

class TextPipe {
 public:
  // `gz` must outlive the pipe.
  explicit TextPipe(std::string_view gz);
  TextPipe(const TextPipe&) = delete;
  TextPipe& operator=(const TextPipe&) = delete;
  ~TextPipe();

  // Gives the next bytes of the text as a ByteSource does: 0 at its end, or the payload's
  // failure text (gzip or UTF-8), which is final.
  std::expected<std::size_t, std::string> read(std::span<char> out);
  // Inflates whatever is left, unread, and gives the payload's failure, if any. A reader that
  // stopped early learns from it whether the payload as a whole was sound.
  std::optional<std::string> finish();

 private:
  static constexpr std::size_t largest_piece = std::size_t{1} << 20;
  static constexpr std::size_t smallest_piece = std::size_t{64} << 10;
  static constexpr std::size_t piece_count = 8;

  struct Piece {
    std::size_t index;
    std::size_t size;
  };

  void inflate_all(std::string_view gz);
  // The next full piece for the reader; false at the end of the text.
  bool next_piece();

  std::size_t piece_size_;
  std::vector<std::unique_ptr<char[]>> storage_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Piece> full_;
  std::vector<std::size_t> free_;
  bool ended_ = false;     // the inflater has put its last piece
  bool stopping_ = false;  // the reader is gone
  std::optional<std::string> failure_;

  // The reader's side.
  std::optional<Piece> current_;
  std::size_t taken_ = 0;

  std::jthread inflater_;
};

}  // namespace zarvelon::pack
