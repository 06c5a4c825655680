// Start-up: the setup step, the first-run import of the shipped pack and the context thread.

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/first_run.hpp"
#include "app/run.hpp"
#include "db/settings.hpp"
#include "pack/pack_file.hpp"
#include "support/app_fixture.hpp"
#include "support/archive_hold.hpp"
#include "support/bulky_pack.hpp"
#include "support/fake_site.hpp"
#include "support/pack_writer.hpp"
#include "support/sql.hpp"

namespace zarvelon::app {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr std::string_view pack_created = "2025-04-01T08:00:00Z";

std::string two_article_pack() {
  Json pack = testing::pack_json(pack_created);
  for (const std::int64_t id : {1, 2}) {
    pack["catalog"].push_back(testing::catalog_row_json(id));
    pack["ids"].push_back(id);
  }
  return testing::make_pack_file(pack.dump());
}

// The first start is what the test arranges before SetUp runs the setup step.
class FirstStart : public testing::AppTest {
 protected:
  void SetUp() override {}

  void set_up() {
    auto set_up = app.setup(host);
    ASSERT_TRUE(set_up) << set_up.error();
  }
  // Returns once no import holds the archive any more.
  void wait_for_import() { const testing::ArchiveHold after_the_import(*app.archive_state()->executor); }

  std::string articles() {
    db::Connection conn = open();
    return testing::scalar(conn, "SELECT count(*) FROM articles");
  }
  std::optional<std::string> bundled_imported() {
    db::Connection conn = open();
    return db::kv_get(conn, db::keys::bundled_imported);
  }

  // The application's own warnings; the updater's, which has no library here, are its own test's matter.
  std::vector<std::string> lib_warnings() const {
    std::vector<std::string> own;
    for (const std::string& warning : warnings.warnings())
      if (warning.starts_with("zarvelon_lib: ")) own.push_back(warning);
    return own;
  }

