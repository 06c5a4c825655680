/*
 * Guards hand out the lock: acquire waits on the condition variable until nothing holds it,
 * try_acquire gives up at once, and release clears the held flag and wakes one waiter. Poisoning
 * only sets a flag that is never cleared.
 */
#include "lib/archive_state.hpp"

namespace zarvelon::lib {

ArchiveLock::Guard ArchiveLock::acquire() {
  std::unique_lock guard(mutex_);
  released_.wait(guard, [this] { return !held_; });
  held_ = true;
  return Guard(this);
}

std::optional<ArchiveLock::Guard> ArchiveLock::try_acquire() {
  const std::lock_guard guard(mutex_);
  if (held_) return std::nullopt;
  held_ = true;
  return Guard(this);
}

bool ArchiveLock::poisoned() const {
  const std::lock_guard guard(mutex_);
  return poisoned_;
}

void ArchiveLock::Guard::poison() {
  if (!lock_) return;
  const std::lock_guard guard(lock_->mutex_);
  lock_->poisoned_ = true;
}

bool ArchiveLock::Guard::poisoned() const { return lock_ && lock_->poisoned(); }

void ArchiveLock::Guard::release() {
  // Clearing lock_ first makes a second release, or the destructor after one, do nothing.
  ArchiveLock* lock = std::exchange(lock_, nullptr);
  if (!lock) return;
  {
    const std::lock_guard guard(lock->mutex_);
    lock->held_ = false;
  }
  // Notified after the mutex is let go, so the woken waiter can take it.
  lock->released_.notify_one();
}

}  // namespace zarvelon::lib
