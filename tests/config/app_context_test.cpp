// The application context the build fixes: configuration, package information, the host
// commands the page may call, and the embedded page files.

#include "config/app_context.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "config/page_files.hpp"

namespace zarvelon::config {
namespace {

// Builds a CSP hash source: SHA-256 of the bytes, base64-encoded by EVP_EncodeBlock and wrapped in
// quotes; 32 digest bytes encode to 44 characters, so the result is 8 + 44 + 1 = 53, the size
// checked below.
std::string sha256_source(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char encoded[64] = {};
  const int length = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length)) + "'";
}

// Pins the window, policy, paths and bundle icons the build sets; changing any of them means
// changing this test.
TEST(AppContext, ConfigurationOfTheOneWindow) {
  const AppContext context = build_context();
  const AppConfig& config = context.config;
  EXPECT_EQ(config.product_name, "זרוולון");
  EXPECT_EQ(config.executable_name, "zarvelon");
  EXPECT_EQ(config.version, "0.1.2");
  EXPECT_EQ(config.identifier, "com.quendral.zarvelon");
  EXPECT_EQ(config.window.label, "main");
  EXPECT_EQ(config.window.page, "index.html");
  EXPECT_EQ(config.window.title, config.product_name);
  EXPECT_EQ(config.window.width, 1100);
  EXPECT_EQ(config.window.height, 820);
  EXPECT_EQ(config.window.min_width, 480);
  EXPECT_EQ(config.window.min_height, 480);
  // connect-src lets the page connect only over the ipc scheme.
  EXPECT_EQ(config.content_security_policy,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self' data:; "
            "connect-src ipc: ipc://localhost; base-uri 'none'; form-action 'none'");
  EXPECT_EQ(config.dist_dir, "../dist");
  EXPECT_EQ(config.dev_url, "http://localhost:1430/");
  const std::array<std::string_view, 5> icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                 "icons/icon.icns", "icons/icon.ico"};
  EXPECT_EQ(config.bundle_icons, icons);
}

TEST(AppContext, PackageInformation) {
  const PackageInfo& package = build_context().package;
  EXPECT_EQ(package.name, "זרוולון");
  EXPECT_EQ(package.version, "0.1.2");
  // The numeric parts must spell the version string, here 0 . 1 . 2 giving 0.1.2.
  EXPECT_EQ(std::to_string(package.major) + "." + std::to_string(package.minor) + "." + std::to_string(package.patch),
            package.version);
  EXPECT_FALSE(package.authors.empty());
  EXPECT_EQ(package.description, std::string(package.name) + " — the archive offline, on the desktop");
  EXPECT_EQ(package.package_name, "zarvelon");
}

TEST(AppContext, OfTheHostCommandsOnlyVersionEventsAndTheOpenDialog) {
  const auto allowed = build_context().allowed_host_commands;
  const std::set<std::string_view> granted(allowed.begin(), allowed.end());
  // Comparing sets ignores order and duplicates, but any extra or missing host command fails the
  // test.
  EXPECT_EQ(granted,
            (std::set<std::string_view>{"host:app_version", "host:listen", "host:unlisten", "host:open_dialog"}));
}

// Each face of the two families comes in two subsets, Hebrew and Latin, each as woff2 and woff.
TEST(PageFiles, TheDocumentScriptStylesheetAndTwoSubsetsOfEachFaceUnderContentHashedNames) {
  const AppContext context = build_context();
  // Eight characters from the URL-safe base64 alphabet stand in the built names where the content
  // hash goes.
  const std::string hash = "[A-Za-z0-9_-]{8}";
  const std::vector<std::regex> patterns = {
      std::regex("/index\\.html"),
      std::regex("/assets/index-" + hash + "\\.js"),
      std::regex("/assets/index-" + hash + "\\.css"),
      std::regex("/assets/assistant-(hebrew|latin)-(300|400|600|700)-normal-" + hash + "\\.woff2?"),
      std::regex("/assets/frank-ruhl-libre-(hebrew|latin)-(400|500)-normal-" + hash + "\\.woff2?"),
  };
  std::set<std::string> fonts;
  // 27 is the document, one script, one stylesheet and 24 fonts: 4 + 2 = 6 faces across the two
  // families, times two subsets, times woff2 and woff.
  ASSERT_EQ(page_files::files.size(), 27u);
  for (const Asset& asset : page_files::files) {
    SCOPED_TRACE(std::string(asset.path));
    const std::string path(asset.path);
    EXPECT_TRUE(std::ranges::any_of(patterns, [&](const std::regex& p) { return std::regex_match(path, p); }));
    if (path.ends_with(".woff") || path.ends_with(".woff2"))
      fonts.insert(std::regex_replace(path, std::regex("-" + hash + "\\."), "."));
    // find must return the table's own entry, not an equal copy.
    EXPECT_EQ(context.assets.find(asset.path), &asset);
    const auto bytes = load_asset(context.assets, asset.path);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_FALSE(bytes->empty());
  }
  EXPECT_EQ(fonts.size(), 24u);
}

TEST(PageFiles, TypesByKind) {
  for (const Asset& asset : page_files::files) {
    SCOPED_TRACE(std::string(asset.path));
    const std::string_view path = asset.path;
    // The type follows the extension; anything else falls to font/woff, which only .woff files
    // reach, given that the test above matches every path to a pattern.
    const std::string_view expected = path.ends_with(".html")    ? "text/html; charset=utf-8"
                                      : path.ends_with(".js")    ? "text/javascript; charset=utf-8"
                                      : path.ends_with(".css")   ? "text/css; charset=utf-8"
                                      : path.ends_with(".woff2") ? "font/woff2"
                                                                 : "font/woff";
    EXPECT_EQ(asset.mime_type, expected);
  }
}