  testing::WarningCapture warnings;
};

TEST_F(FirstStart, ImportsTheShippedPackAndTellsThePage) {
  testing::write_file(resources / bundled_pack_name, two_article_pack());
  set_up();
  EXPECT_TRUE(app.bundled_import_started());
  ASSERT_TRUE(host.wait_for_event(archive_changed_event));
  wait_for_import();
  ASSERT_EQ(host.events().size(), 1u);
  EXPECT_EQ(host.events()[0].payload, "null");
  EXPECT_EQ(articles(), "2");
  EXPECT_EQ(bundled_imported(), pack_created);
  EXPECT_TRUE(lib_warnings().empty());
}

TEST_F(FirstStart, ASyncStartedAtOnceWaitsForTheImport) {
  testing::write_file(resources / bundled_pack_name, two_article_pack());
  std::atomic<bool> imported_before_sync{false};
  catalog["ids"] = {1, 2};
  site.answer("/api/sync/bodies", testing::json_reply(R"({"rows":[]})"));
  site.answer(std::string(sync::catalog_path), [&](const testing::Received&) {
    imported_before_sync = !host.events().empty();
    return testing::json_reply(catalog.dump());
  });
  set_up();
  const auto synced = call("sync_now");
  ASSERT_TRUE(synced.ok) << synced.payload;
  EXPECT_TRUE(imported_before_sync);
  EXPECT_EQ(articles(), "2");
}

TEST_F(FirstStart, WithoutAShippedPackNothingHappens) {
  set_up();
  EXPECT_FALSE(app.bundled_import_started());
  EXPECT_TRUE(host.events().empty());
  EXPECT_TRUE(lib_warnings().empty());
  EXPECT_EQ(bundled_imported(), std::nullopt);
}

TEST_F(FirstStart, AnArchiveWithArticlesTakesNoPack) {
  {
    db::Connection conn = open();
    Json other = testing::pack_json("2020-01-01T00:00:00Z");
    other["catalog"].push_back(testing::catalog_row_json(9));
    other["ids"].push_back(9);
    ASSERT_TRUE(pack::import_pack_file(conn, testing::make_pack_file(other.dump())));
  }
  testing::write_file(resources / bundled_pack_name, two_article_pack());
  set_up();
  EXPECT_FALSE(app.bundled_import_started());
  EXPECT_EQ(articles(), "1");
}

TEST_F(FirstStart, AnEmptyArchiveThatTookThePackBeforeTakesItNoMore) {
  {
    db::Connection conn = open();
    ASSERT_TRUE(db::kv_set(conn, db::keys::bundled_imported, "2020-01-01"));
  }
  testing::write_file(resources / bundled_pack_name, two_article_pack());
  set_up();
  EXPECT_FALSE(app.bundled_import_started());
  EXPECT_EQ(articles(), "0");
}

TEST_F(FirstStart, ADamagedPackIsReportedAndTriedAgainNextTime) {
  testing::PackFileOptions damaged;
  damaged.flip_byte = 80;
  Json pack = testing::pack_json(pack_created);
  testing::write_file(resources / bundled_pack_name, testing::make_pack_file(pack.dump(), damaged));
  set_up();
  ASSERT_TRUE(app.bundled_import_started());
  wait_for_import();
  ASSERT_EQ(lib_warnings().size(), 1u);
  EXPECT_TRUE(lib_warnings()[0].starts_with("zarvelon_lib: bundled archive not imported: ")) << lib_warnings()[0];
  EXPECT_TRUE(host.events().empty());
  EXPECT_EQ(bundled_imported(), std::nullopt);
  EXPECT_EQ(articles(), "0");
  // The lock is free again for the page's commands.
  EXPECT_EQ(call("remove", {{"ids", Json::array()}}).payload, "0");
}

// A host that counts what reaches it, into a count that outlives it.
class CountingHost final : public testing::StandInHost {
 public:
  explicit CountingHost(std::shared_ptr<std::atomic<int>> emitted) : emitted_(std::move(emitted)) {}
  void emit(std::string_view event, std::string_view payload_json) override {
    ++*emitted_;
    StandInHost::emit(event, payload_json);
  }

