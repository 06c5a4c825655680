#pragma once
// A small logging facade: the optional features that fail soft (the updater library, the pack
// that ships with the program) report here and the application runs on. Without a sink,
// which the program never installs, a report goes nowhere.

#include <functional>
#include <string_view>

namespace zarvelon::config::log {

enum class Level { warning };

inline constexpr std::string_view lib_target = "zarvelon_lib";
inline constexpr std::string_view winsparkle_target = "zarvelon_lib::winsparkle";

using Sink = std::function<void(Level level, std::string_view target, std::string_view message)>;

// Replaces the sink; an empty one silences every report. Returns the previous sink.
Sink set_sink(Sink sink);

// Callable from any thread.
void warn(std::string_view target, std::string_view message);

}  // namespace zarvelon::config::log
