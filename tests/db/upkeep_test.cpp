// The archive's folder follows what the archive holds: a log that a large write left is cut back,
// a file that removals left mostly free is compacted to what a fresh archive of the rest takes,
// and neither costs a reader, a writer that holds its transaction across a post, or any data when
// the process is killed or the disk fills in the middle.

#include "db/upkeep.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "db/archive.hpp"
#include "db/query.hpp"
#include "db/read_only.hpp"
#include "pack/pack_file.hpp"
#include "support/bulky_pack.hpp"
#include "support/pack_writer.hpp"
#include "support/small_disk.hpp"
#include "support/sql.hpp"
#include "support/temp_dir.hpp"

namespace zarvelon::db {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::file_bytes;
using testing::scalar;

constexpr std::size_t body_bytes = 12'000;
constexpr std::int64_t archive_articles = 300;
constexpr std::uintmax_t mib = 1 << 20;

fs::path archive_file(const fs::path& dir) { return dir / archive_file_name; }
fs::path log_file(const fs::path& dir) { return dir / (std::string(archive_file_name) + "-wal"); }

Connection open(const fs::path& dir) {
  auto conn = open_archive(dir);
  if (!conn) throw std::runtime_error(conn.error());
  return std::move(*conn);
}

void import(Connection& conn, const nlohmann::json& pack) {
  auto imported = pack::import_pack_file(conn, testing::make_pack_file(pack.dump()));
  ASSERT_TRUE(imported) << imported.error();
}

std::vector<std::int64_t> first_ids(std::int64_t count) {
  std::vector<std::int64_t> ids;
  for (std::int64_t id = 1; id <= count; ++id) ids.push_back(id);
  return ids;
}

// Everything a reader of the archive sees, in one text: the rows with their bodies, what the
// full-text index finds (a body word, a title, a prefix), whether its rows are keyed by their
// articles, the schema and its version.
std::string contents(Connection& conn) {
  const std::string word = scalar(conn,
                                  "SELECT substr(body_text, 1, instr(body_text, ' ') - 1) FROM articles "
                                  "WHERE id = (SELECT min(id) FROM articles)");
  return scalar(conn, R"sql(
SELECT (SELECT group_concat(id || ':' || length(body_html) || ':' || substr(body_text, 1, 24), ' ')
        FROM (SELECT * FROM articles ORDER BY id))
    || ' | ' || coalesce((SELECT group_concat(rowid) FROM (SELECT rowid FROM articles_fts
                WHERE articles_fts MATCH '")sql" +
                          word + R"sql("' ORDER BY rowid)), '-')
    || ' | ' || (SELECT count(*) FROM articles_fts WHERE articles_fts MATCH 'כותרת')
    || ' | ' || (SELECT count(*) FROM articles_fts WHERE articles_fts MATCH 'כ*')
    || ' | ' || (SELECT count(*) FROM articles_fts WHERE rowid != article_id)
    || ' | ' || (SELECT group_concat(type || ' ' || name || ' ' || coalesce(sql, ''), char(10))
                 FROM (SELECT * FROM sqlite_schema ORDER BY name))
    || ' | ' || (SELECT user_version FROM pragma_user_version)
)sql");
}

// SQLite's own checks of the file and of the full-text index.
void expect_whole(Connection& conn) {
  EXPECT_EQ(scalar(conn, "PRAGMA integrity_check"), "ok");
  EXPECT_TRUE(conn.execute_statement("INSERT INTO articles_fts (articles_fts) VALUES ('integrity-check')"));
}

// The size of a fresh archive that took only these articles of the bulky pack.
std::uintmax_t fresh_archive_bytes(std::int64_t count) {
  testing::TempDir dir;
  {
    Connection conn = open(dir.path());
    import(conn, testing::bulky_pack_json(1, count, body_bytes));
  }
  return file_bytes(archive_file(dir.path()));
}

// Enough kept that stopping or killing the compaction can land anywhere in it.
constexpr std::int64_t kept_in_the_middle = 50;

// An archive of archive_articles bulky articles that a newer pack pruned to the first `kept`.
void make_pruned_archive(const fs::path& dir, std::int64_t kept) {
  Connection conn = open(dir);
  import(conn, testing::bulky_pack_json(1, archive_articles, body_bytes));
  import(conn, testing::prune_pack_json(first_ids(kept)));
}

TEST(Compaction, AFileIsMostlyFreeFromHalfOfItAndAFewMegabytes) {
  struct Case {
    std::int64_t pages;
    std::int64_t free_pages;
    bool mostly_free;
  };
  constexpr std::int64_t page = 4096;
  constexpr std::int64_t min_free_pages = compaction_min_free_bytes / page;
  for (const Case& c :
       {Case{4 * min_free_pages, 2 * min_free_pages, true}, Case{4 * min_free_pages, 2 * min_free_pages - 1, false},
        Case{2 * min_free_pages, min_free_pages, true},
        Case{2 * min_free_pages - 2, min_free_pages - 1, false},  // half, but too little
        Case{100 * min_free_pages, min_free_pages, false},        // enough, but not half
        Case{0, 0, false}}) {
    SCOPED_TRACE(std::to_string(c.pages) + " pages, " + std::to_string(c.free_pages) + " free");
    EXPECT_EQ(mostly_free(FileUse{page, c.pages, c.free_pages}), c.mostly_free);
  }
}

// A prune to a handful of articles leaves a file of what a fresh archive of them takes; a prune
// that leaves most of the file in use leaves the file as it is. Either way every row, every hit of
// the full-text index, the schema and its version stay as they were.
TEST(Compaction, APruneToAFewArticlesLeavesWhatAFreshArchiveOfThemTakes) {
  struct Case {
    std::int64_t kept;
    Step compaction;
  };
  for (const Case& c : {Case{5, Step::done}, Case{250, Step::not_needed}}) {
    SCOPED_TRACE("kept " + std::to_string(c.kept));
    testing::TempDir dir;
    make_pruned_archive(dir.path(), c.kept);
    Connection conn = open(dir.path());
    const std::string before = contents(conn);
    const std::uintmax_t file_before = file_bytes(archive_file(dir.path()));

    auto kept = tidy_archive(conn);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept->compaction, c.compaction);
    EXPECT_EQ(contents(conn), before);
    expect_whole(conn);
    if (c.compaction == Step::done) {
      EXPECT_EQ(kept->log, Step::done);
      EXPECT_EQ(file_bytes(log_file(dir.path())), 0u);
      EXPECT_LE(file_bytes(archive_file(dir.path())), fresh_archive_bytes(c.kept) + mib);
      EXPECT_LT(file_bytes(archive_file(dir.path())), file_before / 4);
    } else {
      EXPECT_EQ(file_bytes(archive_file(dir.path())), file_before);
    }
  }
}

// After a large write the log is cut to nothing and the folder holds little more than the file,
// while another connection (the page's, reading through its map) stays open; a log of a small
// write is left as SQLite keeps it.
TEST(LogCut, ALargeWriteLeavesNoLogBehind) {
  struct Case {
    const char* name;
    bool large;
    Step log;
  };
  for (const Case& c : {Case{"an import", true, Step::done}, Case{"one setting", false, Step::not_needed}}) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    Connection conn = open(dir.path());
    auto reader = open_read_only(dir.path());
    ASSERT_TRUE(reader) << reader.error();
    testing::exec_ok(conn, "INSERT INTO kv (key, value) VALUES ('download', 'all')");
    if (c.large) import(conn, testing::bulky_pack_json(1, archive_articles, body_bytes));
    const std::uintmax_t log_before = file_bytes(log_file(dir.path()));

    auto kept = tidy_archive(conn);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept->log, c.log);
    if (c.large) {
      EXPECT_EQ(file_bytes(log_file(dir.path())), 0u);
      EXPECT_LE(testing::folder_bytes(dir.path()), file_bytes(archive_file(dir.path())) * 11 / 10);
    } else {
      EXPECT_EQ(file_bytes(log_file(dir.path())), log_before);
    }
    auto count = run_query(*reader, "SELECT count(*) AS n FROM articles", {});
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ((*count)[0]["n"], c.large ? archive_articles : 0);
  }
}

// A reader still reading a part of the log keeps it: the cut is put off after a moment, never
// waits for the reader to end, and the reader reads on; once it is done the log is cut.
TEST(LogCut, AReaderInsideTheLogPutsTheCutOff) {
  testing::TempDir dir;
  Connection writer = open(dir.path());
  testing::exec_ok(writer, "PRAGMA wal_autocheckpoint = 0");  // the log stays uncopied, as with a reader at commit
  import(writer, testing::bulky_pack_json(1, archive_articles, body_bytes));
  Connection reader = open(dir.path());
  testing::exec_ok(reader, "BEGIN");
  EXPECT_EQ(scalar(reader, "SELECT count(*) FROM articles"), std::to_string(archive_articles));

  auto cut = cut_log(writer);
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_EQ(*cut, Step::put_off);
  EXPECT_GT(file_bytes(log_file(dir.path())), 0u);
  EXPECT_EQ(scalar(reader, "SELECT sum(length(body_text)) > 0 FROM articles"), "1");
  testing::exec_ok(reader, "COMMIT");

  cut = cut_log(writer);
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_EQ(*cut, Step::done);
  EXPECT_EQ(file_bytes(log_file(dir.path())), 0u);
  EXPECT_EQ(scalar(reader, "SELECT count(*) FROM articles"), std::to_string(archive_articles));
}

// The blocks the file system has given a file, past its end included.
std::uintmax_t allocated_bytes(const fs::path& file) {
  struct stat info {};
  return ::stat(file.c_str(), &info) == 0 ? static_cast<std::uintmax_t>(info.st_blocks) * 512 : 0;
}

// A post holds its write transaction, changes written out and room for the commit set aside,
// across its request. The upkeep meanwhile waits a moment, puts everything off and touches
// neither the log nor the room; the post then commits what it wrote.
TEST(Upkeep, AWriterHoldingItsTransactionIsNeitherWaitedForNorBroken) {
  testing::TempDir dir;
  Connection post = open(dir.path());
  Connection upkeep = open(dir.path());
  import(upkeep, testing::bulky_pack_json(1, archive_articles, body_bytes));
  import(upkeep, testing::prune_pack_json(first_ids(5)));
  ASSERT_GT(log_file_bytes(upkeep), log_keep_bytes);
  {
    auto tx = Transaction::begin(post);
    ASSERT_TRUE(tx) << tx.error();
    testing::exec_ok(post,
                     "INSERT INTO outbox (kind, fields) VALUES ('submit', '{}');"
                     "DELETE FROM articles WHERE id = 5");
    ASSERT_TRUE(tx->prepare_commit());
    const std::uintmax_t log_bytes = file_bytes(log_file(dir.path()));
    const std::uintmax_t log_room = allocated_bytes(log_file(dir.path()));

    // On this thread: an upkeep that waited for the post to end would never return.
    auto kept = tidy_archive(upkeep);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept->compaction, Step::put_off);
    EXPECT_EQ(kept->log, Step::put_off);
    EXPECT_EQ(file_bytes(log_file(dir.path())), log_bytes);
    EXPECT_GE(allocated_bytes(log_file(dir.path())), log_room);
    EXPECT_EQ(scalar(upkeep, "SELECT count(*) FROM articles"), "5");
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(scalar(upkeep, "SELECT count(*) FROM outbox") + " " + scalar(upkeep, "SELECT count(*) FROM articles"),
            "1 4");
  auto kept = tidy_archive(upkeep);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->compaction, Step::done);
  EXPECT_EQ(kept->log, Step::done);
  expect_whole(upkeep);
}

