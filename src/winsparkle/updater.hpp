#pragma once
// The outside updater library "WinSparkle.dll": looked up next to the program at start-up,
// loaded at run time (never linked), configured and started. Without it the program runs on
// without updates; the only trace is a warning.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/main_loop.hpp"
#include "build_config.hpp"

namespace zarvelon::winsparkle {

inline constexpr std::string_view library_file_name = "WinSparkle.dll";
inline constexpr std::string_view not_found_text = "WinSparkle.dll not found next to the app";
inline constexpr std::string_view cannot_load_prefix = "cannot load ";
inline constexpr std::string_view key_rejected_text = "EdDSA public key rejected";
inline constexpr std::string_view disabled_prefix = "WinSparkle disabled: ";
inline constexpr std::string_view not_available_text = "the updater is not available";
inline constexpr std::string_view default_application_name = "Zarvelon";

// The ten exports, in the order they are resolved.
inline constexpr std::string_view export_names[] = {
    "win_sparkle_init",
    "win_sparkle_cleanup",
    "win_sparkle_set_appcast_url",
    "win_sparkle_set_eddsa_public_key",
    "win_sparkle_set_app_details",
    "win_sparkle_set_app_build_version",
    "win_sparkle_set_automatic_check_for_updates",
    "win_sparkle_set_can_shutdown_callback",
    "win_sparkle_set_shutdown_request_callback",
    "win_sparkle_check_update_with_ui",
};

// What the library is told about the application.
struct AppDetails {
  std::string company_name;
  std::string application_name;  // "Zarvelon" when empty
  std::string version;
  std::string appcast_url;
  std::string public_key;  // 44 characters of standard base64
};

// The publisher named to the library: the maker, a build setting.
inline constexpr std::string_view company_name = build::maker;

// The details of this build: the feed address and key are build settings.
AppDetails app_details(std::string_view application_name, std::string_view version);

// Each folder joined with "WinSparkle.dll", in the same order.
std::vector<std::filesystem::path> updater_dll_candidates(std::span<const std::filesystem::path> folders);

// UTF-16 of UTF-8 text, for the library's wide texts. Each ill-formed sequence becomes one U+FFFD.
std::u16string utf16(std::string_view utf8);

// What the application gives the updater: where to look for the library, and how to ask for
// the end of the process. The library asks on a thread of its own; the request goes to the
// main loop through `main_loop` and calls `request_exit` there, and goes nowhere once the
// loop's owner has marked the handle dead.
struct UpdaterLinks {
  std::expected<std::filesystem::path, std::string> resource_dir;
  std::shared_ptr<base::MainLoop> main_loop;
  std::function<void(int code)> request_exit;
};

// One updater: the loaded library, the entry points. Each is set at most once and never
// cleared; the program has one (process_updater), tests their own.
class Updater {
 public:
  Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;
  ~Updater();  // the library is never unloaded

  // Finds, loads, configures and starts the library. Every failure ends in one warning
  // ("WinSparkle disabled: " and the failure), target zarvelon_lib::winsparkle.
  void init(UpdaterLinks links, const AppDetails& details);

  // The updater counts as started once its entry points are stored.
  bool started() const { return api_ != nullptr; }

  // Opens the library's update dialog; "the updater is not available" when not started.
  std::expected<void, std::string> check_with_ui() const;

  // The library's clean-up at exit, when it was started; at most once.
  void cleanup();

  struct Api;

 private:
  std::expected<void, std::string> start(UpdaterLinks links, const AppDetails& details);

  void* library_ = nullptr;
  std::unique_ptr<const Api> api_;
  bool cleaned_up_ = false;
};

// The program's one updater.
Updater& process_updater();

}  // namespace zarvelon::winsparkle
