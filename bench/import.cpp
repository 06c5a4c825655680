// Pack import against a bare load of the same rows.
//
//   bench_import [articles]        (default 20000)
//
// Writes a signed pack of the synthetic archive (bench/support), then measures, each in a
// process of its own so that its peak memory is its own: the import into a fresh archive
// (reading the file included) and, as the baseline, plain prepared INSERTs of the same rows
// into the same schema in one transaction, the full-text rows from values in hand, the JSON
// read before the clock starts; then both again on the archives they filled (every row
// updated). Each measurement ends when its connection has closed. Each figure is the best of
// three runs; the exit code is 1 when a bar is missed. Then, once each, the peak memory of a
// pack of 100,000 small articles and of the pack with a gzip trailer that lies about its size.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bare_load.hpp"
#include "db/archive.hpp"
#include "give_up.hpp"
#include "pack/pack_file.hpp"
#include "pack/records_json.hpp"
#include "support/pack_writer.hpp"
#include "synthetic.hpp"

namespace zarvelon::bench {
namespace {

constexpr int runs = 3;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- in the child: one measurement, its seconds printed on stdout ----

// Each measurement ends when the connection is closed, so that both pay for the checkpoint
// that copies the write-ahead log into the database.
double run_import(const std::filesystem::path& file, const std::filesystem::path& dir) {
  std::optional<db::Connection> conn = check(db::open_archive(dir));
  const auto start = std::chrono::steady_clock::now();
  check(pack::import_pack_file(*conn, check(pack::read_pack_file(file))));
  conn.reset();
  return seconds_since(start);
}

// The import as it was before it streamed: the text inflated and read whole first.
double run_import_whole(const std::filesystem::path& file, const std::filesystem::path& dir) {
  std::optional<db::Connection> conn = check(db::open_archive(dir));
  const auto start = std::chrono::steady_clock::now();
  check(pack::import_pack_file_whole(*conn, check(pack::read_pack_file(file))));
  conn.reset();
  return seconds_since(start);
}

// An import whose failure is expected, for its memory: the seconds either way.
double run_import_any(const std::filesystem::path& file, const std::filesystem::path& dir) {
  std::optional<db::Connection> conn = check(db::open_archive(dir));
  const auto start = std::chrono::steady_clock::now();
  (void)pack::import_pack_file(*conn, check(pack::read_pack_file(file)));
  conn.reset();
  return seconds_since(start);
}

// The same rows a pack import leaves, written with one prepared INSERT each; `again` writes
// them over rows that are there already, as a re-import does.
double run_bare_load(const std::filesystem::path& json_file, const std::filesystem::path& dir, bool again) {
  std::optional<db::Connection> connection = check(db::open_archive(dir));
  const pack::Pack pack = check(pack::read_pack(read_whole(json_file)));

  const auto start = std::chrono::steady_clock::now();
  check(bench::bare_load(*connection, pack, again ? bench::Load::reload : bench::Load::fresh));
  connection.reset();
  return seconds_since(start);
}

// The peak resident memory of this program since it started. The children's rusage would
// also count the parent's pages that the fork carried in before exec.
double own_peak_mb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  }
  fail("no VmHWM in /proc/self/status");
}

// ---- in the parent ----

// The pack with the length in its gzip trailer raised by 1 GiB, signed again: it fails at the
// end, and must not cost memory for the length it claims.
std::string with_lying_trailer(const std::string& json) {
  std::string gz = testing::gzip(json);
  gz[gz.size() - 1] = static_cast<char>(static_cast<unsigned char>(gz[gz.size() - 1]) ^ 0x40);
  return std::string(testing::pack_file_magic) + testing::ed25519_sign(testing::dev_pack_seed(), gz) + gz;
}

struct Measure {
  double seconds = 0;
  double peak_mb = 0;
};

Measure in_child(const char* self, const std::vector<std::string>& args) {
  int out[2];
  if (pipe(out) != 0) fail("pipe failed");
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    std::vector<char*> argv{const_cast<char*>(self)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(self, argv.data());
    _exit(127);
  }
  close(out[1]);
  std::string reply;
  char buffer[256];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("measurement failed: " + args[1]);
  std::istringstream figures(reply);
  Measure measure;
  figures >> measure.seconds >> measure.peak_mb;
  return measure;
}

void keep_best(Measure& best, const Measure& m, int run) {
  if (run == 0 || m.seconds < best.seconds) best.seconds = m.seconds;
  best.peak_mb = std::max(best.peak_mb, m.peak_mb);
}

void report(const char* name, const Measure& m, std::size_t articles, double json_mb) {
  std::printf("  %-28s %8.3f s %10.0f articles/s %8.1f MB/s %9.1f MB peak\n", name, m.seconds,
              static_cast<double>(articles) / m.seconds, json_mb / m.seconds, m.peak_mb);
}

