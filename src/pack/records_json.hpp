#pragma once
// Reading the archive's records from JSON, either from a text in memory or from a byte stream as it arrives.
// A record reads from an object (keys in any order, unknown keys skipped) or from an array of its fields in
// declaration order. A failure is one text: the reader's message and " at line L column C" (C counts the bytes
// read on that line).

#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "pack/records.hpp"

namespace zarvelon::pack {

// Writes the next bytes of the input into `buffer` and answers how many it wrote; 0 means the input has ended.
// A failure text ends reading and comes back from the reader unchanged, without a position.
using ByteSource = std::function<std::expected<std::size_t, std::string>(std::span<char> buffer)>;

// The whole input must be exactly one record of type R, optionally followed by whitespace.
// R is one of the nine records of records.hpp (each is instantiated in records_json.cpp).
template <class R>
std::expected<R, std::string> read_record(std::string_view json);
template <class R>
std::expected<R, std::string> read_record(const ByteSource& source);

// Takes a pack's catalog rows and bodies one at a time, in the order of the text, as they are read.
class PackRowSink {
 public:
  virtual ~PackRowSink() = default;
  virtual void take(CatalogRow&& row) = 0;
  virtual void take(BodyRow&& body) = 0;
  // The catalog's closing bracket has been read.
  virtual void catalog_ended() = 0;
};

// Reads a pack as read_pack(source) does, failure texts included, but hands every catalog row and body to `sink`
// instead of keeping it: the pack returned has empty `catalog` and `bodies`. A failure may come after some rows
// were handed over.
std::expected<Pack, std::string> read_pack_rows(const ByteSource& source, PackRowSink& sink);

inline std::expected<Pack, std::string> read_pack(std::string_view json) { return read_record<Pack>(json); }
inline std::expected<Pack, std::string> read_pack(const ByteSource& source) { return read_record<Pack>(source); }
inline std::expected<Catalog, std::string> read_catalog(std::string_view json) { return read_record<Catalog>(json); }
inline std::expected<Catalog, std::string> read_catalog(const ByteSource& source) {
  return read_record<Catalog>(source);
}
inline std::expected<Bodies, std::string> read_bodies(std::string_view json) { return read_record<Bodies>(json); }
inline std::expected<Bodies, std::string> read_bodies(const ByteSource& source) { return read_record<Bodies>(source); }
inline std::expected<Meta, std::string> read_meta(std::string_view json) { return read_record<Meta>(json); }
inline std::expected<Meta, std::string> read_meta(const ByteSource& source) { return read_record<Meta>(source); }

}  // namespace zarvelon::pack
