#pragma once
// A real file system that is small enough to fill: a tmpfs of a given size, mounted in a private
// mount namespace of a child process, so that nothing of it outlives the child. The namespace is
// made inside a user namespace where the system allows that, so no privilege is needed.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zarvelon::testing {

// Runs `body` in a child process with the small file system mounted at the folder it is given.
// The body's text is the child's verdict: empty when everything went as it expected, else what
// went wrong (a fault that ends the child is reported as such). nullopt when this system does not
// let the process mount a file system (no user namespaces, and no privilege to mount without
// one), so the test has nothing to run on.
std::optional<std::string> on_small_disk(std::size_t bytes,
                                         const std::function<std::string(const std::filesystem::path&)>& body);

// Writes into `folder` until its file system has no room left; false when it could not start.
bool fill_disk(const std::filesystem::path& folder);

}  // namespace zarvelon::testing
