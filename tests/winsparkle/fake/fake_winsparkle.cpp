// A stand-in for the updater library: the ten exports the program calls, each appending one
// line to the file named by FAKE_WINSPARKLE_LOG. FAKE_WINSPARKLE_REJECT_KEY makes it refuse
// the key. Built without the key export when FAKE_WINSPARKLE_WITHOUT_KEY is defined.

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int (*can_shutdown_callback)() = nullptr;
void (*shutdown_request_callback)() = nullptr;

void record(const std::string& line) {
  const char* log = std::getenv("FAKE_WINSPARKLE_LOG");
  if (!log) return;
  if (std::FILE* file = std::fopen(log, "a")) {
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
  }
}

// Back to UTF-8, so that the test reads what the program meant.
std::string utf8(const char16_t* text) {
  std::string out;
  for (; text && *text; ++text) {
    char32_t code = *text;
    if (code >= 0xD800 && code <= 0xDBFF && text[1] >= 0xDC00 && text[1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<char32_t>(text[1]) - 0xDC00);
      ++text;
    }
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return out;
}

}  // namespace

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

FAKE_EXPORT void win_sparkle_init() { record("init"); }
FAKE_EXPORT void win_sparkle_cleanup() { record("cleanup"); }
FAKE_EXPORT void win_sparkle_set_appcast_url(const char* url) { record(std::string("set_appcast_url ") + url); }
#ifndef FAKE_WINSPARKLE_WITHOUT_KEY
FAKE_EXPORT int win_sparkle_set_eddsa_public_key(const char* key) {
  record(std::string("set_eddsa_public_key ") + key);
  return std::getenv("FAKE_WINSPARKLE_REJECT_KEY") ? 0 : 1;
}
#endif
FAKE_EXPORT void win_sparkle_set_app_details(const char16_t* company, const char16_t* name, const char16_t* version) {
  record("set_app_details " + utf8(company) + "|" + utf8(name) + "|" + utf8(version));
}
FAKE_EXPORT void win_sparkle_set_app_build_version(const char16_t* version) {
  record("set_app_build_version " + utf8(version));
}
FAKE_EXPORT void win_sparkle_set_automatic_check_for_updates(int state) {
  record("set_automatic_check_for_updates " + std::to_string(state));
}
FAKE_EXPORT void win_sparkle_set_can_shutdown_callback(int (*callback)()) {
  can_shutdown_callback = callback;
  record("set_can_shutdown_callback");
}
FAKE_EXPORT void win_sparkle_set_shutdown_request_callback(void (*callback)()) {
  shutdown_request_callback = callback;
  record("set_shutdown_request_callback");
}
FAKE_EXPORT void win_sparkle_check_update_with_ui() { record("check_update_with_ui"); }

// Not an export of the real library: lets a test play the library deciding to install an
// update, which asks whether it may close the application and then asks it to.
FAKE_EXPORT void fake_winsparkle_request_shutdown() {
  if (can_shutdown_callback) record("can_shutdown " + std::to_string(can_shutdown_callback()));
  if (shutdown_request_callback) shutdown_request_callback();
}
