/*
 * Loads the updater library at run time, from the first candidate folder that holds it, and
 * resolves its ten exports into an Api table. It then configures and starts the library, and init
 * turns any failure of start into one warning. A process-wide route, guarded by a mutex, carries
 * the library's shutdown request from the library's own thread to the main loop. start sets that
 * route and cleanup clears it. UTF-8 texts are converted to UTF-16 for the library's wide-string
 * calls. check_with_ui and cleanup act only once the Api is stored.
 */
#include "winsparkle/updater.hpp"

#include <dlfcn.h>

#include <array>
#include <cstddef>
#include <iterator>
#include <mutex>
#include <optional>
#include <system_error>

#include "base/utf8.hpp"
#include "build_config.hpp"
#include "config/log.hpp"
#include "paths/paths.hpp"

namespace zarvelon::winsparkle {
namespace {

using CanShutdownCallback = int (*)();
using ShutdownRequestCallback = void (*)();

// Where the library's shutdown request goes: the library's callbacks carry no data of ours.
struct ShutdownRoute {
  std::shared_ptr<base::MainLoop> main_loop;
  std::function<void(int)> request_exit;
};

// Guards shutdown_route, which the library's thread reads and which start and cleanup write from
// the caller's thread.
std::mutex route_mutex;
std::optional<ShutdownRoute> shutdown_route;

// Always answers 1, so the library is never held back from asking for shutdown.
int updater_can_shutdown() noexcept { return 1; }

// Runs on a thread of the library. It only posts: the exit itself is asked for on the main
// loop, and not at all once the loop's owner is gone. noexcept: a fault here ends the process
// at once rather than unwinding into the library.
void on_updater_shutdown_request() noexcept {
  const std::lock_guard guard(route_mutex);
  if (!shutdown_route || !shutdown_route->main_loop) return;
  // The task carries its own copy of request_exit, so it does not read shutdown_route when it
  // later runs on the loop.
  shutdown_route->main_loop->post([request_exit = shutdown_route->request_exit] {
    if (request_exit) request_exit(0);
  });
}

std::string dl_error_text() {
  const char* text = ::dlerror();
  // dlerror answers null when no error was recorded since the last call.
  return text ? text : "unknown error";
}

std::expected<void*, std::string> resolve_updater_symbol(void* library, std::string_view name) {
  ::dlerror();  // a symbol may be NULL on purpose; only dlerror tells a failed look-up
  const std::string name_text(name);
  void* symbol = ::dlsym(library, name_text.c_str());
  if (const char* failure = ::dlerror()) return std::unexpected(name_text + ": " + failure);
  // A null symbol that dlerror does not report is still refused, so no Api entry can hold a null
  // pointer.
  if (!symbol) return std::unexpected(name_text + ": the symbol is NULL");
  return symbol;
}

template <typename Function>
Function as_function(void* symbol) {
  return reinterpret_cast<Function>(symbol);
}

}  // namespace

// The ten entries follow the order of export_names, because start fills them from the resolved
// symbols by index.
struct Updater::Api {
  void (*init)();
  void (*cleanup)();
  void (*set_appcast_url)(const char*);
  int (*set_eddsa_public_key)(const char*);
  void (*set_app_details)(const char16_t*, const char16_t*, const char16_t*);
  void (*set_app_build_version)(const char16_t*);
  void (*set_automatic_check_for_updates)(int);
  void (*set_can_shutdown_callback)(CanShutdownCallback);
  void (*set_shutdown_request_callback)(ShutdownRequestCallback);
  void (*check_update_with_ui)();
};

Updater::Updater() = default;
Updater::~Updater() = default;

std::vector<std::filesystem::path> updater_dll_candidates(std::span<const std::filesystem::path> folders) {
  std::vector<std::filesystem::path> candidates;
  candidates.reserve(folders.size());
  for (const std::filesystem::path& folder : folders) candidates.push_back(folder / library_file_name);
  return candidates;
}

namespace {

constexpr char16_t replacement_character = 0xFFFD;

// The code point of a well-formed sequence: the lead byte's payload bits, then six bits from
// each continuation byte.
char32_t code_point(std::string_view sequence) {
  // Indexed by sequence length 1 to 4, it keeps 7, 5, 4 or 3 payload bits of the lead byte. For
  // example, 0xC3 0xA9 gives (0xC3 & 0x1F) = 0x03, then (0x03 << 6) | 0x29 = 0xE9.
  static constexpr unsigned char lead_bits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t code = static_cast<unsigned char>(sequence[0]) & lead_bits[sequence.size()];
  for (std::size_t k = 1; k < sequence.size(); ++k)
    code = (code << 6) | (static_cast<unsigned char>(sequence[k]) & 0x3Fu);
  return code;
}

}  // namespace

std::u16string utf16(std::string_view utf8) {
  std::u16string out;
  // Output units never outnumber input bytes: 1 to 3 bytes give one unit, 4 bytes give two, and an
  // ill-formed run of at least one byte gives one.
  out.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    // Each maximal ill-formed subsequence becomes one U+FFFD.
    const base::Utf8Sequence sequence = base::utf8_sequence_at(utf8, at);
    const char32_t code = sequence.valid ? code_point(utf8.substr(at, sequence.length)) : replacement_character;
    // Code points above the BMP become a surrogate pair. For example, U+1F600 gives offset 0xF600,
    // which yields 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (code >= 0x10000) {
      const char32_t offset = code - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (offset >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
    at += sequence.length;
  }
  return out;
}

AppDetails app_details(std::string_view application_name, std::string_view version) {
  return AppDetails{std::string(company_name), std::string(application_name), std::string(version), build::appcast_url,
                    build::updater_public_key};
}

std::expected<void, std::string> Updater::start(UpdaterLinks links, const AppDetails& details) {
  std::vector<std::filesystem::path> folders;
  // Without a resource folder no folder is searched and start ends with not_found_text. The
  // resource folder comes first, so it wins over the executable's.
  if (links.resource_dir) {
    folders.push_back(*links.resource_dir);
    // The executable's folder only when both resolve; a folder that does not is skipped.
    if (auto own = paths::executable_dir()) folders.push_back(*own);
  }

  std::filesystem::path found;
  for (const std::filesystem::path& candidate : updater_dll_candidates(folders)) {
    std::error_code error;
    // The error_code overload keeps an unreadable path from throwing; such a path counts as
    // absent.
    if (std::filesystem::is_regular_file(candidate, error)) {
      found = candidate;
      break;
    }
  }
  if (found.empty()) return std::unexpected(std::string(not_found_text));

  // RTLD_NOW resolves all of the library's references at load, so a library that cannot link fails
  // here. RTLD_LOCAL keeps its symbols away from later loads.
  void* loaded = ::dlopen(found.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!loaded) return std::unexpected(std::string(cannot_load_prefix) + found.string() + ": " + dl_error_text());
  // A repeated start closes its new handle and keeps the first one, so library_ is set at most
  // once.
  if (library_) {
    ::dlclose(loaded);
  } else {
    library_ = loaded;
  }

  // A missing export ends start before the route is set or any library call is made.
  std::array<void*, std::size(export_names)> symbols{};
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    auto symbol = resolve_updater_symbol(library_, export_names[i]);
    if (!symbol) return std::unexpected(symbol.error());
    symbols[i] = *symbol;
  }
  const Api api{
      as_function<void (*)()>(symbols[0]),
      as_function<void (*)()>(symbols[1]),
      as_function<void (*)(const char*)>(symbols[2]),
      as_function<int (*)(const char*)>(symbols[3]),
      as_function<void (*)(const char16_t*, const char16_t*, const char16_t*)>(symbols[4]),
      as_function<void (*)(const char16_t*)>(symbols[5]),
      as_function<void (*)(int)>(symbols[6]),
      as_function<void (*)(CanShutdownCallback)>(symbols[7]),
      as_function<void (*)(ShutdownRequestCallback)>(symbols[8]),
      as_function<void (*)()>(symbols[9]),
  };