 private:
  std::shared_ptr<std::atomic<int>> emitted_;
};

TEST_F(FirstStart, AnImportStillRunningWhenTheWindowClosesReachesNeitherHostNorApplication) {
  testing::write_file(resources / bundled_pack_name, two_article_pack());
  // Another writer holds the archive, so the import cannot finish before the window is gone.
  db::Connection writer = open();
  ASSERT_TRUE(writer.execute_statement("BEGIN IMMEDIATE"));
  auto emitted = std::make_shared<std::atomic<int>>(0);
  {
    auto window_host = std::make_unique<CountingHost>(emitted);
    window_host->data_dir = data / "data";
    window_host->resources = resources.path();
    winsparkle::Updater no_updater;
    auto closing = std::make_unique<WindowApplication>(winsparkle::app_details("זרוולון", "0.1.2"), no_updater);
    ASSERT_TRUE(closing->setup(*window_host));
    ASSERT_TRUE(closing->bundled_import_started());
    // As the host ends: the application's exit step, then the application and the host go.
    closing->on_exit();
    closing.reset();
    window_host.reset();
  }
  ASSERT_TRUE(writer.execute_statement("COMMIT"));
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!bundled_imported() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(bundled_imported(), pack_created) << "the import did not finish";
  EXPECT_EQ(articles(), "2");
  EXPECT_EQ(*emitted, 0);
}

TEST_F(FirstStart, ADataFolderThatCannotBeCreatedStopsTheStart) {
  testing::write_file(data / "file", "x");
  host.data_dir = data / "file" / "data";
  auto set_up = app.setup(host);
  ASSERT_FALSE(set_up.has_value());
  EXPECT_FALSE(set_up.error().empty());
  EXPECT_FALSE(app.archive_state().has_value());
}

TEST_F(FirstStart, AnUnresolvedDataFolderStopsTheStartWithItsText) {
  host.data_dir = std::unexpected(std::string("no home folder"));
  auto set_up = app.setup(host);
  ASSERT_FALSE(set_up.has_value());
  EXPECT_EQ(set_up.error(), "no home folder");
}

TEST_F(FirstStart, TheSetupCreatesACurrentDatabase) {
  set_up();
  db::Connection conn = open();
  EXPECT_EQ(testing::scalar(conn, "PRAGMA user_version"), std::to_string(db::schema_version));
  EXPECT_EQ(app.archive_state()->data_dir, data / "data");
  EXPECT_FALSE(app.archive_state()->read_only->connection.has_value());
}

TEST(ArchiveIsEmpty, CountsArticles) {
  testing::TempDir dir;
  auto conn = db::open_archive(dir.path());
  ASSERT_TRUE(conn);
  EXPECT_EQ(archive_is_empty(*conn), true);
  Json one = testing::pack_json();
  one["catalog"].push_back(testing::catalog_row_json(3));
  one["ids"].push_back(3);
  ASSERT_TRUE(pack::import_pack_file(*conn, testing::make_pack_file(one.dump())));
  EXPECT_EQ(archive_is_empty(*conn), false);
  ASSERT_TRUE(conn->execute_statement("DROP TABLE articles"));
  EXPECT_FALSE(archive_is_empty(*conn).has_value());
}

// ---- the context thread of run ----

struct Fixed {
  static const config::AppContext& context() {
    static const config::AppConfig config = [] {
      config::AppConfig made{};
      made.product_name = "זרוולון";
      made.version = "0.1.2";
      return made;
    }();
    static const config::PackageInfo package = [] {
      config::PackageInfo made{};
      made.version = "0.1.2";
      return made;
    }();
    struct NoAssets : config::AssetTable {
      const config::Asset* find(std::string_view) const override { return nullptr; }
      std::span<const std::string_view> csp_hashes(std::string_view) const override { return {}; }
    };
    static const NoAssets assets;
    static const config::AppContext built{config, package, assets, {}};
    return built;
  }
};

TEST(Run, BuildsTheContextOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  std::string name;
  const int code = run_with(
      [&] {
        pthread_attr_t attributes;
        EXPECT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
        EXPECT_EQ(pthread_attr_getstacksize(&attributes, &stack), 0);
        pthread_attr_destroy(&attributes);
        char buffer[16] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        name = buffer;
        return Fixed::context();
      },
      [](const config::AppContext& context, Application& application) {
        EXPECT_EQ(context.config.product_name, "זרוולון");
        EXPECT_NE(dynamic_cast<WindowApplication*>(&application), nullptr);
        return 7;
      });
  EXPECT_EQ(code, 7);
  EXPECT_GE(stack, context_thread_stack_bytes);
  EXPECT_EQ(name, "app-context");
}

void report_teardown() { std::fputs("the process's static state was torn down\n", stderr); }

// Runs a window application that was set up, lets `while_open` act on it, and ends the loop with
// code 7: the process must end at once with that code, without tearing down static state under the
// application's threads (nothing on stderr: no exit handler ran).
void expect_the_process_ends_at_once(const std::function<void(WindowApplication&)>& while_open) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::TempDir data;
  EXPECT_EXIT(
      {
        std::atexit(&report_teardown);
        std::exit(run_with(&Fixed::context, [&](const config::AppContext&, Application& application) {
          auto* host = new testing::StandInHost;  // outlives the run, as the threads do
          host->data_dir = data / "data";
          if (!application.setup(*host)) return 1;
          while_open(dynamic_cast<WindowApplication&>(application));
          return 7;
        }));
      },
      ::testing::ExitedWithCode(7), "^$");
}

