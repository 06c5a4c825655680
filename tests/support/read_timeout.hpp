#pragma once
// A short read time-out for the agents made while it lives, so a stalled reply ends
// quickly; the usual one comes back when it goes, however the test ends.

#include <chrono>

#include "sync/http.hpp"

namespace zarvelon::testing {

class ShortReadTimeout {
 public:
  explicit ShortReadTimeout(std::chrono::milliseconds timeout = std::chrono::milliseconds(300)) {
    sync::set_read_timeout(timeout);
  }
  ~ShortReadTimeout() { sync::set_read_timeout(sync::read_timeout); }
  ShortReadTimeout(const ShortReadTimeout&) = delete;
  ShortReadTimeout& operator=(const ShortReadTimeout&) = delete;
};

}  // namespace zarvelon::testing
