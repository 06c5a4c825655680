#pragma once
// SIGTERM, SIGINT and SIGHUP close the window as its close button does (base/end_signals.hpp): a
// desktop session's logout ends the program as a close would, after the post under way.

#include <glib.h>

#include <functional>

namespace zarvelon::host {

// While it lives, an end signal calls `close` on the main loop. The signals stay caught after it
// goes: one that comes while the program ends after a close is that close, already under way, and
// the next one ends the process at once.
class EndSignalWatch {
 public:
  explicit EndSignalWatch(std::function<void()> close);
  ~EndSignalWatch();
  EndSignalWatch(const EndSignalWatch&) = delete;
  EndSignalWatch& operator=(const EndSignalWatch&) = delete;

 private:
  static gboolean on_signal(gint fd, GIOCondition, gpointer self) noexcept;

  std::function<void()> close_;
  guint source_ = 0;
};

}  // namespace zarvelon::host
