#pragma once
// The page's connection reads the archive through a memory map, which the full-text search
// needs to be fast. A read through a map whose page is gone (another program cut the file
// short, its disk failed) raises SIGBUS, which would end the process. The guard turns such a
// fault into zeros: the lost pages of the archive's map are replaced with zero-filled ones and
// the read goes on, so SQLite finds them damaged and fails the statement with its error text
// ("database disk image is malformed"), as it does for a file cut short without a map.

namespace zarvelon::db {

// Installs the guard for the rest of the process (once; later calls do nothing). It acts on a
// fault in a read-only shared mapping of a file named "archive.sqlite" only; any other bus
// error, a SIGBUS sent by kill among them, goes to the handler that was there before, is ignored
// when it was, or ends the process, as without the guard; the guard stays for the next fault.
void guard_mapped_reads();

}  // namespace zarvelon::db