// A job still waiting when the window closes.
TEST(Run, AJobStillRunningWhenTheLoopEndsEndsTheProcessAtOnceWithTheLoopsCode) {
  expect_the_process_ends_at_once([](WindowApplication& app) {
    // The job waits behind a hold nobody releases.
    new testing::ArchiveHold(*app.archive_state()->executor);
    app.invoke(commands::CommandMessage{"sync_now", Json::object(), testing::ReplyProbe().reply()});
    while (!app.work_in_flight()) std::this_thread::sleep_for(1ms);
  });
}

// No job left: the threads may still be ending after their last one (OpenSSL's exit handler freed
// a thread's TLS state while the thread ended, and the close of the window crashed).
TEST(Run, AfterSetupTheProcessEndsWithTheLoopsCodeWithoutTearingDownStaticState) {
  expect_the_process_ends_at_once([](WindowApplication& app) {
    while (app.work_in_flight()) std::this_thread::sleep_for(1ms);  // the first-run import, if any
  });
}

// A post under way when the window closes ends, with its outcome recorded, before the process
// does; nothing is posted after the close: the flush leaves its other rows queued, and a sending
// still waiting for the archive is queued instead of posted.
TEST(Run, APostUnderWayWhenTheLoopEndsIsRecordedBeforeTheProcessEnds) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child writes to the parent's data folder
  testing::TempDir data;
  EXPECT_EXIT(
      {
        std::exit(run_with(&Fixed::context, [&](const config::AppContext&, Application& application) {
          // All of it outlives the run, as the application's threads do.
          auto* host = new testing::StandInHost;
          host->data_dir = data / "data";
          if (!application.setup(*host)) return 1;
          {
            auto conn = db::open_archive(data / "data");
            if (!conn || !conn->execute_batch("INSERT INTO outbox (kind, fields) VALUES ('submit', '{\"n\":1}'), "
                                              "('submit', '{\"n\":2}')"))
              return 2;
          }
          auto* posted = new std::atomic<bool>(false);
          auto* site = new testing::FakeSite;
          site->answer(std::string(sync::catalog_path),
                       testing::json_reply(R"({"version":2,"cursor":"c","rows":[],"ids":[]})"));
          site->answer(std::string(sync::meta_path), testing::json_reply(R"({"topics":[],"abbreviations":[]})"));
          site->answer("/send", [posted](const testing::Received&) {
            *posted = true;
            std::this_thread::sleep_for(1500ms);  // the site holds its answer
            return testing::json_reply("{}");
          });
          auto& app = dynamic_cast<WindowApplication&>(application);
          app.invoke(commands::CommandMessage{"sync_now", Json::object(), testing::ReplyProbe().reply()});
          while (!*posted) std::this_thread::sleep_for(1ms);
          app.invoke(commands::CommandMessage{"send",
                                              {{"kind", "submit"}, {"fields", {{"n", 3}}}, {"files", Json::array()}},
                                              testing::ReplyProbe().reply()});
          return 7;
        }));
      },
      ::testing::ExitedWithCode(7), "");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto conn = db::open_archive(data / "data");
  ASSERT_TRUE(conn) << conn.error();
  EXPECT_EQ(testing::column(*conn, "SELECT id || ' ' || fields FROM outbox ORDER BY id"),
            (std::vector<std::string>{R"(2 {"n":2})", R"(3 {"n":3})"}));
}

