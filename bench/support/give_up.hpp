#pragma once
// A benchmark that cannot go on says why on standard error and ends with status 1.

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <string>
#include <utility>

namespace zarvelon::bench {

[[noreturn]] inline void fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::exit(1);
}

// The value, or the end of the benchmark with its failure text.
template <typename T>
T check(std::expected<T, std::string> value) {
  if (!value) fail(value.error());
  return std::move(*value);
}

inline void check(const std::expected<void, std::string>& done) {
  if (!done) fail(done.error());
}

}  // namespace zarvelon::bench
