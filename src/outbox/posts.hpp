#pragma once
// Posts to the site and the end of the process. A post is in flight from just before its request
// until its outcome is recorded, and a sending that the page handed over is in flight until it
// has been posted or queued. Once the program has begun to end, no post starts: a flush leaves
// its remaining rows queued and a sending is queued instead of posted. The process then ends as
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

// A post about to start; empty once posting has stopped.
std::optional<InFlight> start_post();

// A sending on its way from the page to its post, counted even once posting has stopped: the
// sending is then queued, and the process waits for that.
InFlight hold_sending();

// Stops every post from now on and waits until nothing is in flight, at most `limit`. True when
// nothing is left; a post still running after `limit` is left to end with the process, its
// sending still queued.
bool stop_posting(std::chrono::steady_clock::duration limit);

}  // namespace zarvelon::outbox
