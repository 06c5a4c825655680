#pragma once
// Timing helpers shared by the benchmarks.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace zarvelon::bench {

template <class F>
double milliseconds_of(F&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

struct Spread {
  double median = 0;
  double p95 = 0;
};

// Median and 95th percentile (nearest rank) of the samples.
inline Spread spread_of(std::vector<double> samples) {
  if (samples.empty()) return {};
  std::sort(samples.begin(), samples.end());
  const std::size_t n = samples.size();
  const double median = n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
  const std::size_t rank = (95 * n + 99) / 100;  // ceil(0.95 n), counted from 1
  return {median, samples[std::max<std::size_t>(rank, 1) - 1]};
}

}  // namespace zarvelon::bench
