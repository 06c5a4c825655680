#pragma once
// The process's exit codes, for every way the program ends: the command-line modes, a window
// start that failed, and work that ended abnormally.

namespace zarvelon::base {

enum class ExitCode { success = 0, failure = 1, usage = 2, unexpected = 101 };

constexpr int exit_status(ExitCode code) { return static_cast<int>(code); }

}  // namespace zarvelon::base
