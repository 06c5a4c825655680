/*
 * Keeps the streaming reader's 64 KiB buffer. fill() slides the unread bytes to the front and asks
 * the source for more until enough are there. The bytes it drops are folded into a running line
 * and column, so position_text() can still place any byte of the buffer.
 */
#include "pack/json_input.hpp"

#include <algorithm>
#include <cstring>

namespace zarvelon::pack::json_reader {
namespace {

constexpr std::size_t stream_buffer_size = 64 * 1024;

}  // namespace

JsonInput::JsonInput(const ByteSource& source) : source_(&source), buffer_(stream_buffer_size) {
  data_ = buffer_.data();
}

bool JsonInput::fill(std::size_t count) {
  if (size_ - index_ >= count) return true;
  // A text in memory has no source, so fill() only answers whether enough bytes remain.
  if (source_ == nullptr || source_ended_) return false;
  count_consumed(index_);
  std::memmove(buffer_.data(), buffer_.data() + index_, size_ - index_);
  size_ -= index_;
  index_ = 0;
  while (size_ < count) {
    auto got = (*source_)(std::span<char>(buffer_.data() + size_, buffer_.size() - size_));
    if (!got) {
      source_failure_ = std::move(got.error());
      source_ended_ = true;
      return false;
    }
    if (*got == 0) {
      source_ended_ = true;
      return false;
    }
    // min keeps size_ within the buffer even if the source reports more bytes than the span it was
    // given.
    size_ += std::min(*got, buffer_.size() - size_);
  }
  return true;
}

// Example: consuming "ab\ncd" adds one line and sets the column to 5 - 2 - 1 = 2, while bytes with
// no newline only add to the column.
void JsonInput::count_consumed(std::size_t consumed) {
  std::string_view done(data_, consumed);
  auto last = done.rfind('\n');
  if (last == std::string_view::npos) {
    column_before_ += consumed;
    return;
  }
  lines_before_ += static_cast<std::size_t>(std::count(done.begin(), done.end(), '\n'));
  column_before_ = consumed - last - 1;
}

// The line is 1-based. The column counts bytes after the last newline, or continues from the
// column carried over from dropped bytes when this stretch holds no newline.
std::string JsonInput::position_text(std::size_t index) const {
  std::string_view before(data_, index);
  auto last = before.rfind('\n');
  std::size_t line = 1 + lines_before_;
  std::size_t column = column_before_ + index;
  if (last != std::string_view::npos) {
    line += static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    column = index - last - 1;
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace zarvelon::pack::json_reader
