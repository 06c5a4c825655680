#pragma once
// The multipart/form-data body of one post.

#include <chrono>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "outbox/outbox.hpp"

namespace zarvelon::outbox {

// "zarvelon" and the time since 1970 in nanoseconds, lower-case hexadecimal.
std::string make_boundary(std::chrono::nanoseconds since_epoch);

// make_boundary of `since_epoch`, or of the next nanosecond, and so on: the first boundary
// that occurs nowhere in the content, so no part can end early.
std::string choose_boundary(std::chrono::nanoseconds since_epoch, const nlohmann::json& fields,
                            std::span<const Attachment> attachments);

// Field parts (non-null values, in key order), then file parts, then the closing line.
std::string multipart_body(std::string_view boundary, const nlohmann::json& fields,
                           std::span<const Attachment> attachments);

// A text value as itself, every other value as its compact JSON text.
std::string field_text(const nlohmann::json& value);

// The name for the filename parameter: CR, LF and the double quote as %0D, %0A and %22.
std::string quoted_file_name(std::string_view name);

}  // namespace zarvelon::outbox
