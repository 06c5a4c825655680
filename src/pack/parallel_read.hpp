#pragma once
// Reading a large pack text on several threads, with the same result as read_pack.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "pack/records.hpp"

namespace zarvelon::pack {

// A pack text in the object form, its catalog rows and bodies read on several threads and
// the rest from the text without them. Nothing when the text has another shape or anything in
// it does not read; otherwise what read_pack(text) gives.
std::optional<Pack> read_pack_split(std::string_view text);

// Exactly what read_pack(text) gives, failure texts included; large texts by read_pack_split.
std::expected<Pack, std::string> read_pack_parallel(std::string_view text);

}  // namespace zarvelon::pack
