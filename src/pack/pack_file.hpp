#pragma once
// Signed pack files: "ZRVNPK01", an Ed25519 signature over the rest, then one gzip member of
// the JSON of a `Pack`. Importing one verifies everything before it writes, then applies the
// whole pack in one transaction.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.hpp"

namespace zarvelon::pack {

struct ImportResult {
  std::string created;
  std::uint64_t added = 0;
  std::uint64_t updated = 0;
  std::uint64_t bodies = 0;
  std::uint64_t removed = 0;
  std::uint64_t skipped_older = 0;
};

// One line of compact JSON with the six keys in their fixed order.
std::string to_json(const ImportResult& result);

// Verifies and applies a whole pack file. The signature is checked over all of `content`
// first; the text is then inflated, read and applied as it comes, in one transaction, so that
// memory follows the file and not the text inside it. The connection must not be inside a
// transaction.
std::expected<ImportResult, std::string> import_pack_file(db::Connection& conn, std::string content);

// The same import with the text inflated and read whole before the first write: the same
// result and the same failure text for every file, at the cost of memory for the whole text
// and all its records. Kept as the reference the streamed import is checked against.
std::expected<ImportResult, std::string> import_pack_file_whole(db::Connection& conn, std::string content);

// The decompressed payload of a pack, its JSON text. It can run to hundreds of megabytes, so
// it lives in pages of its own, large pages where the system offers them.
class PackText {
 public:
  // Room for `size` bytes, not yet written; empty when the memory cannot be had.
  static std::optional<PackText> allocate(std::size_t size);
  PackText(PackText&& other) noexcept;
  PackText& operator=(PackText&& other) noexcept;
  PackText(const PackText&) = delete;
  PackText& operator=(const PackText&) = delete;
  ~PackText();

  char* data() { return data_; }
  std::string_view view() const { return {data_, size_}; }
  void shrink(std::size_t size) { size_ = size < size_ ? size : size_; }
  // Room for `size` bytes in all, those written kept; false when the memory cannot be had.
  bool grow(std::size_t size);

 private:
  PackText() = default;
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;
};

// The steps before anything is decompressed: magic and signature with the given key (standard
// base64 of 32 bytes). Gives the payload, the gzip member, as a part of `content`.
std::expected<std::string_view, std::string> verified_payload(std::string_view content,
                                                              std::string_view public_key_base64);

// The steps before any database work: magic, signature with the given key, gzip and UTF-8.
// Gives the JSON text whole.
std::expected<PackText, std::string> open_pack_payload(std::string_view content, std::string_view public_key_base64);

// The largest pack file read into memory.
inline constexpr std::uintmax_t max_pack_file_size = std::uintmax_t{1} << 30;

// Reads a whole pack file: regular files only, their size checked before reading. A failure
// is the system's text with its error number, as in "No such file or directory (os error 2)".
std::expected<std::string, std::string> read_pack_file(const std::filesystem::path& path);

}  // namespace zarvelon::pack
