// The updater library: found, loaded, configured and started, or left out with a warning.

#include "winsparkle/updater.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/application.hpp"
#include "build_config.hpp"
#include "config/log.hpp"
#include "support/pack_writer.hpp"
#include "support/stand_in_host.hpp"
#include "support/temp_dir.hpp"

namespace zarvelon::winsparkle {
namespace {

// Folders of the two builds of the fake library, taken from the build; the second is expected to
// lack win_sparkle_set_eddsa_public_key, as the test at 210 relies on.
const std::filesystem::path full_library_dir = FAKE_WINSPARKLE_FULL_DIR;
const std::filesystem::path library_without_key_dir = FAKE_WINSPARKLE_WITHOUT_KEY_DIR;

// Order of the folders is kept, and "/" joins to "/WinSparkle.dll" with no doubled slash; no
// folders give no candidates.
TEST(Candidates, EachFolderJoinedWithTheLibraryName) {
  const std::vector<std::filesystem::path> folders{"/opt/app", "relative/dir", "/"};
  EXPECT_EQ(updater_dll_candidates(folders),
            (std::vector<std::filesystem::path>{"/opt/app/WinSparkle.dll", "relative/dir/WinSparkle.dll",
                                                "/WinSparkle.dll"}));
  EXPECT_TRUE(updater_dll_candidates({}).empty());
}

// Bad input becomes U+FFFD, one per byte for overlong or surrogate encodings, so three bytes give
// three replacements; a four-byte sequence becomes a surrogate pair.
TEST(Utf16, TextsBecomeUtf16) {
  EXPECT_EQ(utf16("Zarvelon 0.1.2"), u"Zarvelon 0.1.2");
  EXPECT_EQ(utf16("זרוולון"), u"זרוולון");
  EXPECT_EQ(utf16("\xF0\x9F\x93\x9C"), u"\U0001F4DC");
  EXPECT_EQ(utf16(""), u"");
  // The literal is split after \xFF because a hex escape would otherwise swallow the following b.
  EXPECT_EQ(utf16("a\xFF"
                  "b"),
            u"a\uFFFDb");
  EXPECT_EQ(utf16("\xE0\x80\x80"), u"\uFFFD\uFFFD\uFFFD");  // overlong
  EXPECT_EQ(utf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // a surrogate
  EXPECT_EQ(utf16("\xD7"), u"\uFFFD");                      // cut short
}

class UpdaterTest : public ::testing::Test {
 protected:
  // The fixture's members exist before this body runs, so dir can name the log file; the reject
  // variable is cleared so a value left by another test cannot leak in, and every logged line is
  // captured as "target: message".
  UpdaterTest() {
    ::setenv("FAKE_WINSPARKLE_LOG", (dir / "calls.log").c_str(), 1);
    ::unsetenv("FAKE_WINSPARKLE_REJECT_KEY");
    previous_ = config::log::set_sink([this](config::log::Level, std::string_view target, std::string_view message) {
      warnings.push_back(std::string(target) + ": " + std::string(message));
    });
  }
  // Restores the earlier sink so nothing calls the lambda that captures this fixture once the test
  // is over.
  ~UpdaterTest() override {
    config::log::set_sink(std::move(previous_));
    ::unsetenv("FAKE_WINSPARKLE_LOG");
    ::unsetenv("FAKE_WINSPARKLE_REJECT_KEY");
  }

  // The calls the fake library recorded, in order.
  std::vector<std::string> calls() const {
    // The whole log is reread on each call; when the fake has written nothing the file is absent
    // and the result is empty.
    std::vector<std::string> lines;
    std::ifstream in(dir / "calls.log");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  void init_from(const std::filesystem::path& folder) {
    host.resources = folder;
    // The name is Hebrew on purpose, so the UTF-16 path through set_app_details is checked with
    // non-ASCII text.
    updater.init(links(), app_details("זרוולון", "0.1.2"));
  }

  // What the application gives the updater, from the stand-in host.
  UpdaterLinks links() {
    return UpdaterLinks{host.resource_dir(), host.main_loop(), [this](int code) { host.exit(code); }};
  }

  testing::TempDir dir;
  testing::StandInHost host;
  Updater updater;
  std::vector<std::string> warnings;

 private:
  config::log::Sink previous_;
};

// The temporary folder holds no WinSparkle.dll, so the lookup finds nothing and the updater stays
// unavailable.
TEST_F(UpdaterTest, NoLibraryNextToTheProgram) {
  init_from(dir.path());
  EXPECT_EQ(warnings, std::vector<std::string>{"zarvelon_lib::winsparkle: WinSparkle disabled: "
                                               "WinSparkle.dll not found next to the app"});
  EXPECT_FALSE(updater.started());
  EXPECT_EQ(updater.check_with_ui().error(), not_available_text);
}

// A resource folder that cannot be resolved yields no candidate, and so the same not-found
// warning.
TEST_F(UpdaterTest, AnUnresolvedResourceFolderLeavesNoCandidate) {
  host.resources = std::unexpected(std::string("none"));
  updater.init(links(), app_details("x", "1"));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].ends_with(not_found_text));
}

// A file that exists but cannot be loaded: the warning names its path and then the loader's
// reason, which the size check requires to be non-empty.
TEST_F(UpdaterTest, AFileThatIsNotALibrary) {
  testing::write_file(dir / "WinSparkle.dll", "MZ not really");
  init_from(dir.path());
  ASSERT_EQ(warnings.size(), 1u);
  const std::string expected_start =
      "zarvelon_lib::winsparkle: WinSparkle disabled: cannot load " + (dir / "WinSparkle.dll").string() + ": ";
  EXPECT_TRUE(warnings[0].starts_with(expected_start)) << warnings[0];
  EXPECT_GT(warnings[0].size(), expected_start.size());
  EXPECT_FALSE(updater.started());
}

// A missing export disables the updater before any export is called, so the log stays empty.
TEST_F(UpdaterTest, ALibraryWithoutAnExportIsNeverCalled) {
  init_from(library_without_key_dir);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(
      warnings[0].starts_with("zarvelon_lib::winsparkle: WinSparkle disabled: win_sparkle_set_eddsa_public_key: "))
      << warnings[0];
  EXPECT_TRUE(calls().empty());
  EXPECT_FALSE(updater.started());
  EXPECT_EQ(updater.check_with_ui().error(), not_available_text);
}

// The variable is set before init so the fake refuses the key; init stops after the key, and
// cleanup after that failure calls nothing further, keeping two lines.
TEST_F(UpdaterTest, ARejectedKeyStopsAfterTheFeedAddress) {
  ::setenv("FAKE_WINSPARKLE_REJECT_KEY", "1", 1);
  init_from(full_library_dir);
  EXPECT_EQ(warnings, std::vector<std::string>{"zarvelon_lib::winsparkle: WinSparkle disabled: "
                                               "EdDSA public key rejected"});
  EXPECT_EQ(calls(), (std::vector<std::string>{std::string("set_appcast_url ") + build::appcast_url,
                                               std::string("set_eddsa_public_key ") + build::updater_public_key}));
  EXPECT_FALSE(updater.started());
  EXPECT_EQ(updater.check_with_ui().error(), not_available_text);
  updater.cleanup();
  EXPECT_EQ(calls().size(), 2u);
}

// A working library, driven through the application as the host would.
TEST_F(UpdaterTest, AWorkingLibraryChecksOnRequestAndItsShutdownRequestEndsTheProgramCleanly) {
  host.data_dir = dir / "data";
  host.resources = full_library_dir;
  app::WindowApplication app(app_details("זרוולון", "0.1.2"), updater);
  ASSERT_TRUE(app.setup(host));
  EXPECT_TRUE(warnings.empty()) << warnings[0];
  ASSERT_TRUE(updater.started());
  // Both callbacks are registered before init, so the library can ask about shutdown as soon as it
  // runs.
  EXPECT_EQ(calls(), (std::vector<std::string>{
                         std::string("set_appcast_url ") + build::appcast_url,
                         std::string("set_eddsa_public_key ") + build::updater_public_key,
                         "set_app_details Quendral|זרוולון|0.1.2",
                         "set_app_build_version 0.1.2",
                         "set_automatic_check_for_updates 1",
                         "set_can_shutdown_callback",
                         "set_shutdown_request_callback",
                         "init",
                     }));

  // The probe waits for the command's reply, whose payload is the JSON text null.
  testing::ReplyProbe check;
  ASSERT_TRUE(
      app.invoke(commands::CommandMessage{"windows_check_for_updates", nlohmann::json::object(), check.reply()}));
  const auto answer = check.wait();
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.payload, "null");
  EXPECT_EQ(calls().back(), "check_update_with_ui");

