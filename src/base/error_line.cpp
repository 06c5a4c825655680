/*
 * Writes one line on standard error and flushes it at once.
 */
#include "base/error_line.hpp"

#include <cstdio>

namespace zarvelon::base {

void write_error_line(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace zarvelon::base
