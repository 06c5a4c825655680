#include "base/end_signals.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "base/ending.hpp"

namespace zarvelon::base {
namespace {

// Set before the handler is installed, read inside it.
std::atomic<int> caught{0};
std::atomic<int> wake{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read inside a signal handler");

void take_default_action(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
}

// Only what a signal handler may do: atomics and system calls.
void on_end_signal(int signal) {
  const int saved_errno = errno;
  int none = 0;
  caught.compare_exchange_strong(none, signal);
  begin_ending();
  default_end_signals();
  if (const int fd = wake.load(); fd >= 0) {
    const char byte = 1;
    (void)!::write(fd, &byte, 1);
  }
  errno = saved_errno;
}

}  // namespace

void catch_first_end_signal(int wake_fd) {
  wake.store(wake_fd);
  struct sigaction action {};
  action.sa_handler = &on_end_signal;
  action.sa_flags = SA_RESTART;
  ::sigemptyset(&action.sa_mask);
  // One of them at a time: the first one taken is the one caught.
  for (const int each : end_signals) ::sigaddset(&action.sa_mask, each);
  for (const int each : end_signals) {
    // One the program was started to ignore (nohup, a shell's background job) stays ignored.
    struct sigaction current {};
    if (::sigaction(each, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    ::sigaction(each, &action, nullptr);
  }
}

void default_end_signals() {
  for (const int each : end_signals) take_default_action(each);
}

int caught_end_signal() noexcept { return caught.load(); }

void end_by_signal(int signal) {
  take_default_action(signal);
  sigset_t only;
  ::sigemptyset(&only);
  ::sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  // A signal whose default action does not end the process: as close to it as an exit gets.
  std::_Exit(128 + signal);
}

}  // namespace zarvelon::base
