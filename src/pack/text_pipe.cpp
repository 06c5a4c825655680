/*
 * Inflates a gzip payload on a background thread into eight fixed buffers and hands the text to a
 * single reader through read(). Pieces move between two lists under one mutex: free_ holds buffers
 * the inflater may fill, and full_ holds filled ones in text order. The reader's current piece
 * goes back to free_ only when it asks for the next. changed_ wakes either side after every move,
 * ended_ and failure_ record the end, and stopping_ lets the destructor release the inflater
 * before the jthread joins.
 */
#include "pack/text_pipe.hpp"

#include <algorithm>
#include <cstring>

#include "pack/payload_stream.hpp"

namespace zarvelon::pack {

// Small payloads get small pieces: deflate rarely expands more than tenfold.
TextPipe::TextPipe(std::string_view gz) : piece_size_(std::clamp(gz.size() * 16, smallest_piece, largest_piece)) {
  // A 10 KiB payload gets 160 KiB pieces, a 1 KiB one is raised to 64 KiB, and a 100 KiB one is
  // capped at 1 MiB.
  for (std::size_t i = 0; i < piece_count; ++i) {
    storage_.push_back(std::make_unique_for_overwrite<char[]>(piece_size_));
    free_.push_back(i);
  }
  inflater_ = std::jthread([this, gz] { inflate_all(gz); });
}

TextPipe::~TextPipe() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // The jthread joins.
}

void TextPipe::inflate_all(std::string_view gz) {
  PayloadStream stream(gz);
  while (true) {
    std::size_t index;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || !free_.empty(); });
      if (stopping_) return;
      index = free_.back();
      free_.pop_back();
    }
    // A piece is filled whole unless the text ends, so that the reader wakes once per piece.
    auto got = stream.read({storage_[index].get(), piece_size_});
    std::lock_guard lock(mutex_);
    if (!got) {
      failure_ = std::move(got.error());
      ended_ = true;
    } else if (*got == 0) {
      ended_ = true;
    } else {
      full_.push_back({index, *got});
    }
    // At the end the taken buffer goes back unused, so the count of buffers stays whole.
    if (ended_) free_.push_back(index);
    changed_.notify_all();
    if (ended_) return;
  }
}

bool TextPipe::next_piece() {
  std::unique_lock lock(mutex_);
  if (current_) {
    free_.push_back(current_->index);
    current_.reset();
    changed_.notify_all();
  }
  // Pieces still queued in full_ are handed out before the end is reported.
  changed_.wait(lock, [&] { return ended_ || !full_.empty(); });
  if (full_.empty()) return false;
  current_ = full_.front();
  full_.pop_front();
  taken_ = 0;
  return true;
}

std::expected<std::size_t, std::string> TextPipe::read(std::span<char> out) {
  if (!current_ || taken_ == current_->size) {
    if (!next_piece()) {
      if (failure_) return std::unexpected(*failure_);
      return 0;
    }
  }
  const std::size_t n = std::min(out.size(), current_->size - taken_);
  std::memcpy(out.data(), storage_[current_->index].get() + taken_, n);
  taken_ += n;
  return n;
}

std::optional<std::string> TextPipe::finish() {
  while (next_piece()) {
  }
  return failure_;
}

}  // namespace zarvelon::pack
