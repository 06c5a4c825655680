/*
 * Keeps one process-wide sink behind one mutex: set_sink swaps it and warn calls it while holding
 * that lock, so a sink must never call set_sink or warn itself.
 */
#include "config/log.hpp"

#include <mutex>
#include <utility>

namespace zarvelon::config::log {
namespace {

std::mutex& sink_mutex() {
  static std::mutex mutex;
  return mutex;
}

Sink& current_sink() {
  static Sink sink;
  return sink;
}

}  // namespace

Sink set_sink(Sink sink) {
  const std::lock_guard guard(sink_mutex());
  return std::exchange(current_sink(), std::move(sink));
}

void warn(std::string_view target, std::string_view message) {
  const std::lock_guard guard(sink_mutex());
  if (const Sink& sink = current_sink()) sink(Level::warning, target, message);
}

}  // namespace zarvelon::config::log
