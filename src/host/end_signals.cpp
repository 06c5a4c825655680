#include "host/end_signals.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <unistd.h>

#include <utility>

#include "base/end_signals.hpp"

namespace zarvelon::host {
namespace {

// The signal handler's way to the main loop: a byte down a pipe that the loop watches. Made once
// and kept for the life of the process, since the handler may write to it at any moment.
struct WakePipe {
  int read_end = -1;
  int write_end = -1;
};

const WakePipe& wake_pipe() {
  static const WakePipe pipe = [] {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return WakePipe{};
    return WakePipe{ends[0], ends[1]};
  }();
  return pipe;
}

}  // namespace

EndSignalWatch::EndSignalWatch(std::function<void()> close) : close_(std::move(close)) {
  const WakePipe& pipe = wake_pipe();
  // Without the pipe the window could not learn of the signal: the signals then end the process as
  // they always do.
  if (pipe.read_end < 0) return;
  source_ = g_unix_fd_add(pipe.read_end, G_IO_IN, &EndSignalWatch::on_signal, this);
  base::catch_first_end_signal(pipe.write_end);
}

EndSignalWatch::~EndSignalWatch() {
  if (source_ != 0) g_source_remove(source_);
}

gboolean EndSignalWatch::on_signal(gint fd, GIOCondition, gpointer self) noexcept {
  char drained[16];
  while (::read(fd, drained, sizeof drained) > 0) {
  }
  try {
    static_cast<EndSignalWatch*>(self)->close_();
  } catch (...) {
    // Closing does not throw; nothing could be done about it here anyway.
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace zarvelon::host
