// Turns the page's built files into constant data of the program: every file of the distribution
// folder brotli-compressed under its path, sorted by path for a lookup that allocates nothing,
// the content-security hash source of the script module, and the window icon.
//
// usage: asset_gen <dist folder> <window icon png> <output .cpp>

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct PageFile {
  std::string path;  // "/index.html", "/assets/…"
  std::string mime_type;
  std::vector<std::uint8_t> brotli;
};

std::optional<std::string> read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<std::string_view> mime_type_of(std::string_view name) {
  struct Kind {
    std::string_view suffix;
    std::string_view mime;
  };
  static constexpr Kind kinds[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
  };
  for (const Kind& kind : kinds)
    if (name.ends_with(kind.suffix)) return kind.mime;
  return std::nullopt;
}

std::vector<std::uint8_t> compress(std::string_view bytes) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size, out.data()))
    return {};
  out.resize(size);
  return out;
}

std::string sha256_source(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char encoded[64] = {};
  const int length = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length)) + "'";
}

// A C++ string literal that holds any bytes; octal escapes keep the file short and ASCII.
std::string escaped(std::string_view bytes) {
  std::string out;
  for (const char byte : bytes) {
    const auto c = static_cast<unsigned char>(byte);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char octal[5];
      std::snprintf(octal, sizeof octal, "\\%03o", c);
      out += octal;
    }
  }
  return out;
}

void write_bytes(std::ostream& out, std::string_view name, const std::vector<std::uint8_t>& bytes) {
  out << "alignas(8) constexpr std::uint8_t " << name << "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) out << "\n   ";
    out << ' ' << static_cast<unsigned>(bytes[i]) << ',';
  }
  if (bytes.empty()) out << " 0";
  out << "\n};\n";
}

int fail(const std::string& text) {
  std::fprintf(stderr, "asset_gen: %s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return fail("usage: asset_gen <dist folder> <window icon png> <output .cpp>");
  const fs::path dist = argv[1];
  const fs::path icon = argv[2];
  const fs::path output = argv[3];

  std::vector<PageFile> files;
  std::string script_hash;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(dist, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (!it->is_regular_file()) continue;
    const std::string path = "/" + fs::relative(it->path(), dist).generic_string();
    const auto mime = mime_type_of(path);
    if (!mime) return fail("no MIME type for " + path);
    const auto bytes = read_file(it->path());
    if (!bytes) return fail("cannot read " + it->path().string());
    auto packed = compress(*bytes);
    if (packed.empty()) return fail("cannot compress " + path);
    if (path.starts_with("/assets/index-") && path.ends_with(".js")) {
      if (!script_hash.empty()) return fail("more than one script module in " + dist.string());
      script_hash = sha256_source(*bytes);
    }
    files.push_back({path, std::string(*mime), std::move(packed)});
  }
  if (error) return fail("cannot read " + dist.string() + ": " + error.message());
  if (script_hash.empty()) return fail("no script module in " + dist.string() + " (build the page first)");
  std::ranges::sort(files, {}, &PageFile::path);
  const auto icon_bytes = read_file(icon);
  if (!icon_bytes) return fail("cannot read " + icon.string());

  std::ostringstream out;
  out << "// Generated from the page's built files; do not edit.\n"
         "#include \"config/page_files.hpp\"\n\n"
         "namespace zarvelon::config::page_files {\nnamespace {\n";
  for (std::size_t i = 0; i < files.size(); ++i) write_bytes(out, "file" + std::to_string(i), files[i].brotli);
  write_bytes(out, "icon", std::vector<std::uint8_t>(icon_bytes->begin(), icon_bytes->end()));
  out << "constexpr Asset sorted[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i)
    out << "    {\"" << escaped(files[i].path) << "\", \"" << escaped(files[i].mime_type) << "\", file" << i << "},\n";
  out << "};\n"
         "constexpr std::string_view script_hashes[] = {\""
      << escaped(script_hash)
      << "\"};\n"
         "}  // namespace\n\n"
         "const std::span<const Asset> files = sorted;\n"
         "const std::span<const std::string_view> index_hashes = script_hashes;\n"
         "const std::span<const std::uint8_t> window_icon_png = icon;\n"
         "}  // namespace zarvelon::config::page_files\n";

  // Written only when changed, so an unchanged page rebuilds nothing after it.
  const std::string text = out.str();
  if (read_file(output) == text) return 0;
  std::ofstream file(output, std::ios::binary | std::ios::trunc);
  file << text;
  if (!file.flush()) return fail("cannot write " + output.string());
  return 0;
}
