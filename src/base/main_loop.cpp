#include "base/main_loop.hpp"

#include <utility>

namespace zarvelon::base {

std::shared_ptr<MainLoop> MainLoop::make(Poster poster) {
  return std::shared_ptr<MainLoop>(new MainLoop(std::move(poster)));
}

bool MainLoop::post(std::move_only_function<void()> task) {
  const std::lock_guard guard(mutex_);
  if (!alive_) return false;
  poster_([self = shared_from_this(), task = std::move(task)]() mutable {
    // The owner marks the handle dead on this same thread, so a task that finds it alive
    // runs before the owner's teardown goes on.
    if (self->alive()) task();
  });
  return true;
}

void MainLoop::mark_dead() {
  const std::lock_guard guard(mutex_);
  alive_ = false;
}

bool MainLoop::alive() const {
  const std::lock_guard guard(mutex_);
  return alive_;
}

}  // namespace zarvelon::base
