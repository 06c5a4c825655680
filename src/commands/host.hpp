#pragma once
// What the command layer needs from the window host, and the way back to one call of the page.
// The GTK/WebKit host (src/host) implements `Host`; the tests implement it with a stand-in, so
// nothing below the host needs a window.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "base/main_loop.hpp"

namespace zarvelon::commands {

// The answer of a reply that was dropped before anything answered it.
inline constexpr std::string_view unanswered_text = "the call ended without an answer";

// The way back to one call of the page. It is answered exactly once, from any thread: the
// host's sink carries the answer to the main thread. A reply dropped unanswered rejects its
// call, so the page never waits for an answer that cannot come.
class Reply {
 public:
  // ok: `payload` is the command's result as compact JSON text; otherwise its failure text.
  using Sink = std::move_only_function<void(bool ok, std::string payload)>;

  explicit Reply(Sink sink) : sink_(std::move(sink)) {}
  Reply(Reply&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
  Reply& operator=(Reply&& other) noexcept {
    if (this != &other) {
      reject(std::string(unanswered_text));
      sink_ = std::exchange(other.sink_, nullptr);
    }
    return *this;
  }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() { reject(std::string(unanswered_text)); }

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

// The window host as the application sees it. Everything but main_loop() is called on the main
// thread; another thread reaches the host only through a task posted to the main loop.
class Host {
 public:
  virtual ~Host() = default;
  // The handle on the main loop, marked dead by the host's teardown; callable from any thread.
  virtual std::shared_ptr<base::MainLoop> main_loop() = 0;
  // Emits `event` with `payload_json` to every window of the application.
  virtual void emit(std::string_view event, std::string_view payload_json) = 0;
  // The per-user application data folder (not created here).
  virtual std::expected<std::filesystem::path, std::string> app_data_dir() const = 0;
  // The folder of the program's own files: the executable's folder.
  virtual std::expected<std::filesystem::path, std::string> resource_dir() const = 0;
  // Asks the event loop to end; the process then exits with `code`.
  virtual void exit(int code) = 0;
};

}  // namespace zarvelon::commands
