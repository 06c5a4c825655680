#pragma once
// The signals that ask a program to end: SIGTERM (a desktop session's logout, a service
// manager), SIGINT (Ctrl+C in a terminal) and SIGHUP (the terminal went). Caught, the first one
// begins the end of the process (base/ending.hpp) instead of cutting a post short, so that a
// sending the site took is recorded before the process goes; a second one ends it at once.

#include <array>
#include <csignal>

namespace zarvelon::base {

inline constexpr std::array<int, 3> end_signals{SIGTERM, SIGINT, SIGHUP};

// From now on the first end signal begins the end of the process, and the three take their
// default action again. One that the program was started to ignore (nohup) stays ignored. With
// `wake_fd`, the handler also writes a byte to it: a main loop that watches the descriptor learns
// of the signal.
void catch_first_end_signal(int wake_fd = -1);

// The three take their default action again: nothing is left for a signal to wait for.
void default_end_signals();

// The end signal caught so far; 0 while none came.
int caught_end_signal() noexcept;

// Ends the process as `signal` does when nobody catches it (a shell then reports 128 + signal).
[[noreturn]] void end_by_signal(int signal);

}  // namespace zarvelon::base
