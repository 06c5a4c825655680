// Apart from run_with, so that a program using run_with alone needs no build_context.
#include "app/run.hpp"

namespace zarvelon::app {

int run(const HostRunner& run_host) { return run_with(&config::build_context, run_host); }

}  // namespace zarvelon::app
