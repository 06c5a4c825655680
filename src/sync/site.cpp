/*
 * Searches the site: the query, cut to search_max_code_points code points and percent-encoded,
 * goes after the site base, and one GET from a fresh agent fetches it. Each way the request ends
 * becomes the parsed JSON or a failure text: no connection, the site's status, or the body's
 * reading error.
 */
#include "sync/site.hpp"

#include <cstdlib>
#include <variant>

#include "base/utf8.hpp"
#include "build_config.hpp"
#include "sync/http.hpp"
#include "sync/json_value.hpp"
#include "sync/text.hpp"

namespace zarvelon::sync {
namespace {

constexpr std::string_view site_error_template = "האתר החזיר שגיאה {}.";

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::string site_error_text(std::uint16_t status) { return fill(site_error_template, std::to_string(status)); }

std::string site_base() {
  const char* value = std::getenv(site_variable);
  // An environment value that is not valid UTF-8 is passed over for the build's default.
  if (value && base::valid_utf8(value)) return value;
  return build::default_site;
}

std::string percent_encode(std::string_view text, bool (*escaped)(unsigned char)) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // Three bytes per input byte is the most any text can need, each escaped byte becoming %XY.
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (!escaped(c)) {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0x0F];
    }
  }
  return out;
}

std::string percent_encode(std::string_view text) {
  // Everything outside the unreserved set is escaped: a space becomes %20, a slash %2F.
  return percent_encode(text, [](unsigned char c) { return !unreserved(c); });
}

std::expected<nlohmann::json, std::string> search_site(std::string_view q) {
  const std::string url =
      site_base() + std::string(search_path) + "?q=" + percent_encode(base::first_code_points(q, search_max_code_points));
  HttpAgent agent = http_agent();
  const Outcome outcome = agent.get(url);
  if (std::holds_alternative<TransportFailure>(outcome)) return std::unexpected(std::string(no_connection_text));
  if (const auto* status = std::get_if<ErrorStatus>(&outcome)) return std::unexpected(site_error_text(status->code));
  const auto& body = std::get<Reply>(outcome).body;
  if (!body) return std::unexpected(body.error());
  return read_json(*body);
}

}  // namespace zarvelon::sync
