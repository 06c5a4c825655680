#pragma once
// A real file system that is small enough to fill, mounted in a private mount namespace of a child
// process, so that nothing of it outlives the child: a tmpfs, in a user namespace of its own, so that
// it needs no root where the system lets users have namespaces; or ext2, which cannot set space aside
// with fallocate (as NFSv3 and some FUSE file systems cannot), on a loop device, which needs root.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace zarvelon::testing {

enum class SmallDisk { tmpfs, ext2 };

// Runs `body` in a child process with a file system of `bytes` mounted at the folder it is given.
// The body's text is the child's verdict: empty when everything went as it expected, else what went
// wrong (a fault that ends the child is reported as such). The error is why this system does not let
// the test mount that file system, so the test has nothing to run on.
std::expected<std::string, std::string> on_small_disk(
    SmallDisk kind, std::size_t bytes, const std::function<std::string(const std::filesystem::path&)>& body);

// Writes into `folder` until its file system has no room left; false when it could not start.
bool fill_disk(const std::filesystem::path& folder);

}  // namespace zarvelon::testing
