#pragma once
// What the window application needs from the window host, and what the host calls in it.
// The GTK/WebKit host (src/host) implements `Host`; the tests implement it with a stand-in,
// so nothing in src/lib needs a window.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace zarvelon::lib {

// The way back to one call of the page. It is answered at most once, from any thread: the
// host's sink carries the answer to the main thread. A reply dropped unanswered leaves the
// page's call pending, so every command answers.
class Reply {
 public:
  // ok: `payload` is the command's result as compact JSON text; otherwise its failure text.
  using Sink = std::function<void(bool ok, std::string payload)>;

  explicit Reply(Sink sink) : sink_(std::move(sink)) {}
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&&) noexcept = default;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() = default;

  void resolve(std::string json_text) { answer(true, std::move(json_text)); }
  void reject(std::string failure_text) { answer(false, std::move(failure_text)); }
  bool answered() const { return !sink_; }

 private:
  void answer(bool ok, std::string payload) {
    if (Sink sink = std::exchange(sink_, nullptr)) sink(ok, std::move(payload));
  }
  Sink sink_;
};

// One call of the page: the command's name (compared byte by byte), its argument object as
// the page sent it, and the way back.
struct CommandMessage {
  std::string name;
  nlohmann::json args;
  Reply reply;
};

// The window host as the application sees it.
class Host {
 public:
  virtual ~Host() = default;
  // Runs `task` on the main thread (the event loop's) soon after; callable from any thread.
  virtual void post_to_main(std::function<void()> task) = 0;
  // Emits `event` with `payload_json` to every window of the application; callable from any thread.
  virtual void emit(std::string_view event, std::string_view payload_json) = 0;
  // The per-user application data folder (not created here).
  virtual std::expected<std::filesystem::path, std::string> app_data_dir() const = 0;
  // The folder of the program's own files: the executable's folder.
  virtual std::expected<std::filesystem::path, std::string> resource_dir() const = 0;
  // Asks the event loop to end; the process then exits with `code`. Callable from any thread.
  virtual void exit(int code) = 0;
};

// The application as the host sees it; implemented in src/lib.
class Application {
 public:
  virtual ~Application() = default;
  // Once, on the main thread, when the event loop is ready and before any command is
  // dispatched. A failure ends the start (the host reports it and exits with 101).
  virtual std::expected<void, std::string> setup(Host& host) = 0;
  // Every call of the page, on the main thread. False when the name is not one of the
  // application's commands: the host then rejects the call with its own text.
  virtual bool invoke(CommandMessage message) = 0;
  // Once, on the main thread, when the event loop reports that the application is exiting.
  virtual void on_exit() = 0;
};

}  // namespace zarvelon::lib
