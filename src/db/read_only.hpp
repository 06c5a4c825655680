#pragma once
// The connection the page's `query` command reads through: opened once after
// open_archive and kept for the life of the process.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "db/sqlite.hpp"

namespace zarvelon::db {

// How long one statement may run before it is stopped (see query_too_long_text).
inline constexpr std::chrono::milliseconds default_query_budget{10'000};

// How much of the archive file the connection reads through a memory map. FTS5 reads
// each matching term's whole list of hits; without the map every page of those lists is
// one read() call, which doubles the time of the page's longer searches. SQLite caps the
// map at its build's limit.
inline constexpr std::int64_t read_only_map_bytes = std::int64_t{1} << 40;

// Opens "archive.sqlite" in `data_dir` read-only, without a mutex of its own and with the
// busy timeout of every connection. The connection only reads: an authorizer refuses
// ATTACH, transactions, schema changes and TEMP objects, setting pragmas and the FTS3
// tokenizer function; writes reach SQLite, which refuses them as writes to a read-only
// database; a statement that runs longer than `budget` is stopped. What the budget cannot
// see, preparing and single long steps, is bounded by limits: statements over 128 KB,
// LIKE and GLOB patterns over 1000 bytes and values over 256 MB are refused.
// The file is read through a memory map; a page of it that is gone (the file was cut short,
// its disk failed) fails the read with SQLite's error text instead of ending the process
// (see guard_mapped_reads).
std::expected<Connection, std::string> open_read_only(const std::filesystem::path& data_dir,
                                                      std::chrono::milliseconds budget = default_query_budget);

}  // namespace zarvelon::db
