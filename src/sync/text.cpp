/*
 * Fills a message template by putting a value in place of its first "{}".
 */
#include "sync/text.hpp"

namespace zarvelon::sync {

std::string fill(std::string_view pattern, std::string_view value) {
  std::string out(pattern);
  if (const std::size_t at = out.find("{}"); at != std::string::npos) out.replace(at, 2, value);
  return out;
}

}  // namespace zarvelon::sync
