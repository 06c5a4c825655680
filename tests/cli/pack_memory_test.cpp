// What --import costs in memory when a signed pack's gzip trailer lies about the size of
// the text: no more than an honest pack of the same text.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "db/archive.hpp"
#include "support/pack_writer.hpp"
#include "support/sql.hpp"
#include "support/temp_dir.hpp"

namespace zarvelon::testing {
namespace {

namespace fs = std::filesystem;

// The child may not map more than this: a reader that believes the trailer fails here
// instead of taking gigabytes from the machine.
constexpr rlim_t address_space_cap = rlim_t{3} << 30;

struct Measured {
  int exit_code = -1;
  std::string err;
  long peak_rss_kib = 0;
};

// Runs `zarvelon --import pack dir` under the address-space cap and measures its peak
// resident size.
Measured import_measured(const fs::path& pack, const fs::path& dir, const fs::path& capture) {
  const std::string err_path = (capture / "err").string();
  std::vector<std::string> args{ZARVELON_BINARY, "--import", pack.string(), dir.string()};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return {};
  if (pid == 0) {
    const rlimit cap{address_space_cap, address_space_cap};
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = ::open("/dev/null", O_WRONLY);
    if (err < 0 || null < 0 || ::dup2(null, 1) < 0 || ::dup2(err, 2) < 0 || ::setrlimit(RLIMIT_AS, &cap) != 0) {
      ::_exit(127);
    }
    ::execv(ZARVELON_BINARY, argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return {};
  }
  Measured measured;
  measured.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::ifstream in(err_path);
  measured.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  measured.peak_rss_kib = usage.ru_maxrss;
  return measured;
}

// A signed pack whose gzip member ends with `isize` in place of the text's true length.
std::string pack_with_trailer(const std::string& json, std::uint32_t isize) {
  std::string payload = gzip(json);
  for (int i = 0; i < 4; ++i) {
    payload[payload.size() - 4 + static_cast<std::size_t>(i)] = static_cast<char>((isize >> (8 * i)) & 0xFF);
  }
  return std::string(pack_file_magic) + ed25519_sign(dev_pack_seed(), payload) + payload;
}

// About 8 MB of text that compresses poorly, as in a real pack of that size: enough
// compressed bytes that the text could, as far as deflate goes, be 4 GiB long.
std::string large_pack_json() {
  static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::uint64_t state = 88172645463325252u;
  nlohmann::json pack = pack_json();
  for (std::int64_t id = 1; id <= 2000; ++id) {
    std::string text(4000, ' ');
    for (char& c : text) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      c = letters[state % 64];
    }
    nlohmann::json body = body_row_json(id);
    body["body_text"] = std::move(text);
    pack["catalog"].push_back(catalog_row_json(id));
    pack["bodies"].push_back(std::move(body));
    pack["ids"].push_back(id);
  }
  return pack.dump();
}

// The pack reader grows its output as the text arrives, so a gzip trailer that lies about the
// text's size costs nothing.
TEST(PackMemory, LyingTrailerCostsNoMoreThanAnHonestOne) {
  TempDir work;
  const std::string json = large_pack_json();
  ASSERT_GT(json.size(), 8'000'000u);
  ASSERT_GT(gzip(json).size(), (std::size_t{4} << 30) / 1032) << "deflate could not expand it to 4 GiB";
  write_file(work / "honest.zarvelon", make_pack_file(json));
  const Measured honest = import_measured(work / "honest.zarvelon", work / "honest", work.path());
  ASSERT_EQ(honest.exit_code, 0) << honest.err;

  for (const std::uint32_t isize : {std::uint32_t{0}, std::uint32_t{0xFFFFFFFF}}) {
    SCOPED_TRACE("trailer size " + std::to_string(isize));
    const fs::path dir = work / ("lying-" + std::to_string(isize));
    write_file(work / "lying.zarvelon", pack_with_trailer(json, isize));
    const Measured lying = import_measured(work / "lying.zarvelon", dir, work.path());
    EXPECT_EQ(lying.exit_code, 1);
    EXPECT_NE(lying.err, "out of memory\n") << "the reader reserved what the trailer claimed";
    EXPECT_LE(lying.peak_rss_kib, honest.peak_rss_kib + 32 * 1024)
        << "honest " << honest.peak_rss_kib << " KiB, lying " << lying.peak_rss_kib << " KiB";
    auto conn = db::open_archive(dir);
    ASSERT_TRUE(conn) << conn.error();
    EXPECT_EQ(scalar(*conn, "SELECT count(*) FROM articles"), "0");
  }
}

}  // namespace
}  // namespace zarvelon::testing
