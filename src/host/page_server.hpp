#pragma once
// What the app:// scheme answers for a requested path, decided without GTK so it can be tested.

#include <string>
#include <string_view>

#include "config/app_context.hpp"

namespace zarvelon::host {

inline constexpr std::string_view app_origin = "app://localhost";

struct PageResponse {
  int status = 404;
  std::string_view reason = "Not Found";
  std::string_view mime_type = "text/plain; charset=utf-8";
  std::string body;
  std::string content_security_policy;  // empty: no policy header
};

// The configured policy with `script-src 'self'` and the hash sources added.
std::string page_policy(std::string_view configured, std::span<const std::string_view> hash_sources);

// A page file from the embedded table; "/index.html" with its policy. A path that is not in the
// table, or whose stored bytes do not decompress, is answered as not found.
PageResponse respond_to(const config::AppContext& context, std::string_view path);

// True for the page's own origin, "app://localhost/" and anything below it.
bool is_app_uri(std::string_view uri);

// True when going from `current` to `target` stays in the shown document: the same address up to
// the fragment, and `target` has one (a new hash). Anything else loads a new document.
bool is_same_document(std::string_view current, std::string_view target);

}  // namespace zarvelon::host
