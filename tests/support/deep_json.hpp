#pragma once
// JSON texts nested as deep as a hostile site likes, and a thread whose stack is far too
// small for any recursion once per level of them.

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <string>
#include <system_error>

namespace zarvelon::testing {

// `depth` arrays, one inside the other: [[[…]]].
inline std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// `depth` objects, one inside the other: {"k":{"k":…{}…}}.
inline std::string nested_objects(std::size_t depth) {
  std::string text;
  text.reserve(depth * 6);
  for (std::size_t i = 1; i < depth; ++i) text += R"({"k":)";
  text += "{}";
  text.append(depth - 1, '}');
  return text;
}

// Enough for a value within the readers' depth limit to be copied, compared and written;
// a value a hundred thousand deep would need megabytes for the same recursion.
inline constexpr std::size_t small_stack_bytes = 256 * 1024;

// Runs `work` to its end on a thread of its own with a stack of `stack_bytes`.
inline void run_on_small_stack(std::function<void()> work, std::size_t stack_bytes = small_stack_bytes) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread;
  const auto start = [](void* job) -> void* {
    (*static_cast<std::function<void()>*>(job))();
    return nullptr;
  };
  const int started = pthread_create(&thread, &attributes, start, &work);
  pthread_attr_destroy(&attributes);
  if (started != 0) throw std::system_error(started, std::generic_category(), "pthread_create");
  pthread_join(thread, nullptr);
}

}  // namespace zarvelon::testing
