#pragma once
// The bytes the records reader reads, from a text in memory or from a byte source as they
// arrive, and the line and column of each of them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pack/records_json.hpp"

namespace zarvelon::pack::json_reader {

class JsonInput {
 public:
  explicit JsonInput(std::string_view text) : data_(text.data()), size_(text.size()) {}
  explicit JsonInput(const ByteSource& source);

  bool source_failed() const { return source_failure_.has_value(); }

 protected:
  // The byte at the reading position, or -1 at the end of the input.
  int peek() { return index_ < size_ ? static_cast<unsigned char>(data_[index_]) : peek_slow(); }
  void discard() { ++index_; }  // only after peek() found a byte
  int next() {
    int c = peek();
    if (c >= 0) ++index_;
    return c;
  }
  // Steps over JSON's four blanks and answers the byte after them, as peek() does.
  int skip_whitespace() {
    for (;;) {
      int c = peek();
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
      ++index_;
    }
  }
  // Makes at least `count` bytes from the reading position readable in the buffer, moving
  // the unread ones to its start; false when the input ends (or fails) before that.
  bool fill(std::size_t count);

  // " at line L column C" for the byte at `index` of the buffer; C counts bytes.
  std::string position_text(std::size_t index) const;

  const char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t index_ = 0;
  // The source's own failure text, which ends reading.
  std::optional<std::string> source_failure_;

 private:
  int peek_slow() { return fill(1) ? static_cast<unsigned char>(data_[index_]) : -1; }
  void count_consumed(std::size_t consumed);

  // Streaming: the bytes before the buffer's start only count for positions.
  const ByteSource* source_ = nullptr;
  std::vector<char> buffer_;
  bool source_ended_ = false;
  std::size_t lines_before_ = 0;
  std::size_t column_before_ = 0;
};

}  // namespace zarvelon::pack::json_reader
