// Reads a synthetic pack payload with the record reader, from memory and as a stream, against a baseline that
// parses the same text into a document tree. Prints time, throughput and peak memory (each run in a child
// process, as a multiple of the JSON's size).
//
//   bench_records_read [articles]      (default 20000)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "pack/records_json.hpp"
#include "synthetic.hpp"

namespace {

using zarvelon::pack::ByteSource;

}  // namespace

int main(int argc, char** argv) {
  const int articles = argc > 1 ? std::atoi(argv[1]) : 20000;
  if (articles < 0) {
    std::fprintf(stderr, "usage: bench_records_read [articles]\n");
    return 2;
  }
  zarvelon::bench::SyntheticOptions options;
  options.articles = static_cast<std::size_t>(articles);
  std::string json = zarvelon::bench::to_json(zarvelon::bench::SyntheticArchive(options).pack());
  double mib = static_cast<double>(json.size()) / (1024 * 1024);
  std::printf("pack payload: %d articles, %.1f MiB of JSON\n", articles, mib);

  struct Case {
    const char* name;
    std::function<bool()> work;
  };
  Case cases[] = {
      {"baseline: document tree (nlohmann::json::parse)",
       [&] { return !nlohmann::json::parse(json, nullptr, false).is_discarded(); }},
      {"read_pack from the text in memory", [&] { return zarvelon::pack::read_pack(json).has_value(); }},
      {"read_pack from a stream of 64 KiB pieces",
       [&] {
         std::size_t at = 0;
         ByteSource source = [&](std::span<char> buffer) -> std::expected<std::size_t, std::string> {
           std::size_t n = std::min({buffer.size(), std::size_t{64 * 1024}, json.size() - at});
           std::copy_n(json.data() + at, n, buffer.data());
           at += n;
           return n;
         };
         return zarvelon::pack::read_pack(source).has_value();
       }},
  };
  for (const Case& c : cases) {
    // Each in a child, so that its peak resident memory is its own; the child already holds the text.
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return 1;
    std::fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
      close(pipe_fds[0]);
      dup2(pipe_fds[1], STDOUT_FILENO);
      auto start = std::chrono::steady_clock::now();
      bool ok = c.work();
      double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::printf("%.6f %d\n", seconds, ok ? 1 : 0);
      std::fflush(stdout);
      _exit(0);
    }
    close(pipe_fds[1]);
    char line[64] = {};
    ssize_t got = read(pipe_fds[0], line, sizeof line - 1);
    close(pipe_fds[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    double seconds = 0;
    int ok = 0;
    if (got <= 0 || std::sscanf(line, "%lf %d", &seconds, &ok) != 2 || !ok) {
      std::printf("%-48s FAILED\n", c.name);
      return 1;
    }
    double peak_mib = static_cast<double>(usage.ru_maxrss) / 1024;
    std::printf("%-48s %7.3f s  %7.1f MiB/s  peak %7.1f MiB = %.2f x JSON\n", c.name, seconds, mib / seconds, peak_mib,
                peak_mib / mib);
  }
  return 0;
}
