/*
 * Keeps a one-way process-wide ending flag that a signal handler may set, and a count per thread
 * of the live FinishEvenWhenEnding guards.
 */
#include "base/ending.hpp"

#include <atomic>

namespace zarvelon::base {
namespace {

std::atomic<bool> ending_now{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

thread_local int finishing = 0;

}  // namespace

void begin_ending() noexcept { ending_now.store(true); }

bool ending() noexcept { return ending_now.load(); }

FinishEvenWhenEnding::FinishEvenWhenEnding() noexcept { ++finishing; }

FinishEvenWhenEnding::~FinishEvenWhenEnding() { --finishing; }

// Nested guards only count up, so this thread's work gives way only once its outermost guard has
// ended.
bool should_give_way() noexcept { return ending() && finishing == 0; }

}  // namespace zarvelon::base
