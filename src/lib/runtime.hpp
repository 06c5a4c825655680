#pragma once
// The async runtime of the task commands: a few workers that run the tasks (argument decoding,
// the steps before a job), and a pool for blocking work that runs the jobs (database and
// network, and every wait for the archive lock), so that a job never holds up a worker.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zarvelon::lib {

// Threads are started on demand, up to `max_threads`, and kept. Dropping the pool stops it:
// work not yet started is dropped, work already running finishes on its own thread.
class ThreadPool {
 public:
  explicit ThreadPool(std::size_t max_threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void post(std::move_only_function<void()> work);

  struct State;

 private:
  void run_without_thread();

  std::shared_ptr<State> state_;
  std::size_t max_threads_;
};

// What a job ends with: its value as compact JSON text, or its failure text.
using JobResult = std::expected<std::string, std::string>;

// The texts of a job that gives no result, each naming the job's number.
std::string job_cancelled_text(std::uint64_t job);
std::string job_ended_abnormally_text(std::uint64_t job);
std::string job_ended_abnormally_text(std::uint64_t job, std::string_view message);

class TaskRuntime {
 public:
  static constexpr std::size_t worker_threads = 4;
  // Jobs wait for the archive lock on their own threads, so the pool must be able to hold
  // every waiting job and still run a job that needs no lock.
  static constexpr std::size_t blocking_threads = 64;

  TaskRuntime() : workers_(worker_threads), blocking_(blocking_threads) {}

  // Starts a task; nobody waits for it.
  void spawn(std::move_only_function<void()> task) { workers_.post(std::move(task)); }

  // Runs `job` on the blocking pool and hands its result to `done`, on the job's thread.
  // A job that throws, or that is dropped before it ran, ends with a fault text instead.
  void spawn_blocking(std::move_only_function<JobResult()> job, std::move_only_function<void(JobResult)> done);

 private:
  ThreadPool workers_;
  ThreadPool blocking_;
};

}  // namespace zarvelon::lib
