#pragma once
// Benchmark tooling, never part of the program: SQLite's own VFS with the memory map taken
// out, so that the page's connection can be timed reading every page with read() beside the
// program's mapped reads (unmapped_vfs.cpp).

namespace zarvelon::bench {

// Connections opened from now on read without a memory map (true), or as the program does
// (false: SQLite's own default VFS again). Connections already open stay as they are.
void read_without_map(bool on);

// How many files have been opened through the VFS without a map.
int files_opened_without_map();

}  // namespace zarvelon::bench
