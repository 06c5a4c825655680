#pragma once
// A set-up window application on a fresh data folder, a stand-in host and a fake site.

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/application.hpp"
#include "config/log.hpp"
#include "db/archive.hpp"
#include "support/fake_site.hpp"
#include "support/stand_in_host.hpp"
#include "support/temp_dir.hpp"
#include "sync/sync.hpp"

namespace zarvelon::testing {

// Captures the facade's warnings while it lives.
class WarningCapture {
 public:
  WarningCapture() {
    // Each message of any level is kept as "target: message"; the lock is needed because the sink
    // can be called from other threads.
    previous_ = config::log::set_sink([this](config::log::Level, std::string_view target, std::string_view message) {
      const std::lock_guard guard(mutex_);
      warnings_.push_back(std::string(target) + ": " + std::string(message));
    });
  }
  // Puts back the sink that was in place before, so captures must end in reverse order of
  // creation.
  ~WarningCapture() { config::log::set_sink(std::move(previous_)); }
  WarningCapture(const WarningCapture&) = delete;
  WarningCapture& operator=(const WarningCapture&) = delete;

  std::vector<std::string> warnings() const {
    const std::lock_guard guard(mutex_);
    return warnings_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> warnings_;
  config::log::Sink previous_;
};

class AppTest : public ::testing::Test {
 protected:
  // `updater` is declared before `app`, so it is built before `app` receives it.
  AppTest() : app(winsparkle::app_details("זרוולון", "0.1.2"), updater) {
    host.data_dir = data / "data";
    host.resources = resources.path();
    // The lambda reads `catalog` at each request, so a test can change it before the application
    // fetches it.
    site.answer(std::string(sync::catalog_path), [this](const Received&) { return json_reply(catalog.dump()); });
    site.answer(std::string(sync::meta_path), json_reply(R"({"topics":[],"abbreviations":[]})"));
  }

  // Setup must succeed before any call; a failure stops the test here.
  void SetUp() override {
    auto set_up = app.setup(host);
    ASSERT_TRUE(set_up) << set_up.error();
  }

  // Hands the call to the application as the host would and waits for the answer.
  ReplyProbe::Answer call(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    ReplyProbe probe;
    // A false result from invoke only fails the expectation; the probe's wait still runs
    // afterwards.
    EXPECT_TRUE(app.invoke(commands::CommandMessage{name, args, probe.reply()})) << name;
    return probe.wait();
  }
  // Starts the call without waiting.
  ReplyProbe start(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    ReplyProbe probe;
    EXPECT_TRUE(app.invoke(commands::CommandMessage{name, args, probe.reply()})) << name;
    return probe;
  }

  // Opens the same archive that the application uses, under data/"data".
  db::Connection open() {
    auto conn = db::open_archive(data / "data");
    EXPECT_TRUE(conn) << conn.error();
    return std::move(*conn);
  }

  TempDir data;
  TempDir resources;
  FakeSite site;
  StandInHost host;
  winsparkle::Updater updater;
  app::WindowApplication app;
  // Version 2, with empty rows and ids, which is the reply the site gives until a test changes it.
  nlohmann::json catalog = {{"version", 2},
                            {"cursor", "2025-01-02 10:00:00"},
                            {"rows", nlohmann::json::array()},
                            {"ids", nlohmann::json::array()}};
};

}  // namespace zarvelon::testing