// The page's connection reads the file through a memory map, and the compaction shrinks the
// file under it. A statement that began before reads its rows to the end; the file shrinks once it
// is done, and the next statements read the compacted file.
TEST(MappedReads, ThePagesConnectionReadsOnAcrossTheCompaction) {
  testing::TempDir dir;
  {
    Connection conn = open(dir.path());
    import(conn, testing::bulky_pack_json(1, archive_articles, body_bytes));
  }
  auto reader = open_read_only(dir.path());
  ASSERT_TRUE(reader) << reader.error();
  Connection writer = open(dir.path());
  const std::string all_lengths = scalar(writer, "SELECT sum(length(body_text)) FROM articles");

  auto statement = Statement::prepare(*reader, "SELECT length(body_text) FROM articles ORDER BY id");
  ASSERT_TRUE(statement) << statement.error();
  std::int64_t read = 0;
  ASSERT_TRUE(*statement->step());
  read += statement->column_int64(0);

  import(writer, testing::prune_pack_json(first_ids(5)));
  auto kept = tidy_archive(writer);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->compaction, Step::done);
  EXPECT_EQ(kept->log, Step::put_off);  // the statement still reads the state before the prune
  std::int64_t rows = 1;
  while (true) {
    auto row = statement->step();
    ASSERT_TRUE(row) << row.error();
    if (!*row) break;
    read += statement->column_int64(0);
    ++rows;
  }
  EXPECT_EQ(rows, archive_articles);
  EXPECT_EQ(std::to_string(read), all_lengths);
  statement = std::unexpected(std::string());

  const std::uintmax_t file_before = file_bytes(archive_file(dir.path()));
  kept = tidy_archive(writer);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->log, Step::done);
  EXPECT_LT(file_bytes(archive_file(dir.path())), file_before / 4);
  const std::string word = scalar(writer,
                                  "SELECT substr(body_text, 1, instr(body_text, ' ') - 1) FROM articles "
                                  "WHERE id = 3");
  auto found = run_query(*reader,
                         "SELECT count(*) AS n, sum(length(a.body_text)) = (SELECT sum(length(body_text)) FROM "
                         "articles WHERE id <= 5) AS whole, (SELECT group_concat(rowid) FROM articles_fts WHERE "
                         "articles_fts MATCH ?) AS hits FROM articles a",
                         {nlohmann::json("\"" + word + "\"")});
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ((*found)[0], (nlohmann::json{{"n", 5}, {"whole", 1}, {"hits", "3"}}));
}

