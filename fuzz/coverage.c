// Coverage for libFuzzer from code that g++ built with -fsanitize-coverage=trace-pc: each
// call site's address is folded into a table of 8-bit counters that libFuzzer reads as its
// inline counters. g++ has no inline-counter instrumentation of its own, and the libFuzzer
// of this toolchain no longer takes the plain trace-pc callback, so the driver's copy of it
// is weakened at build time and this one is used.
#include <stddef.h>
#include <stdint.h>

enum { slots = 1 << 16 };
static uint8_t counters[slots];
static uintptr_t pcs[slots * 2];

void __sanitizer_cov_8bit_counters_init(uint8_t* start, uint8_t* stop);
void __sanitizer_cov_pcs_init(const uintptr_t* start, const uintptr_t* stop);

__attribute__((constructor)) static void register_counters(void) {
  for (size_t i = 0; i < slots; ++i) pcs[2 * i] = i + 1;
  __sanitizer_cov_8bit_counters_init(counters, counters + slots);
  __sanitizer_cov_pcs_init(pcs, pcs + slots * 2);
}

void __sanitizer_cov_trace_pc(void) {
  const uintptr_t pc = (uintptr_t)__builtin_return_address(0);
  counters[(pc ^ (pc >> 16)) & (slots - 1)]++;
}

// g++ also reports floating-point comparisons, which libFuzzer does not take.
void __sanitizer_cov_trace_cmpf(float a, float b) {
  (void)a;
  (void)b;
}
void __sanitizer_cov_trace_cmpd(double a, double b) {
  (void)a;
  (void)b;
}
