// A stand-in for the application side, so the window runs and its end-to-end tests pass before
// the real application joins: `run` with an application that makes the data folder at setup,
// answers "query" with [] and "stand_in_app" with true, emits an event on "stand_in_emit"
// ({event, payload, from_thread}), and knows no other command.

#include <filesystem>
#include <system_error>
#include <thread>

#include "lib/run.hpp"

namespace zarvelon::lib {
namespace {

class StandInApplication final : public Application {
 public:
  std::expected<void, std::string> setup(Host& host) override {
    host_ = &host;
    auto dir = host.app_data_dir();
    if (!dir) return std::unexpected(dir.error());
    std::error_code error;
    std::filesystem::create_directories(*dir, error);
    if (error) return std::unexpected("the data folder " + dir->string() + " cannot be made: " + error.message());
    return {};
  }
  bool invoke(CommandMessage message) override {
    if (message.name == "query") {
      message.reply.resolve("[]");
      return true;
    }
    if (message.name == "stand_in_app") {
      message.reply.resolve("true");
      return true;
    }
    if (message.name == "stand_in_emit") {
      const std::string event = message.args.value("event", "");
      const std::string payload = message.args.value("payload", nlohmann::json()).dump();
      if (message.args.value("from_thread", false)) {
        std::thread([host = host_, event, payload, reply = std::move(message.reply)]() mutable {
          host->emit(event, payload);
          reply.resolve("null");
        }).detach();
      } else {
        host_->emit(event, payload);
        message.reply.resolve("null");
      }
      return true;
    }
    return false;
  }
  void on_exit() override {}

 private:
  Host* host_ = nullptr;
};

}  // namespace

int run(const HostRunner& run_host) {
  const AppContext context = build_context();
  StandInApplication app;
  return run_host(context, app);
}

}  // namespace zarvelon::lib
