// Mutated packs, signed with the development key, go to the streamed import and to the whole
// read, each on an archive of its own in the same state; both must give the same result or
// the same failure text and leave the same archive.
//
// The first byte of an input chooses what the rest is: bit 0 set, the gzip payload as it is;
// clear, a text that is compressed first. Bit 1 makes every article insert fail, so that a
// database fault meets whatever else is wrong with the pack.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/archive.hpp"
#include "db/sqlite.hpp"
#include "pack/pack_file.hpp"
#include "support/pack_writer.hpp"

namespace zarvelon::pack {
namespace {

constexpr std::string_view seed_pack =
    R"({"format":"zarvelon-pack","version":2,"created":"seed","cursor":"2025-01-02","ids":[1,2],)"
    R"("catalog":[[1,"a","t",null,"i",null,null,null,null,["x"],null,1,null,null,null,"2025-01-02",0,0,["a","b"]],)"
    R"([2,"b","t",null,null,null,null,null,null,[],null,1,null,null,null,"2025-01-02",0,0,["b","c"]]],)"
    R"("bodies":[[1,"2025-01-02","<p>1</p>","1",[[null,"s",1]],"1"]],"meta":{"topics":["x"],"abbreviations":[]}})";

constexpr std::string_view failing_insert =
    "CREATE TRIGGER no_articles BEFORE INSERT ON articles BEGIN SELECT RAISE(ABORT, 'boom'); END";

std::filesystem::path scratch_root() {
  const std::filesystem::path shm = "/dev/shm";
  const std::filesystem::path base = std::filesystem::exists(shm) ? shm : std::filesystem::temp_directory_path();
  return base / ("zarvelon-fuzz-" + std::to_string(::getpid()));
}

[[noreturn]] void stop(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::abort();
}

void exec(db::Connection& conn, std::string_view sql) {
  if (auto done = conn.execute_batch(sql); !done) stop("setup failed: " + done.error());
}

// A fresh archive holding the seed pack.
db::Connection fresh_archive(const std::filesystem::path& dir, bool failing) {
  std::filesystem::remove_all(dir);
  auto conn = db::open_archive(dir);
  if (!conn) stop("archive: " + conn.error());
  if (auto seeded = import_pack_file_whole(*conn, testing::make_pack_file(seed_pack)); !seeded)
    stop("seed: " + seeded.error());
  if (failing) exec(*conn, failing_insert);
  return std::move(*conn);
}

std::vector<std::string> dump(db::Connection& conn) {
  std::vector<std::string> rows;
  for (const char* sql :
       {"SELECT * FROM articles ORDER BY id", "SELECT * FROM refs ORDER BY rowid", "SELECT * FROM kv ORDER BY key",
        "SELECT * FROM topics ORDER BY name", "SELECT * FROM abbreviations ORDER BY rowid",
        "SELECT rowid, * FROM articles_fts ORDER BY rowid"}) {
    auto stmt = db::Statement::prepare(conn, sql);
    if (!stmt) stop(stmt.error());
    while (true) {
      auto more = stmt->step();
      if (!more) stop(more.error());
      if (!*more) break;
      std::string row;
      for (int i = 0; i < stmt->column_count(); ++i)
        row += "|" + std::to_string(stmt->column_type(i)) + ":" + stmt->column_blob(i);
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

std::string outcome(const std::expected<ImportResult, std::string>& result) {
  return result ? "ok " + to_json(*result) : "failed " + result.error();
}

}  // namespace
}  // namespace zarvelon::pack

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zarvelon;
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const bool raw_payload = data[0] & 1, failing = data[0] & 2;
  const std::string payload = raw_payload ? std::string(rest) : testing::gzip(rest);
  const std::string file =
      std::string(testing::pack_file_magic) + testing::ed25519_sign(testing::dev_pack_seed(), payload) + payload;

  static const std::filesystem::path root = pack::scratch_root();
  db::Connection streamed = pack::fresh_archive(root / "streamed", failing);
  db::Connection whole = pack::fresh_archive(root / "whole", failing);
  const std::string streamed_outcome = pack::outcome(pack::import_pack_file(streamed, file));
  const std::string whole_outcome = pack::outcome(pack::import_pack_file_whole(whole, file));
  if (streamed_outcome != whole_outcome) pack::stop("streamed: " + streamed_outcome + "\nwhole:    " + whole_outcome);
  if (pack::dump(streamed) != pack::dump(whole)) pack::stop("the archives differ after: " + streamed_outcome);
  return 0;
}