  // The library decides to install an update: it may close the program, and asks it to.
  void* library = ::dlopen((full_library_dir / "WinSparkle.dll").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr);
  auto request_shutdown = reinterpret_cast<void (*)()>(::dlsym(library, "fake_winsparkle_request_shutdown"));
  ASSERT_NE(request_shutdown, nullptr);
  // The fake first asks whether closing is allowed, logging the answer 1, then requests shutdown,
  // which ends the host with code 0.
  request_shutdown();
  ::dlclose(library);
  EXPECT_EQ(host.exit_code(), 0);
  EXPECT_EQ(calls().back(), "can_shutdown 1");

  // The host's loop then reports the exit.
  app.on_exit();
  // A second exit report must not clean up again, as the count of cleanup lines checks.
  app.on_exit();
  EXPECT_EQ(calls().back(), "cleanup");
  const std::vector<std::string> all = calls();
  EXPECT_EQ(std::count(all.begin(), all.end(), "cleanup"), 1);
}

// The library asks for the exit after the window has gone: the request reaches nothing.
TEST_F(UpdaterTest, AShutdownRequestAfterTheWindowsTeardownReachesNothing) {
  // The host is on the heap so it can be destroyed partway through while the updater lives on.
  auto window_host = std::make_unique<testing::StandInHost>();
  window_host->resources = full_library_dir;
  // Shared so the exit callback keeps the counter alive; it counts how many times that callback
  // runs.
  auto requests = std::make_shared<std::atomic<int>>(0);
  updater.init(UpdaterLinks{window_host->resource_dir(), window_host->main_loop(),
                            [requests, host = window_host.get()](int code) {
                              ++*requests;
                              host->exit(code);
                            }},
               app_details("זרוולון", "0.1.2"));
  ASSERT_TRUE(updater.started());
  window_host.reset();  // its teardown marks the loop's handle dead

  void* library = ::dlopen((full_library_dir / "WinSparkle.dll").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr);
  auto request_shutdown = reinterpret_cast<void (*)()>(::dlsym(library, "fake_winsparkle_request_shutdown"));
  ASSERT_NE(request_shutdown, nullptr);
  // Run on a separate thread and joined before checking, so the results below are final.
  std::thread(request_shutdown).join();  // on a thread of the library
  ::dlclose(library);
  // No exit reached the callback, yet the library still got its answer that closing is allowed.
  EXPECT_EQ(*requests, 0);
  EXPECT_EQ(calls().back(), "can_shutdown 1");
}

TEST(AppDetails, FeedAndKeyAreTheBuildSettings) {
  // Even with an empty first argument, the company name comes out as company_name.
  const AppDetails details = app_details("", "0.1.2");
  EXPECT_EQ(details.appcast_url, build::appcast_url);
  EXPECT_TRUE(details.appcast_url.ends_with("/download/windows/appcast.xml"));
  EXPECT_EQ(details.public_key, build::updater_public_key);
  // 44 characters is the base64 length of 32 bytes.
  EXPECT_EQ(details.public_key.size(), 44u);
  EXPECT_EQ(details.company_name, company_name);
}

}  // namespace
}  // namespace zarvelon::winsparkle