int parent(const char* self, std::size_t articles) {
  char pattern[] = "/tmp/zarvelon-bench-import-XXXXXX";
  if (!mkdtemp(pattern)) fail("mkdtemp failed");
  const std::filesystem::path dir = pattern;
  SyntheticOptions options;
  options.articles = articles;
  std::ostringstream pack_json;
  write_pack_json(pack_json, SyntheticArchive(options));
  const std::string json = std::move(pack_json).str();
  const std::string file = testing::make_pack_file(json);
  testing::write_file(dir / "pack.json", json);
  testing::write_file(dir / "pack.zarvelon", file);
  const double json_mb = static_cast<double>(json.size()) / 1e6;
  const double file_mb = static_cast<double>(file.size()) / 1e6;

  Measure load, import, reload, reimport;
  for (int run = 0; run < runs; ++run) {
    const std::string tag = std::to_string(run);
    keep_best(load, in_child(self, {"--child", "load", (dir / "pack.json").string(), (dir / ("b" + tag)).string()}),
              run);
    keep_best(import,
              in_child(self, {"--child", "import", (dir / "pack.zarvelon").string(), (dir / ("i" + tag)).string()}),
              run);
    keep_best(reload, in_child(self, {"--child", "reload", (dir / "pack.json").string(), (dir / ("b" + tag)).string()}),
              run);
    keep_best(reimport,
              in_child(self, {"--child", "import", (dir / "pack.zarvelon").string(), (dir / ("i" + tag)).string()}),
              run);
    // A run's archives run to gigabytes at full size.
    std::filesystem::remove_all(dir / ("b" + tag));
    std::filesystem::remove_all(dir / ("i" + tag));
  }
  // Once each: the whole read, a pack of 100,000 small articles, and the pack with a trailer
  // that lies.
  const Measure whole =
      in_child(self, {"--child", "import-whole", (dir / "pack.zarvelon").string(), (dir / "whole").string()});
  std::filesystem::remove_all(dir / "whole");
  const std::string small_json = testing::small_articles_pack_text(100'000);
  testing::write_file(dir / "small.zarvelon", testing::make_pack_file(small_json));
  const Measure small =
      in_child(self, {"--child", "import", (dir / "small.zarvelon").string(), (dir / "small").string()});
  testing::write_file(dir / "liar.zarvelon", with_lying_trailer(json));
  const Measure liar =
      in_child(self, {"--child", "import-any", (dir / "liar.zarvelon").string(), (dir / "liar").string()});
  std::filesystem::remove_all(dir);

  std::printf("pack import, %zu articles: JSON %.1f MB, file %.1f MB (best of %d runs)\n", articles, json_mb, file_mb,
              runs);
  std::printf(" fresh archive\n");
  report("baseline: bare INSERTs", load, articles, json_mb);
  report("import_pack_file", import, articles, json_mb);
  std::printf(" every row there already\n");
  report("baseline: bare re-INSERTs", reload, articles, json_mb);
  report("import_pack_file again", reimport, articles, json_mb);
  const double fresh = import.seconds / load.seconds, again = reimport.seconds / reload.seconds;
  const double peak_mb = std::max(import.peak_mb, reimport.peak_mb);
  const double memory_bar_mb = file_mb + 300;
  std::printf("import / baseline: %.2fx fresh, %.2fx again (bar 1.5x)\n", fresh, again);
  std::printf(
      "import peak memory: %.1f MB fresh, %.1f MB again; pack file %.1f MB, JSON %.1f MB (bar: file + 300 MB = %.1f "
      "MB)\n",
      import.peak_mb, reimport.peak_mb, file_mb, json_mb, memory_bar_mb);
  std::printf("whole read first (the import before it streamed), once: %.3f s, %.1f MB peak\n", whole.seconds,
              whole.peak_mb);
  std::printf("100,000 small articles (JSON %.1f MB): %.3f s, %.1f MB peak\n",
              static_cast<double>(small_json.size()) / 1e6, small.seconds, small.peak_mb);
  std::printf("gzip trailer claiming 1 GiB more (fails at the end): %.3f s, %.1f MB peak (honest: %.1f MB)\n",
              liar.seconds, liar.peak_mb, import.peak_mb);
  return fresh <= 1.5 && again <= 1.5 && peak_mb <= memory_bar_mb && small.peak_mb <= memory_bar_mb &&
                 liar.peak_mb <= import.peak_mb + 50
             ? 0
             : 1;
}

}  // namespace
}  // namespace zarvelon::bench

int main(int argc, char** argv) {
  using namespace zarvelon::bench;
  if (argc == 5 && std::string(argv[1]) == "--child") {
    const std::string mode = argv[2];
    const double seconds = mode == "import"         ? run_import(argv[3], argv[4])
                           : mode == "import-any"   ? run_import_any(argv[3], argv[4])
                           : mode == "import-whole" ? run_import_whole(argv[3], argv[4])
                                                    : run_bare_load(argv[3], argv[4], mode == "reload");
    std::printf("%.6f %.1f\n", seconds, own_peak_mb());
    return 0;
  }
  if (argc > 2 || (argc == 2 && std::string_view(argv[1]).find_first_not_of("0123456789") != std::string_view::npos)) {
    std::fprintf(stderr, "usage: bench_import [articles]\n");
    return 2;
  }
  const std::size_t articles = argc > 1 ? std::stoul(argv[1]) : 20000;
  return parent("/proc/self/exe", articles);
}
