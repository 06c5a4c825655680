#include "outbox/posts.hpp"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>

#include "base/ending.hpp"

namespace zarvelon::outbox {
namespace {

struct Posts {
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t in_flight = 0;
};

// One for the process, never destroyed: a thread may still end its post while the process ends.
Posts& posts() {
  static Posts* const shared = new Posts;
  return *shared;
}

}  // namespace

InFlight::InFlight(InFlight&& other) noexcept : counted_(std::exchange(other.counted_, false)) {}

InFlight::~InFlight() {
  if (!counted_) return;
  Posts& shared = posts();
  {
    const std::lock_guard guard(shared.mutex);
    --shared.in_flight;
  }
  shared.idle.notify_all();
}

std::optional<InFlight> start_post() {
  Posts& shared = posts();
  // Under the lock: a post either starts before the end began, and is waited for, or not at all.
  const std::lock_guard guard(shared.mutex);
  if (base::ending()) return std::nullopt;
  ++shared.in_flight;
  return InFlight();
}

InFlight hold_sending() {
  Posts& shared = posts();
  const std::lock_guard guard(shared.mutex);
  ++shared.in_flight;
  return InFlight();
}

bool stop_posting(std::chrono::steady_clock::duration limit) {
  Posts& shared = posts();
  std::unique_lock guard(shared.mutex);
  base::begin_ending();
  return shared.idle.wait_for(guard, limit, [&] { return shared.in_flight == 0; });
}

}  // namespace zarvelon::outbox