// The stop check ends the compaction at once wherever it stands, for a job that waits: nothing
// of the step stays but what SQLite committed whole, and the next upkeep compacts.
TEST(Compaction, StopsAtOnceForAJobThatWaits) {
  testing::TempDir original;
  make_pruned_archive(original.path(), kept_in_the_middle);
  int full_run = 0;
  {
    testing::TempDir dir;
    fs::copy_file(archive_file(original.path()), archive_file(dir.path()));
    auto conn = connect_to_archive(dir.path(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(conn) << conn.error();
    auto kept = tidy_archive(*conn, {.stop = [&] { return ++full_run < 0; }});
    ASSERT_TRUE(kept) << kept.error();
    ASSERT_EQ(kept->compaction, Step::done);
  }
  ASSERT_GE(full_run, 20);
  Connection reference = open(original.path());
  const std::string before = contents(reference);
  for (const int checks : {0, 1, full_run / 3, full_run / 2, full_run - 3}) {
    SCOPED_TRACE("stopped after " + std::to_string(checks) + " of " + std::to_string(full_run) + " checks");
    testing::TempDir dir;
    fs::copy_file(archive_file(original.path()), archive_file(dir.path()));
    // As the executor's upkeep opens it: the first statement reads the schema too.
    auto fresh = connect_to_archive(dir.path(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(fresh) << fresh.error();
    int asked = 0;
    auto stopped = tidy_archive(*fresh, {.stop = [&] { return ++asked > checks; }});
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(stopped->compaction, checks == 0 ? Step::not_needed : Step::put_off);
    EXPECT_EQ(stopped->log, Step::not_needed);
    Connection conn = open(dir.path());
    EXPECT_EQ(contents(conn), before);
    expect_whole(conn);

    auto kept = tidy_archive(conn);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept->compaction, Step::done);
    EXPECT_EQ(contents(conn), before);
  }
}

// A process killed anywhere in the compaction, its log cut included, loses nothing: the next
// open finds the archive whole, as it was, and compacts it then.
TEST(Compaction, AProcessKilledInTheMiddleLosesNothing) {
  testing::TempDir original;
  make_pruned_archive(original.path(), kept_in_the_middle);
  std::string before;
  {
    Connection reference = open(original.path());
    before = contents(reference);
  }
  // Counts the compaction's progress, in memory the parent sees.
  auto* progress = static_cast<std::atomic<int>*>(
      ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(progress, MAP_FAILED);
  int full_run = 0;
  {
    testing::TempDir dir;
    fs::copy_file(archive_file(original.path()), archive_file(dir.path()));
    Connection conn = open(dir.path());
    conn.stop_when([&] { return ++full_run < 0; });
    ASSERT_TRUE(compact_archive(conn));
  }
  ASSERT_GE(full_run, 20);
  for (const int killed_at : {1, full_run / 4, full_run / 2, full_run * 3 / 4, full_run}) {
    SCOPED_TRACE("killed after " + std::to_string(killed_at) + " of " + std::to_string(full_run) + " checks");
    testing::TempDir dir;
    fs::copy_file(archive_file(original.path()), archive_file(dir.path()));
    progress->store(0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto conn = open_archive(dir.path());
      if (!conn) std::_Exit(1);
      conn->stop_when([progress] { return progress->fetch_add(1) < -1; });
      (void)compact_archive(*conn);
      (void)cut_log(*conn);
      // Only the kill ends it.
      while (true) ::pause();
    }
    int status = 0;
    pid_t ended = 0;
    while (progress->load() < killed_at && (ended = ::waitpid(child, &status, WNOHANG)) == 0)
      std::this_thread::sleep_for(100us);
    ASSERT_EQ(ended, 0) << "the child ended by itself";
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    Connection conn = open(dir.path());
    expect_whole(conn);
    EXPECT_EQ(contents(conn), before);
    auto kept = tidy_archive(conn);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept->compaction, Step::done);
    EXPECT_EQ(contents(conn), before);
  }
  ::munmap(progress, sizeof(std::atomic<int>));
}

// On a real file system that fills up: without room for the rewrite the compaction is put off
// before it writes anything; a disk that fills during the rewrite fails it with SQLite's text,
// loses nothing, and the log it grew is cut back. With room again, the compaction is done.
TEST(Compaction, AFullDiskLosesNothing) {
  struct Case {
    const char* name;
    bool through_the_room_check;  // else the rewrite starts as if there were room
    std::string expected;
  };
  for (const Case& c : {Case{"no room for the rewrite", true, "put off"},
                        Case{"the disk fills during the rewrite", false, "database or disk is full"}}) {
    SCOPED_TRACE(c.name);
    const auto verdict = testing::on_small_disk(testing::SmallDisk::tmpfs, 24 * mib, [&](const fs::path& folder) -> std::string {
      // The rewrite's temporary copy goes to the same small disk.
      ::setenv("SQLITE_TMPDIR", folder.c_str(), 1);
      const fs::path dir = folder / "data";
      std::string before;
      std::uintmax_t used = 0;
      {
        auto conn = open_archive(dir);
        if (!conn) return "open: " + conn.error();
        for (const nlohmann::json& pack :
             {testing::bulky_pack_json(1, 150, body_bytes), testing::prune_pack_json(first_ids(30))}) {
          if (auto imported = pack::import_pack_file(*conn, testing::make_pack_file(pack.dump())); !imported)
            return "import: " + imported.error();
        }
        before = contents(*conn);
        auto use = file_use(*conn);
        if (!use || !mostly_free(*use)) return "the archive is not mostly free";
        used = static_cast<std::uintmax_t>(use->used_bytes());
      }
      if (!testing::fill_disk(folder)) return "the disk could not be filled";
      // Room for half of what the rewrite writes.
      const fs::path filler = folder / "filler";
      fs::resize_file(filler, file_bytes(filler) - used / 2);

      auto conn = open_archive(dir);
      if (!conn) return "open on the full disk: " + conn.error();
      const std::uintmax_t file_before = file_bytes(archive_file(dir));
      std::string outcome;
      if (c.through_the_room_check) {
        auto kept = tidy_archive(*conn);
        outcome = !kept ? kept.error() : kept->compaction == Step::put_off ? "put off" : "not put off";
      } else {
        auto compacted = compact_archive(*conn);
        outcome = !compacted ? compacted.error() : "compacted";
        if (auto cut = cut_log(*conn); !cut || *cut != Step::done) return "the log was not cut on the full disk";
      }
      if (outcome != c.expected) return "on the full disk: " + outcome;
      if (scalar(*conn, "PRAGMA integrity_check") != "ok") return "not whole";
      if (contents(*conn) != before) return "the contents changed";
      if (file_bytes(archive_file(dir)) != file_before) return "the file changed";
      if (file_bytes(log_file(dir)) != 0) return "the log was left";

      fs::remove(filler);
      auto kept = tidy_archive(*conn);
      if (!kept || kept->compaction != Step::done)
        return "with room: " + (kept ? std::string("not done") : kept.error());
      if (contents(*conn) != before) return "the contents changed with room";
      return "";
    });
    if (!verdict) GTEST_SKIP() << verdict.error();
    EXPECT_EQ(*verdict, "");
  }
}

}  // namespace
}  // namespace zarvelon::db
