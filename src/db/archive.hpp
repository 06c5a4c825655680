#pragma once
// The archive database: where it lives, how each connection is set up, the schema and
// its migration to the current version.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "db/sqlite.hpp"

namespace zarvelon::db {

inline constexpr std::string_view archive_file_name = "archive.sqlite";
inline constexpr std::int64_t schema_version = 4;
inline constexpr int busy_timeout_ms = 5000;

// The database file of a data folder, as an absolute path: connections are opened with URI
// names enabled, and a relative folder named like "file:x" must not be read as a URI.
std::string archive_path(const std::filesystem::path& data_dir);

// A connection to the archive file of `data_dir`, opened with `flags`, with what every
// connection to the archive has: extended result codes and the busy wait. Both openers
// start here.
std::expected<Connection, std::string> connect_to_archive(const std::filesystem::path& data_dir, int flags);

// Creates the folder when missing, opens "archive.sqlite" in it read-write and brings a
// file below the current schema version up to it. The caller owns the connection.
std::expected<Connection, std::string> open_archive(const std::filesystem::path& data_dir);

}  // namespace zarvelon::db
