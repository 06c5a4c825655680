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

namespace {

using zarvelon::pack::ByteSource;

std::string hebrew_words(std::size_t bytes, unsigned seed) {
  static const char* words[] = {"שבת", "תלמוד", "גמרא", "רש\\\"י", "תוספות", "משנה", "הלכה", "סוגיא", "קושיא", "תירוץ"};
  std::string out;
  while (out.size() < bytes) {
    seed = seed * 1103515245 + 12345;
    out += words[(seed >> 16) % 10];
    out += (seed & 0x300) == 0 ? "\\n" : " ";
  }
  return out;
}

std::string synthetic_pack(int articles) {
  std::string json = R"({"format":"zarvelon-pack","version":2,"created":"2025-01-01T00:00:00Z","cursor":"c","ids":[)";
  for (int i = 1; i <= articles; ++i) json += (i > 1 ? "," : "") + std::to_string(i);
  json += "],\n\"catalog\":[";
  for (int i = 1; i <= articles; ++i) {
    std::string id = std::to_string(i);
    json += (i > 1 ? ",\n" : "") + (R"({"id":)" + id) + R"(,"title":"כותרת המאמר )" + id +
            R"(","type":"zarvela","author":"ר' משה","institution":null,"main_source":"שבת ב.","main_ref":"Shabbat 2a",)"
            R"("masechta":"shabbat","daf_sort":4,"topics":["שבת","חגים"],"summary":")" +
            hebrew_words(200, i) +
            R"(","version":1,"responds_to":null,"date_hebrew":"ה' אדר","published_at":"2024-03-01",)"
            R"("updated_at":"2024-03-02","views":7,"size":9000,"index":{"title":"כותרת","body":")" +
            hebrew_words(300, i + 1) + "\"}}";
  }
  json += "],\n\"bodies\":[";
  for (int i = 1; i <= articles; ++i) {
    std::string text = hebrew_words(3000, i + 2);
    json += (i > 1 ? ",\n" : "") + (R"({"id":)" + std::to_string(i)) +
            R"(,"updated_at":"2024-03-02","body_html":"<div class=\"article\"><p>)" + hebrew_words(6000, i + 3) +
            R"(</p></div>","body_text":")" + text +
            R"(","refs":[{"ref":"Shabbat 2a","source_text":"שבת ב.","is_main":1},)"
            R"({"ref":null,"source_text":"מקור","is_main":0}],"index_body":")" +
            text + "\"}";
  }
  json +=
      R"(],"meta":{"topics":["שבת","חגים"],"abbreviations":[{"abbr":"רש\"י","expansion":"רבי שלמה יצחקי","kind":"person"}]}})";
  return json;
}

}  // namespace

int main(int argc, char** argv) {
  int articles = argc > 1 ? std::atoi(argv[1]) : 20000;
  std::string json = synthetic_pack(articles);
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