// A sending the page hands over is stored whenever the window closes after its call arrived: while
// its file is still being read, or while it waits behind a long job, which gives way once the
// program ends. It is not posted any more then; the next sync sends it.
TEST(Run, ASendingHandedOverBeforeTheLoopEndsIsStored) {
  struct Case {
    const char* name;
    bool behind_a_long_job;  // a download whose site holds its answer
  };
  for (const Case& c : {Case{"closed at once, the file still being read", false},
                        Case{"closed while it waits behind a download", true}}) {
    SCOPED_TRACE(c.name);
    GTEST_FLAG_SET(death_test_style, "fast");  // the child writes to the parent's data folder
    testing::TempDir data;
    const std::filesystem::path chosen = data / "chosen.pdf";
    testing::write_file(chosen, std::string(24 << 20, 'p'));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EXIT(
        {
          std::exit(run_with(&Fixed::context, [&](const config::AppContext&, Application& application) {
            // All of it outlives the run, as the application's threads do.
            auto* host = new testing::StandInHost;
            host->data_dir = data / "data";
            if (!application.setup(*host)) return 1;
            auto* site = new testing::FakeSite;
            auto* asked = new std::atomic<bool>(false);
            site->answer("/api/sync/bodies", [asked](const testing::Received&) {
              *asked = true;
              std::this_thread::sleep_for(120s);
              return testing::json_reply(R"({"rows":[]})");
            });
            site->answer("/send", testing::json_reply("{}"));
            auto& app = dynamic_cast<WindowApplication&>(application);
            if (c.behind_a_long_job) {
              app.invoke(commands::CommandMessage{"download", {{"ids", {1}}}, testing::ReplyProbe().reply()});
              while (!*asked) std::this_thread::sleep_for(1ms);
            }
            app.invoke(commands::CommandMessage{
                "send",
                {{"kind", "submit"}, {"fields", {{"n", 1}}}, {"files", Json::array({chosen.string()})}},
                testing::ReplyProbe().reply()});
            return 7;
          }));
        },
        ::testing::ExitedWithCode(7), "");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << "the process waited for the long job";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto conn = db::open_archive(data / "data");
    ASSERT_TRUE(conn) << conn.error();
    EXPECT_EQ(testing::scalar(*conn,
                              "SELECT group_concat(fields || ' ' || attempts || ' ' || "
                              "(SELECT group_concat(name || ':' || length(data)) FROM outbox_files)) FROM outbox"),
              R"({"n":1} 0 chosen.pdf:25165824)");
  }
}

// No connection of the window closes before the process ends, which is when SQLite would remove
// the log. A log that a writer beside the window left (the command line's import, say) is cut
// when the window closes, and the folder holds little more than the archive.
TEST(Run, TheLogIsCutWhenTheWindowCloses) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child writes to the parent's data folder
  testing::TempDir data;
  EXPECT_EXIT(
      {
        std::exit(run_with(&Fixed::context, [&](const config::AppContext&, Application& application) {
          auto* host = new testing::StandInHost;  // outlives the run, as the threads do
          host->data_dir = data / "data";
          if (!application.setup(*host)) return 1;
          auto& app = dynamic_cast<WindowApplication&>(application);
          testing::ReplyProbe probe;
          // The page reads the archive: its connection holds the file open from then on.
          app.invoke(commands::CommandMessage{
              "query", {{"sql", "SELECT count(*) FROM articles"}, {"params", Json::array()}}, probe.reply()});
          if (!probe.wait().ok) return 2;
          auto writer = db::open_archive(data / "data");
          if (!writer || !pack::import_pack_file(
                             *writer, testing::make_pack_file(testing::bulky_pack_json(1, 300, 12'000).dump())))
            return 3;
          return 7;
        }));
      },
      ::testing::ExitedWithCode(7), "");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::uintmax_t archive = testing::file_bytes(data / "data" / db::archive_file_name);
  EXPECT_GT(archive, 10u << 20);
  EXPECT_LE(testing::folder_bytes(data / "data"), archive * 11 / 10);
}

TEST(Run, AContextThatFailsEndsWith101AndOneLine) {
  bool ran_host = false;
  ::testing::internal::CaptureStderr();
  const int code = run_with([]() -> config::AppContext { throw std::runtime_error("no"); },
                            [&](const config::AppContext&, Application&) {
                              ran_host = true;
                              return 0;
                            });
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 101);
  EXPECT_FALSE(ran_host);
  EXPECT_EQ(err, "zarvelon: building the generated application context failed\n");
}

}  // namespace
}  // namespace zarvelon::app
