#pragma once
// The per-user folders the program works in: the application data folder that holds the
// archive, and a private temporary folder.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zarvelon::paths {

inline constexpr std::string_view app_identifier = "com.quendral.zarvelon";

// $XDG_DATA_HOME (default ~/.local/share) joined with the application identifier. The
// folder itself is not created here.
std::expected<std::filesystem::path, std::string> data_dir();

// A temporary folder no other user can reach: $XDG_RUNTIME_DIR when it is ours, else
// "zarvelon-<uid>" under $TMPDIR (default /tmp), created with mode 0700. An existing folder
// is accepted only when it is a real folder (not a link), owned by this user and not
// writable by anyone else, since the shared /tmp lets other users plant files and links.
std::expected<std::filesystem::path, std::string> temp_dir();

// The folder that holds the running program, or why it is unknown.
std::expected<std::filesystem::path, std::string> executable_dir();

}  // namespace zarvelon::paths
