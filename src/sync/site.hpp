#pragma once
// The pieces every site request is built from: the site base, the encoding of query
// values, the texts made of failed requests; and the site search.

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace zarvelon::sync {

inline constexpr const char* site_variable = "ZARVELON_SITE";

inline constexpr std::string_view no_connection_text = "אין חיבור לאתר.";
// "האתר החזיר שגיאה {}." with the status in decimal.
std::string site_error_text(std::uint16_t status);

// ZARVELON_SITE exactly as set (when it is valid UTF-8), else the built-in site. Read
// anew for every URL, so each request sees the current value.
std::string site_base();

// Every byte of the UTF-8 text but A-Z, a-z, 0-9, "-", ".", "_" and "~" as "%" and two
// upper-case hexadecimal digits.
std::string percent_encode(std::string_view text);
// The same for the bytes `escaped` names; the others stay as they are.
std::string percent_encode(std::string_view text, bool (*escaped)(unsigned char));

inline constexpr std::string_view search_path = "/api/search";
inline constexpr std::size_t search_max_code_points = 200;

// The site's hits for `q` (its first 200 code points), as the site sent them.
std::expected<nlohmann::json, std::string> search_site(std::string_view q);

}  // namespace zarvelon::sync
