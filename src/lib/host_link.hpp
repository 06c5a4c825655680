#pragma once
// A handle on the host for the threads the application starts itself. The host goes when the
// event loop ends, while such a thread may still run; the application cuts the link first, so
// a late thread finds no host instead of a destroyed one.

#include <mutex>
#include <string_view>

#include "lib/host.hpp"

namespace zarvelon::lib {

class HostLink {
 public:
  explicit HostLink(Host& host) : host_(&host) {}

  // Emits through the host while it is linked; afterwards nothing happens.
  void emit(std::string_view event, std::string_view payload_json) {
    const std::lock_guard guard(mutex_);
    if (host_) host_->emit(event, payload_json);
  }
  // Once this returns, no thread reaches the host through the link any more.
  void cut() {
    const std::lock_guard guard(mutex_);
    host_ = nullptr;
  }

 private:
  std::mutex mutex_;
  Host* host_;
};

}  // namespace zarvelon::lib
