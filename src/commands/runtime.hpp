#pragma once
// The async runtime of the task commands: a few workers that run the tasks (argument decoding,
// the steps before a job), and a pool for blocking work that needs no archive (the site
// search), so that such a job never holds up a worker. Archive jobs queue at the archive
// executor (commands/archive_executor.hpp) and hold no thread while they wait.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zarvelon::commands {

// Threads are started on demand, up to `max_threads`, and kept. Dropping the pool stops it:
// work not yet started is dropped, work already running finishes on its own thread.
class ThreadPool {
 public:
  explicit ThreadPool(std::size_t max_threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void post(std::move_only_function<void()> work);
  // Whether work is queued or running.
  bool busy() const;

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

// One job on its way to a thread: numbered when made, run once, answered exactly once. Dropped
// before it ran, it answers as cancelled; a fault inside it answers as the job's fault.
class Job {
 public:
  Job(std::move_only_function<JobResult()> work, std::move_only_function<void(JobResult)> done);
  Job(Job&& other) noexcept;
  Job& operator=(Job&&) = delete;
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  ~Job();

  // Runs the work and hands its result on. True when the work ended abnormally.
  bool run();
  // Answers without running.
  void answer(JobResult result);

 private:
  std::uint64_t number_;
  std::move_only_function<JobResult()> work_;
  std::move_only_function<void(JobResult)> done_;
};

class TaskRuntime {
 public:
  static constexpr std::size_t worker_threads = 4;
  // Site searches run side by side, each on a thread of its own, up to this many at once.
  static constexpr std::size_t blocking_threads = 64;

  TaskRuntime() : workers_(worker_threads), blocking_(blocking_threads) {}

  // Starts a task; nobody waits for it.
  void spawn(std::move_only_function<void()> task) { workers_.post(std::move(task)); }

  // Runs `job` on the blocking pool and hands its result to `done`, on the job's thread.
  // A job that throws, or that is dropped before it ran, ends with a fault text instead.
  void spawn_blocking(std::move_only_function<JobResult()> job, std::move_only_function<void(JobResult)> done);

  // Whether a task or a job is queued or still running.
  bool busy() const { return workers_.busy() || blocking_.busy(); }

 private:
  ThreadPool workers_;
  ThreadPool blocking_;
};

}  // namespace zarvelon::commands