  {
    // The route is in place before init, so a shutdown request from the library always finds it.
    const std::lock_guard guard(route_mutex);
    shutdown_route = ShutdownRoute{std::move(links.main_loop), std::move(links.request_exit)};
  }

  const std::u16string company = utf16(details.company_name);
  // An empty name falls back to default_application_name.
  const std::u16string application =
      utf16(details.application_name.empty() ? default_application_name : details.application_name);
  const std::u16string version = utf16(details.version);

  api.set_appcast_url(details.appcast_url.c_str());
  // A rejected key returns before the details, callbacks and init, so api_ stays empty and
  // started() stays false.
  if (api.set_eddsa_public_key(details.public_key.c_str()) != 1) return std::unexpected(std::string(key_rejected_text));
  api.set_app_details(company.c_str(), application.c_str(), version.c_str());
  api.set_app_build_version(version.c_str());
  api.set_automatic_check_for_updates(1);
  api.set_can_shutdown_callback(&updater_can_shutdown);
  api.set_shutdown_request_callback(&on_updater_shutdown_request);
  // api_ is stored only after init has run, so started() turns true only once the library is
  // running.
  api.init();
  api_ = std::make_unique<const Api>(api);
  return {};
}

void Updater::init(UpdaterLinks links, const AppDetails& details) {
  // Failures are only logged; callers learn the state from started().
  if (auto started_now = start(std::move(links), details); !started_now)
    config::log::warn(config::log::winsparkle_target, std::string(disabled_prefix) + started_now.error());
}

std::expected<void, std::string> Updater::check_with_ui() const {
  if (!api_) return std::unexpected(std::string(not_available_text));
  api_->check_update_with_ui();
  return {};
}

void Updater::cleanup() {
  // Does nothing when the updater was never started. cleaned_up_ is set before the library call,
  // so a second call does not repeat it.
  if (!api_ || cleaned_up_) return;
  cleaned_up_ = true;
  api_->cleanup();
  // The loop has ended: a late request from the library finds no route.
  const std::lock_guard guard(route_mutex);
  // With the route gone, on_updater_shutdown_request returns without posting.
  shutdown_route.reset();
}

Updater& process_updater() {
  // Built on first use; C++ makes the initialisation of a function-local static thread-safe.
  static Updater updater;
  return updater;
}

}  // namespace zarvelon::winsparkle
