#pragma once
// The connection the page's `query` command reads through: opened once after
// open_archive and kept for the life of the process.

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include "db/sqlite.hpp"

namespace zarvelon::db {

// How long one statement may run before it is stopped (see query_too_long_text).
inline constexpr std::chrono::milliseconds default_query_budget{10'000};

// Opens "archive.sqlite" in `data_dir` read-only, without a mutex of its own and with the
// busy timeout of every connection. The connection only reads: an authorizer refuses
// ATTACH, transactions, schema changes and TEMP objects, setting pragmas and the FTS3
// tokenizer function; writes reach SQLite, which refuses them as writes to a read-only
// database; a statement that runs longer than `budget` is stopped. What the budget cannot
// see, preparing and single long steps, is bounded by limits: statements over 128 KB,
// LIKE and GLOB patterns over 1000 bytes and values over 256 MB are refused.
// The file is read with read(), never through a memory map: under a map, a file that
// shrinks (another program cuts it, a removable disk goes) ends the process with SIGBUS at
// the next read; without one that read fails with SQLite's error text.
std::expected<Connection, std::string> open_read_only(const std::filesystem::path& data_dir,
                                                      std::chrono::milliseconds budget = default_query_budget);

}  // namespace zarvelon::db
