#pragma once
// The end of the process, once it has begun (the window closed, a signal asked the program to
// end). Work that can give way then does: a transfer from the site, a long statement on the
// archive. What must not be lost is finished first: a sending being stored, a post whose outcome
// is being recorded. Those run under a FinishEvenWhenEnding on their thread.

namespace zarvelon::base {

// From now on the program is ending; it never stops ending. Safe inside a signal handler.
void begin_ending() noexcept;
bool ending() noexcept;

// While one lives on a thread, that thread's work is finished even once the program ends.
class FinishEvenWhenEnding {
 public:
  FinishEvenWhenEnding() noexcept;
  ~FinishEvenWhenEnding();
  FinishEvenWhenEnding(const FinishEvenWhenEnding&) = delete;
  FinishEvenWhenEnding& operator=(const FinishEvenWhenEnding&) = delete;
};

// Whether the work of the calling thread should give way now: the program is ending and nothing
// on this thread is to be finished.
bool should_give_way() noexcept;

}  // namespace zarvelon::base
