/*
 * Describes each record type as a table the reader works from. Each `Layout` specialization gives
 * an `expecting` text and an array of `Field` entries, pairing a JSON key with its presence rule
 * and a function that reads into one member. The member pointer given to `field` or `defaulted`
 * fixes at compile time both the record type and the `read` overload used, and an optional member
 * is marked optional by its type alone. The catalog and bodies of a `Pack` go through `read_rows`
 * instead of plain `read`, so a reader with a sink can hand those rows on as they arrive.
 */
#pragma once
// The records' fields in declaration order: the key of each, whether it may be absent, and
// how its value is read. An array form gives the fields in this order.

#include <array>
#include <optional>
#include <string_view>

#include "pack/record_reader.hpp"

namespace zarvelon::pack::json_reader {

// Declared only; each of the nine types in the `Record` concept has a specialization below.
template <class R>
struct Layout;

enum class Presence { required, optional, defaults };

template <class R>
struct Field {
  std::string_view key;
  Presence presence;
  // A plain function pointer keeps the `fields` arrays constexpr; each points at the `read_member`
  // instantiation for one member.
  bool (*read)(RecordReader&, R&);
};

// Declared only and used inside decltype to take apart a member pointer: &CatalogRow::title gives
// `CatalogRow` as the owner and the type of title.
template <class C, class T>
C owner_of(T C::*);
template <class C, class T>
T type_of(T C::*);
// True only for std::optional, which is how `field` tells optional members from required ones.
template <class T>
constexpr bool is_optional = false;
template <class T>
constexpr bool is_optional<std::optional<T>> = true;

// Overload resolution on the member's type picks the reader's optional, vector, record or lexer
// read.
template <auto member>
bool read_member(RecordReader& reader, decltype(owner_of(member))& record) {
  return reader.read(record.*member);
}

// A field of optional type may be absent or null; any other must be given, unless it is `defaulted`.
template <auto member>
constexpr Field<decltype(owner_of(member))> field(std::string_view key) {
  return {key, is_optional<decltype(type_of(member))> ? Presence::optional : Presence::required, &read_member<member>};
}
template <auto member>
constexpr Field<decltype(owner_of(member))> defaulted(std::string_view key) {
  return {key, Presence::defaults, &read_member<member>};
}

template <>
struct Layout<CatalogRow> {
  // The count in each `expecting` text equals the size of its `fields` array, 19 here.
  static constexpr std::string_view expecting = "struct CatalogRow with 19 elements";
  // In the array form, element i fills fields[i], so reordering these entries changes which value
  // lands in which member.
  static constexpr std::array fields{
      field<&CatalogRow::id>("id"),
      field<&CatalogRow::title>("title"),
      field<&CatalogRow::type>("type"),
      field<&CatalogRow::author>("author"),
      field<&CatalogRow::institution>("institution"),
      field<&CatalogRow::main_source>("main_source"),
      field<&CatalogRow::main_ref>("main_ref"),
      field<&CatalogRow::masechta>("masechta"),
      field<&CatalogRow::daf_sort>("daf_sort"),
      field<&CatalogRow::topics>("topics"),
      field<&CatalogRow::summary>("summary"),
      field<&CatalogRow::version>("version"),
      field<&CatalogRow::responds_to>("responds_to"),
      field<&CatalogRow::date_hebrew>("date_hebrew"),
      field<&CatalogRow::published_at>("published_at"),
      field<&CatalogRow::updated_at>("updated_at"),
      field<&CatalogRow::views>("views"),
      field<&CatalogRow::size>("size"),
      field<&CatalogRow::index>("index"),
  };
};

template <>
struct Layout<IndexRow> {
  static constexpr std::string_view expecting = "struct IndexRow with 2 elements";
  static constexpr std::array fields{field<&IndexRow::title>("title"), field<&IndexRow::body>("body")};
};

template <>
struct Layout<BodyRow> {
  static constexpr std::string_view expecting = "struct BodyRow with 6 elements";
  static constexpr std::array fields{
      field<&BodyRow::id>("id"),
      field<&BodyRow::updated_at>("updated_at"),
      field<&BodyRow::body_html>("body_html"),
      defaulted<&BodyRow::body_text>("body_text"),
      field<&BodyRow::refs>("refs"),
      field<&BodyRow::index_body>("index_body"),
  };
};

template <>
struct Layout<Ref> {
  static constexpr std::string_view expecting = "struct Ref with 3 elements";
  static constexpr std::array fields{field<&Ref::ref>("ref"), field<&Ref::source_text>("source_text"),
                                     field<&Ref::is_main>("is_main")};
};

template <>
struct Layout<Catalog> {
  static constexpr std::string_view expecting = "struct Catalog with 4 elements";
  static constexpr std::array fields{field<&Catalog::version>("version"), field<&Catalog::cursor>("cursor"),
                                     field<&Catalog::rows>("rows"), field<&Catalog::ids>("ids")};
};

template <>
struct Layout<Bodies> {
  static constexpr std::string_view expecting = "struct Bodies with 1 element";
  static constexpr std::array fields{field<&Bodies::rows>("rows")};
};

template <>
struct Layout<Meta> {
  static constexpr std::string_view expecting = "struct Meta with 2 elements";
  static constexpr std::array fields{field<&Meta::topics>("topics"), field<&Meta::abbreviations>("abbreviations")};
};

template <>
struct Layout<Abbreviation> {
  static constexpr std::string_view expecting = "struct Abbreviation with 3 elements";
  static constexpr std::array fields{field<&Abbreviation::abbr>("abbr"), field<&Abbreviation::expansion>("expansion"),
                                     field<&Abbreviation::kind>("kind")};
};

// A pack's catalog and bodies go to the reader's sink when it has one (see read_rows).
template <auto member>
bool read_rows_member(RecordReader& reader, Pack& pack) {
  // Uses `read_rows`, so with a sink set the rows go to the sink as they are read.
  return reader.read_rows(pack.*member);
}

template <>
struct Layout<Pack> {
  static constexpr std::string_view expecting = "struct Pack with 8 elements";
  static constexpr std::array fields{
      field<&Pack::format>("format"),
      field<&Pack::version>("version"),
      field<&Pack::created>("created"),
      field<&Pack::cursor>("cursor"),
      field<&Pack::ids>("ids"),
      Field<Pack>{"catalog", Presence::required, &read_rows_member<&Pack::catalog>},
      Field<Pack>{"bodies", Presence::required, &read_rows_member<&Pack::bodies>},
      field<&Pack::meta>("meta"),
  };
};

}  // namespace zarvelon::pack::json_reader
