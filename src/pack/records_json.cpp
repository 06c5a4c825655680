// The archive's records read from JSON by a reader of its own rather than over a SAX
// interface: every failure names its line and column, which those interfaces do not give.
//
// A strict recursive-descent reader that fills the records while it reads, without a document tree. Its messages,
// and the byte at which each is placed, follow one widely used JSON reader, so that a failure reads the same
// whichever way the input arrives: syntax faults are placed where the offending byte was read or peeked, faults of
// the records' shape (a missing or repeated field, an array of the wrong length, a value of the wrong kind) where
// the value that showed them ended. The units: json_input (bytes and positions), json_lexer (tokens and skipping),
// json_messages (the wording), record_layouts (the fields of each record), and here the records themselves.
#include "pack/records_json.hpp"

#include <cstdint>
#include <string>
#include <utility>

#include "pack/record_layouts.hpp"
#include "pack/record_reader.hpp"

namespace zarvelon::pack {
namespace json_reader {

template <class T>
bool RecordReader::read(std::optional<T>& out) {
  if (skip_whitespace() == 'n') {
    discard();
    out.reset();
    return parse_ident("ull");
  }
  return read(out.emplace());
}

template <class ReadElement>
bool RecordReader::read_list(ReadElement read_element) {
  int c = skip_whitespace();
  if (c < 0) return peek_error(kEofWhileParsingValue);
  if (c != '[') return invalid_type_here(kExpectingList);
  discard();
  bool first = true;
  for (;;) {
    int step = next_element(first);
    if (step < 0) return false;
    if (step == 0) break;
    if (!read_element()) return false;
  }
  return end_list();
}

template <class T>
bool RecordReader::read(std::vector<T>& out) {
  return read_list([&] { return read(out.emplace_back()); });
}

template <class T>
bool RecordReader::read_rows(std::vector<T>& out) {
  if (sink_ == nullptr) return read(out);
  const bool read_all = read_list([&] {
    T row;
    if (!read(row)) return false;
    sink_->take(std::move(row));
    return true;
  });
  if (!read_all) return false;
  if constexpr (std::same_as<T, CatalogRow>) sink_->catalog_ended();
  return true;
}

template <Record R>
bool RecordReader::read(R& out) {
  int c = skip_whitespace();
  if (c < 0) return peek_error(kEofWhileParsingValue);
  if (c == '[') {
    discard();
    return settle(fields_from_array(out), &RecordReader::end_list);
  }
  if (c == '{') {
    discard();
    return settle(fields_from_object(out), &RecordReader::end_object);
  }
  return invalid_type_here(Layout<R>::expecting);
}

template <Record R>
bool RecordReader::fields_from_array(R& out) {
  bool first = true;
  bool ended = false;
  std::size_t position = 0;
  for (const auto& f : Layout<R>::fields) {
    if (!ended) {
      int step = next_element(first);
      if (step < 0) return false;
      ended = step == 0;
    }
    if (ended && f.presence != Presence::defaults) {
      return custom("invalid length " + std::to_string(position) + ", expected " + std::string(Layout<R>::expecting));
    }
    if (!ended && !f.read(*this, out)) return false;
    ++position;
  }
  return true;
}

template <Record R>
bool RecordReader::fields_from_object(R& out) {
  constexpr const auto& fields = Layout<R>::fields;
  static_assert(fields.size() <= 32);
  std::uint32_t given = 0;
  std::size_t hint = 0;  // keys usually come in table order: look for the one after the last first
  bool first = true;
  for (;;) {
    int c = skip_whitespace();
    if (c == '}') break;
    if (c == ',' && !first) {
      discard();
      c = skip_whitespace();
    } else if (c < 0) {
      return peek_error(kEofWhileParsingObject);
    } else if (first) {
      first = false;
    } else {
      return peek_error(kExpectedObjectCommaOrEnd);
    }
    if (c != '"') {
      if (c == '}') return peek_error(kTrailingComma);
      return peek_error(c < 0 ? kEofWhileParsingValue : kKeyMustBeAString);
    }
    discard();
    if (!parse_string(&key_)) return false;

    std::size_t index = fields.size();
    for (std::size_t k = 0; k < fields.size(); ++k) {
      std::size_t candidate = (hint + k) % fields.size();
      if (fields[candidate].key == key_) {
        index = candidate;
        break;
      }
    }
    if (index == fields.size()) {
      if (!parse_colon() || !skip_value()) return false;
      continue;
    }
    if (given & (std::uint32_t{1} << index)) return custom("duplicate field `" + key_ + "`");
    given |= std::uint32_t{1} << index;
    hint = index + 1;
    if (!parse_colon() || !fields[index].read(*this, out)) return false;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!(given & (std::uint32_t{1} << i)) && fields[i].presence == Presence::required) {
      return custom("missing field `" + std::string(fields[i].key) + "`");
    }
  }
  return true;
}

}  // namespace json_reader

namespace {

template <class R, class Input>
std::expected<R, std::string> read_whole(const Input& input, PackRowSink* sink = nullptr) {
  json_reader::RecordReader reader(input);
  reader.set_sink(sink);
  R record;
  if (reader.read(record) && reader.end() && !reader.source_failed()) return record;
  return std::unexpected(std::move(reader).failure());
}

}  // namespace

template <class R>
std::expected<R, std::string> read_record(std::string_view json) {
  return read_whole<R>(json);
}

template <class R>
std::expected<R, std::string> read_record(const ByteSource& source) {
  return read_whole<R>(source);
}

std::expected<Pack, std::string> read_pack_rows(const ByteSource& source, PackRowSink& sink) {
  return read_whole<Pack>(source, &sink);
}

#define ZARVELON_PACK_READERS(R)                                                \
  template std::expected<R, std::string> read_record<R>(std::string_view json); \
  template std::expected<R, std::string> read_record<R>(const ByteSource& source);
ZARVELON_PACK_READERS(CatalogRow)
ZARVELON_PACK_READERS(IndexRow)
ZARVELON_PACK_READERS(BodyRow)
ZARVELON_PACK_READERS(Ref)
ZARVELON_PACK_READERS(Catalog)
ZARVELON_PACK_READERS(Bodies)
ZARVELON_PACK_READERS(Meta)
ZARVELON_PACK_READERS(Abbreviation)
ZARVELON_PACK_READERS(Pack)
#undef ZARVELON_PACK_READERS

}  // namespace zarvelon::pack
