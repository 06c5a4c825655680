#pragma once
// The application context fixed when the program is built: configuration of the one window,
// the content security policy, package information, the host commands the page may call and
// the table of embedded page files. Constant data; nothing here is read at run time.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zarvelon::config {

// The window host's own commands, as the page's bridge names them.
inline constexpr std::string_view host_app_version_cmd = "host:app_version";
inline constexpr std::string_view host_listen_cmd = "host:listen";
inline constexpr std::string_view host_unlisten_cmd = "host:unlisten";
inline constexpr std::string_view host_open_dialog_cmd = "host:open_dialog";

struct WindowConfig {
  std::string_view label;
  std::string_view page;  // served as "/" + page
  std::string_view title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

struct AppConfig {
  std::string_view product_name;
  std::string_view executable_name;
  std::string_view version;
  std::string_view identifier;
  WindowConfig window;
  std::string_view content_security_policy;  // without the script's hash source
  std::string_view dev_url;
  std::string_view dist_dir;
  std::array<std::string_view, 5> bundle_icons;
};

struct PackageInfo {
  std::string_view name;
  std::string_view version;
  int major = 0;
  int minor = 0;
  int patch = 0;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

// One embedded page file: its path ("/index.html", "/assets/…"), MIME type and brotli bytes.
struct Asset {
  std::string_view path;
  std::string_view mime_type;
  std::span<const std::uint8_t> brotli;
};

// Lookups allocate nothing.
class AssetTable {
 public:
  virtual ~AssetTable() = default;
  virtual const Asset* find(std::string_view path) const = 0;
  // The content-security hash sources ('sha256-…') of a path; empty for all but "/index.html".
  virtual std::span<const std::string_view> csp_hashes(std::string_view path) const = 0;
};

// A page file's bytes, decompressed into a fresh buffer; nullopt when it is not in the table or
// its stored bytes do not decompress (both are answered as not found).
std::optional<std::string> load_asset(const AssetTable& table, std::string_view path);

struct AppContext {
  const AppConfig& config;
  const PackageInfo& package;
  const AssetTable& assets;
  // The host's own commands the page may call; every other host command is refused.
  std::span<const std::string_view> allowed_host_commands;
};

AppContext build_context();

}  // namespace zarvelon::config
