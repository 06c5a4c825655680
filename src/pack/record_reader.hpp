#pragma once
// The records reader: the lexer, with the reading of arrays, optional values and records
// by their layouts (record_layouts.hpp).

#include <concepts>
#include <optional>
#include <vector>

#include "pack/json_lexer.hpp"
#include "pack/records.hpp"

namespace zarvelon::pack {
class PackRowSink;
}

namespace zarvelon::pack::json_reader {

template <class R>
concept Record = std::same_as<R, CatalogRow> || std::same_as<R, IndexRow> || std::same_as<R, BodyRow> ||
    std::same_as<R, Ref> || std::same_as<R, Catalog> || std::same_as<R, Bodies> || std::same_as<R, Meta> ||
    std::same_as<R, Abbreviation> || std::same_as<R, Pack>;

class RecordReader : public JsonLexer {
 public:
  using JsonLexer::JsonLexer;
  using JsonLexer::read;

  template <class T>
  bool read(std::optional<T>& out);
  template <class T>
  bool read(std::vector<T>& out);
  template <Record R>
  bool read(R& out);

  // With a sink, a pack's catalog rows and bodies go to it as they are read instead of into the pack.
  void set_sink(PackRowSink* sink) { sink_ = sink; }
  template <class T>
  bool read_rows(std::vector<T>& out);

 private:
  // Reads "[", then each element through `read_element` until "]".
  template <class ReadElement>
  bool read_list(ReadElement read_element);
  template <Record R>
  bool fields_from_array(R& out);
  template <Record R>
  bool fields_from_object(R& out);

  PackRowSink* sink_ = nullptr;
};

}  // namespace zarvelon::pack::json_reader
