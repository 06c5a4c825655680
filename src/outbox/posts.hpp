#pragma once
// Posts to the site and the end of the process. A post is in flight from just before its request
// until its outcome is recorded, and a sending that the page handed over is in flight from the
// moment its call arrives until it has been stored (and posted, unless the program is ending).
// Once the program has begun to end (base/ending.hpp), no post starts: a flush leaves its
// remaining rows queued and a sending stays stored for the next start. The process then ends as
// soon as nothing is in flight: one that ended in the middle of a post would leave a sending that
// the site took still queued, to be posted again by the next sync.

#include <chrono>
#include <optional>

namespace zarvelon::outbox {

// One thing in flight, counted while the value lives.
class InFlight {
 public:
  InFlight(InFlight&& other) noexcept;
  InFlight& operator=(InFlight&&) = delete;
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
  ~InFlight();

 private:
  friend std::optional<InFlight> start_post();
  friend InFlight hold_sending();
  InFlight() = default;
  bool counted_ = true;
};

// A post about to start; empty once the program is ending.
std::optional<InFlight> start_post();

// A sending on its way from the page to the archive, counted even once the program is ending:
// the process waits for it to be stored.
InFlight hold_sending();

// Begins the end of the process and waits until nothing is in flight, at most `limit`. True when
// nothing is left; a post still running after `limit` is left to end with the process, its
// sending still queued.
bool stop_posting(std::chrono::steady_clock::duration limit);

}  // namespace zarvelon::outbox
