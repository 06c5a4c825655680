#pragma once
// A handle on the program's main loop for every other thread: it posts a task to the loop
// while the loop's owner keeps it alive, and nothing once the owner has marked it dead. The
// mark and every post take one lock, so a thread that posts either reaches a live loop or
// nothing, and a task runs only while its loop's owner still lives.

#include <functional>
#include <memory>
#include <mutex>

namespace zarvelon::base {

class MainLoop : public std::enable_shared_from_this<MainLoop> {
 public:
  // Hands a task to the loop's thread; the loop's owner gives it (callable from any thread).
  using Poster = std::function<void(std::move_only_function<void()> task)>;

  static std::shared_ptr<MainLoop> make(Poster poster);

  // Runs `task` on the loop's thread soon after, if the handle is still alive then. False
  // when it is dead already: the task is dropped on the calling thread.
  bool post(std::move_only_function<void()> task);
  // From the owner's teardown, on the loop's thread: once this returns no post reaches the
  // loop and no task posted earlier runs.
  void mark_dead();
  bool alive() const;

 private:
  explicit MainLoop(Poster poster) : poster_(std::move(poster)) {}

  // Recursive: a poster may run the task at once (a test's stand-in loop), and the task then
  // asks whether the handle is alive under the same lock.
  mutable std::recursive_mutex mutex_;
  bool alive_ = true;
  Poster poster_;
};

}  // namespace zarvelon::base
