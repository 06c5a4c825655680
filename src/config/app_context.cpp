// The application context: constant configuration, package information, the host commands
// the page may call, and the embedded page files.

#include "config/app_context.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>
#include <string>

#include "build_config.hpp"
#include "config/page_files.hpp"
#include "paths/paths.hpp"

namespace zarvelon::config {
namespace {

constexpr std::string_view product_name = "זרוולון";
constexpr std::string_view version = build::version;
// The one path that csp_hashes answers for, matching the window page "index.html" served as "/" +
// page.
constexpr std::string_view index_path = "/index.html";

// Everything here points into static storage, so the reference that build_context hands out stays
// valid for the whole run; the policy gets its script hash source from csp_hashes at serve time.
constexpr AppConfig app_config{
    .product_name = product_name,
    .executable_name = "zarvelon",
    .version = version,
    .identifier = paths::app_identifier,
    .window =
        WindowConfig{
            .label = "main",
            .page = "index.html",
            .title = product_name,
            .width = 1100,
            .height = 820,
            .min_width = 480,
            .min_height = 480,
        },
    .content_security_policy =
        "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; "
        "img-src 'self' data:; connect-src ipc: ipc://localhost; base-uri 'none'; form-action 'none'",
    .dev_url = "http://localhost:1430/",
    .dist_dir = "../dist",
    .bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                     "icons/icon.ico"},
};

// Name and version reuse the same constants as app_config, so the two records cannot disagree.
constexpr PackageInfo package_info{
    .name = product_name,
    .version = version,
    .major = build::version_major,
    .minor = build::version_minor,
    .patch = build::version_patch,
    .authors = build::maker,
    .description = "זרוולון — the archive offline, on the desktop",
    .package_name = "zarvelon",
};

// Of the window host's own commands the page may call only these: the application version,
// event subscription and the open-file dialog. Save, message, ask and confirm dialogs are not
// granted.
constexpr std::string_view host_commands[] = {
    host_app_version_cmd,
    host_listen_cmd,
    host_unlisten_cmd,
    host_open_dialog_cmd,
};

// Holds no state: both lookups return views into the static page_files tables.
class EmbeddedAssets final : public AssetTable {
 public:
  const Asset* find(std::string_view path) const override {
    const auto files = page_files::files;
    // A binary search by path, which finds an entry only when page_files::files is sorted
    // ascending by path.
    const auto at = std::ranges::lower_bound(files, path, {}, &Asset::path);
    // lower_bound yields the first entry not below `path`, so an exact match is still needed:
    // asking for "/a" in a table holding only "/b" lands on "/b" and is refused.
    return at != files.end() && at->path == path ? &*at : nullptr;
  }
  std::span<const std::string_view> csp_hashes(std::string_view path) const override {
    // A whole-string match, so "/" or "/index.html?x" gets no hashes.
    if (path == index_path) return page_files::index_hashes;
    return {};
  }
};

const EmbeddedAssets embedded_assets;

}  // namespace

std::optional<std::string> load_asset(const AssetTable& table, std::string_view path) {
  const Asset* asset = table.find(path);
  if (!asset) return std::nullopt;
  // Owned with its destroy function, so every return below frees the decoder.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  // A null instance means the decoder could not be allocated; this is answered as not found.
  if (!decoder) return std::nullopt;
  std::string out;
  const std::uint8_t* next_in = asset->brotli.data();
  std::size_t available_in = asset->brotli.size();
  // Each round decodes into this buffer and appends what was written: a 40,000-byte file takes
  // three rounds, of 16384, 16384 and 7232 bytes.
  std::uint8_t chunk[16384];
  for (;;) {
    std::uint8_t* next_out = chunk;
    std::size_t available_out = sizeof chunk;
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - available_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS)
      return available_in == 0 ? std::optional(std::move(out)) : std::nullopt;
    // The buffer filled up; the next round starts it empty again. All input was given at once, so
    // needing more input falls through as a failure.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // an error, or input that ends before the stream does
  }
}

AppContext build_context() {
  return AppContext{
      .config = app_config,
      .package = package_info,
      .assets = embedded_assets,
      .allowed_host_commands = host_commands,
  };
}

}  // namespace zarvelon::config