TEST(PageFiles, OnlyTheDocumentHasAHashSourceAndItIsTheScriptModules) {
  const AppContext context = build_context();
  const auto hashes = context.assets.csp_hashes("/index.html");
  // The document gets exactly one hash.
  ASSERT_EQ(hashes.size(), 1u);
  EXPECT_EQ(hashes[0].size(), 53u);
  const auto script = std::ranges::find_if(page_files::files, [](const Asset& a) { return a.path.ends_with(".js"); });
  ASSERT_NE(script, page_files::files.end());
  const auto bytes = load_asset(context.assets, script->path);
  ASSERT_TRUE(bytes);
  // That hash equals the SHA-256 source of the decompressed script, tying the policy to the script
  // bytes actually shipped.
  EXPECT_EQ(hashes[0], sha256_source(*bytes));
  for (const Asset& asset : page_files::files)
    if (asset.path != "/index.html") {
      EXPECT_TRUE(context.assets.csp_hashes(asset.path).empty()) << asset.path;
    }
  // A path that is not in the table yields no hashes rather than an error.
  EXPECT_TRUE(context.assets.csp_hashes("/missing.html").empty());
}

TEST(PageFiles, TheDocumentNamesTheScriptAndStylesheetItShipsWith) {
  const AppContext context = build_context();
  const auto html = load_asset(context.assets, "/index.html");
  ASSERT_TRUE(html);
  for (const Asset& asset : page_files::files) {
    if (asset.path.ends_with(".js") || asset.path.ends_with(".css")) {
      // Each hashed script and stylesheet name must appear in the document, so a rebuild that
      // changes a hash must rebuild the document with it.
      EXPECT_NE(html->find(std::string(asset.path)), std::string::npos) << asset.path;
    }
  }
  // The page is Hebrew and laid out right to left, with an empty main element as the view root.
  EXPECT_NE(html->find("<html lang=\"he\" dir=\"rtl\">"), std::string::npos);
  EXPECT_NE(html->find("<main id=\"view\"></main>"), std::string::npos);
}

// A font file the stylesheet names but the table lacks would be drawn in a fallback font.
TEST(PageFiles, TheStylesheetNamesEveryFontFileOfTheTableAndNoOther) {
  const AppContext context = build_context();
  const auto stylesheet =
      std::ranges::find_if(page_files::files, [](const Asset& a) { return a.path.ends_with(".css"); });
  ASSERT_NE(stylesheet, page_files::files.end());
  const auto css = load_asset(context.assets, stylesheet->path);
  ASSERT_TRUE(css);
  std::set<std::string> named;
  // Captures the /assets/ path inside url(...), with or without double quotes around it.
  const std::regex url(R"re(url\("?(/assets/[^")]+)"?\))re");
  for (auto it = std::sregex_iterator(css->begin(), css->end(), url); it != std::sregex_iterator(); ++it)
    named.insert((*it)[1].str());
  std::set<std::string> fonts;
  for (const Asset& asset : page_files::files)
    if (asset.path.ends_with(".woff") || asset.path.ends_with(".woff2")) fonts.insert(std::string(asset.path));
  // Set equality catches both directions: a name the table lacks and a shipped font the stylesheet
  // never uses.
  EXPECT_EQ(named, fonts);
}

TEST(PageFiles, APathThatIsNotAKeyIsNotFound) {
  const AppContext context = build_context();
  for (const char* path :
       {"", "/", "index.html", "/index.htm", "/index.html/", "/INDEX.HTML", "/assets/", "/assets/index.js",
        "/assets/missing-ABCDEFGH.js", "/icons/32x32.png", "/../dist/index.html"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(context.assets.find(path), nullptr);
    EXPECT_FALSE(load_asset(context.assets, path).has_value());
  }
}

// A table whose stored bytes are given by the test.
class OneFileTable final : public AssetTable {
 public:
  // Stores the given bytes as the compressed data of /a.txt, so the test controls exactly what
  // load_asset must decompress.
  explicit OneFileTable(std::span<const std::uint8_t> bytes) : asset_{"/a.txt", "text/plain", bytes} {}
  const Asset* find(std::string_view path) const override { return path == asset_.path ? &asset_ : nullptr; }
  // No hashes for any path, since only loading is under test.
  std::span<const std::string_view> csp_hashes(std::string_view) const override { return {}; }

 private:
  Asset asset_;
};

TEST(PageFiles, StoredBytesThatDoNotDecompressAreNotFound) {
  // The first embedded file, cut short or followed by junk, and bytes that are no stream at all.
  const auto stored = page_files::files.front().brotli;
  std::vector<std::uint8_t> with_junk(stored.begin(), stored.end());
  with_junk.push_back(0x42);
  const std::vector<std::uint8_t> garbage = {0xff, 0xff, 0xff, 0xff, 0x00, 0x13};
  // Half the stream, the whole stream plus one byte, six bytes that form no stream, and no bytes
  // at all: load_asset must reject each.
  const std::vector<std::vector<std::uint8_t>> broken = {
      std::vector<std::uint8_t>(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(stored.size() / 2)),
      with_junk,
      garbage,
      {}};
  for (const auto& bytes : broken) {
    SCOPED_TRACE(bytes.size());
    const OneFileTable table(bytes);
    EXPECT_FALSE(load_asset(table, "/a.txt").has_value());
  }
  const OneFileTable whole(stored);
  // The untouched stream loads through the same table, so each failure above comes from the bytes,
  // not from OneFileTable.
  EXPECT_TRUE(load_asset(whole, "/a.txt").has_value());
}

}  // namespace
}  // namespace zarvelon::config
