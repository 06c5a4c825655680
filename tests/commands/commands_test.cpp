// The page's commands against a stand-in host and the fake site.

#include "commands/commands.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.hpp"
#include "commands/jobs.hpp"
#include "commands/reply_json.hpp"
#include "db/settings.hpp"
#include "outbox/outbox.hpp"
#include "pack/pack_file.hpp"
#include "selftest/selftest.hpp"
#include "support/app_fixture.hpp"
#include "support/archive_hold.hpp"
#include "support/pack_writer.hpp"
#include "support/sql.hpp"
#include "sync/site.hpp"

namespace zarvelon::commands {
namespace {

using Json = nlohmann::json;
using testing::json_reply;
using testing::ReplyProbe;
using namespace std::chrono_literals;

// Sync_now's answer against the fixture's site when nothing is new and nothing is waiting: every
// count is zero, with the cursor the site hands back.
constexpr std::string_view empty_sync_result =
    R"({"added":0,"updated":0,"removed":0,"bodies":0,"cursor":"2025-01-02 10:00:00","sent":0,"failed":0})";

// Commands run through the application fixture, and these helpers break and restore the archive's
// folder.
class Commands : public testing::AppTest {
 protected:
  // Puts a regular file where the data folder belongs, so that nothing can open the archive.
  void block_data_folder() {
    // The folder is removed first, so that a regular file can take its name; then no directory and
    // no archive can be created under it.
    std::filesystem::remove_all(data / "data");
    testing::write_file(data / "data", "not a folder");
  }
  // Once the file is removed, the next open can create the folder and the archive again.
  void unblock_data_folder() { std::filesystem::remove(data / "data"); }
};

// ---- query ----

TEST_F(Commands, QueryAnswersTheRowsAsObjects) {
  // The bound ?1 comes back as the integer 7 and SQL NULL as null. Each row is an object keyed by
  // column name.
  const auto answer = call("query", {{"sql", "SELECT ?1 AS a, 2 AS b UNION ALL SELECT 'x', NULL"}, {"params", {7}}});
  ASSERT_TRUE(answer.ok) << answer.payload;
  EXPECT_EQ(answer.payload, R"([{"a":7,"b":2},{"a":"x","b":null}])");
}

TEST_F(Commands, QueryCannotWriteAndKeepsItsConnection) {
  // The query connection is read-only, so SQLite refuses the INSERT with its "readonly" error. The
  // connection must survive that failure, and the next query finds no row was written.
  const auto insert =
      call("query", {{"sql", "INSERT INTO wanted (kind, value) VALUES ('topic', 'x')"}, {"params", Json::array()}});
  EXPECT_FALSE(insert.ok);
  EXPECT_NE(insert.payload.find("readonly"), std::string::npos) << insert.payload;
  ASSERT_TRUE(app.archive_state()->read_only->connection.has_value());
  const auto after = call("query", {{"sql", "SELECT count(*) AS n FROM wanted"}, {"params", Json::array()}});
  EXPECT_EQ(after.payload, R"([{"n":0}])");
}

// A failed open is not kept: the connection stays empty, so the next query tries to open again
// and, with the folder restored, creates the archive.
TEST_F(Commands, AFailedFirstQueryLeavesNoConnectionAndTheNextOneOpensAgain) {
  block_data_folder();
  const auto failed = call("query", {{"sql", "SELECT 1 AS one"}, {"params", Json::array()}});
  EXPECT_FALSE(failed.ok);
  EXPECT_FALSE(app.archive_state()->read_only->connection.has_value());

  unblock_data_folder();
  const auto retried = call("query", {{"sql", "SELECT 1 AS one"}, {"params", Json::array()}});
  ASSERT_TRUE(retried.ok) << retried.payload;
  EXPECT_EQ(retried.payload, R"([{"one":1}])");
  EXPECT_TRUE(app.archive_state()->read_only->connection.has_value());
  EXPECT_TRUE(std::filesystem::exists(data / "data" / "archive.sqlite"));
}

TEST_F(Commands, QueryAnswersAtOnceWhileAJobHoldsTheLock) {
  // The hold keeps the archive executor's lock for its scope. Query does not take that lock, so it
  // answers at once.
  const testing::ArchiveHold held(*app.archive_state()->executor);
  const auto answer = call("query", {{"sql", "SELECT 1 AS one"}, {"params", Json::array()}});
  EXPECT_EQ(answer.payload, R"([{"one":1}])");
}

// ---- selftest and the updater check ----

TEST_F(Commands, SelftestAnswersItsChecksInOrder) {
  // The second pass makes the host fail to name a data folder. There must still be four checks,
  // and the data-folder check must still pass.
  for (const bool data_folder_resolves : {true, false}) {
    SCOPED_TRACE(data_folder_resolves);
    if (!data_folder_resolves) host.data_dir = std::unexpected(std::string("no folder"));
    const auto answer = call("selftest");
    ASSERT_TRUE(answer.ok) << answer.payload;
    const Json checks = Json::parse(answer.payload);
    ASSERT_EQ(checks.size(), 4u);
    EXPECT_EQ(checks[0]["name"], selftest::build_target_name);
    EXPECT_EQ(checks[3]["name"], selftest::data_folder_name);
    EXPECT_EQ(checks[3]["ok"], true) << checks[3]["detail"];
    // The name key comes first, so selftest's objects keep their insertion order, unlike site
    // replies, which are written with sorted keys.
    EXPECT_TRUE(answer.payload.starts_with(R"([{"name":)")) << "keys keep their order";
  }
}

TEST_F(Commands, CheckForUpdatesWithoutTheUpdater) {
  // With no updater available in this build, the command fails with the updater's own text.
  const auto answer = call("windows_check_for_updates");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.payload, winsparkle::not_available_text);
}

// ---- the archive commands ----

TEST_F(Commands, SyncNowAnswersTheSyncResult) {
  const auto answer = call("sync_now");
  ASSERT_TRUE(answer.ok) << answer.payload;
  EXPECT_EQ(answer.payload, empty_sync_result);
}

TEST_F(Commands, TwoSyncsAtOnceRunOneAfterTheOther) {
  std::atomic<int> catalog_calls{0};
  // The first catalog request sleeps 300 ms. A second sync that did not wait would ask for the
  // catalog during that sleep, making the order catalog, catalog, meta, meta instead of two whole
  // syncs one after the other.
  site.answer(std::string(sync::catalog_path), [&](const testing::Received&) {
    // The first sync dawdles; a second one that did not wait would ask in the meantime.
    if (catalog_calls.fetch_add(1) == 0) std::this_thread::sleep_for(300ms);
    return json_reply(catalog.dump());
  });
  ReplyProbe first = start("sync_now");
  ReplyProbe second = start("sync_now");
  EXPECT_EQ(first.wait().payload, empty_sync_result);
  EXPECT_EQ(second.wait().payload, empty_sync_result);
  std::vector<std::string> paths;
  for (const auto& request : site.requests()) paths.push_back(request.path);
  EXPECT_EQ(paths,
            (std::vector<std::string>{"/api/sync/catalog", "/api/sync/meta", "/api/sync/catalog", "/api/sync/meta"}));
}

// Another program's flush holds the waiting submissions, stuck in a post for all anyone knows: the
// page's sync leaves them to it after a short wait and goes on, and the commands behind it follow.
TEST_F(Commands, ASyncBesideAnotherProgramsFlushGoesOnAndTheCommandsBehindItFollow) {
  // The test takes outbox.lock with an exclusive flock, as a second process would, so the page's
  // flush finds it held.
  base::UniqueFd other(::open((data / "data" / "outbox.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(other);
  ASSERT_EQ(::flock(other.get(), LOCK_EX), 0);
  ReplyProbe sync = start("sync_now");
  ReplyProbe mode = start("set_download_mode", {{"mode", "chosen"}});
  // The mode change is queued behind the sync, so an answer within 20 s shows that the sync
  // stopped waiting for the lock and went on.
  const bool answered = mode.answered_within(20s);
  // Closing the descriptor drops the flock.
  other = base::UniqueFd();  // a sync still waiting goes on now, so the test ends either way
  ASSERT_TRUE(answered) << "the commands waited for the other program's flush";
  EXPECT_EQ(sync.wait().payload, empty_sync_result);
  EXPECT_EQ(mode.wait().payload, "null");
}

// While the hold lasts, the queued sync neither answers nor reaches the catalog; site_search goes
// past it. Releasing the hold lets the sync finish with the usual result.
TEST_F(Commands, AnArchiveJobWaitsForTheLockWhileSiteSearchDoesNot) {
  site.answer(std::string(sync::search_path), json_reply(R"({"hits":3})"));
  std::optional<testing::ArchiveHold> held;
  held.emplace(*app.archive_state()->executor);
  ReplyProbe sync = start("sync_now");
  const auto search = call("site_search", {{"q", "חזקה"}});
  EXPECT_EQ(search.payload, R"({"hits":3})");
  EXPECT_FALSE(sync.answered_within(200ms));
  EXPECT_TRUE(site.requests_to(sync::catalog_path).empty());
  held.reset();
  EXPECT_EQ(sync.wait().payload, empty_sync_result);
}

// The first catalog handler clears first before it blocks on gate, so the spin loop ends once that
// sync is on the site. The search must then be answered with only one catalog request made, and
// unlocking lets all hundred syncs finish.
TEST_F(Commands, ASiteSearchIsAnsweredWhileAHundredArchiveCallsWaitOnASlowSite) {
  site.answer(std::string(sync::search_path), json_reply(R"({"hits":1})"));
  // The first sync hangs on the site until the search has been answered; the others queue.
  std::mutex gate;
  std::unique_lock closed(gate);
  std::atomic<bool> first{true};
  site.answer(std::string(sync::catalog_path), [&](const testing::Received&) {
    // The lock_guard is the whole body of the if. It is released as soon as it is taken, so the
    // handler only waits for the gate to open.
    if (first.exchange(false)) const std::lock_guard wait(gate);
    return json_reply(catalog.dump());
  });
  std::vector<ReplyProbe> syncs;
  for (int i = 0; i < 100; ++i) syncs.push_back(start("sync_now"));
  while (first) std::this_thread::sleep_for(1ms);  // the first sync is on the site
  const auto search = call("site_search", {{"q", "x"}});
  EXPECT_EQ(search.payload, R"({"hits":1})");
  EXPECT_EQ(site.requests_to(sync::catalog_path).size(), 1u);
  closed.unlock();
  for (const ReplyProbe& sync : syncs) EXPECT_EQ(sync.wait().payload, empty_sync_result);
}

TEST_F(Commands, RemoveAndDownloadOfNothingAnswerZero) {
  for (const char* command : {"remove", "download"}) {
    SCOPED_TRACE(command);
    // An empty id list is accepted, and both commands answer a count of 0.
    const auto answer = call(command, {{"ids", Json::array()}});
    ASSERT_TRUE(answer.ok) << answer.payload;
    EXPECT_EQ(answer.payload, "0");
  }
}

TEST_F(Commands, DiscardOfAnUnknownIdAnswersNull) {
  // Discarding an id that is not queued is not a fault; the answer is the same null.
  const auto answer = call("discard_outbox", {{"id", 3}});
  ASSERT_TRUE(answer.ok) << answer.payload;
  EXPECT_EQ(answer.payload, "null");
}

TEST_F(Commands, SetDownloadModeStoresChosenOnlyForTheExactWord) {
  struct ModeCase {
    const char* mode;
    const char* stored;
  };
  // Only the exact lower-case word is stored as chosen. A different case, a trailing space, the
  // empty string and any other word all store all.
  for (const ModeCase& c : {ModeCase{"chosen", "chosen"}, ModeCase{"Chosen", "all"}, ModeCase{"chosen ", "all"},
                            ModeCase{"", "all"}, ModeCase{"all", "all"}, ModeCase{"anything", "all"}}) {
    SCOPED_TRACE(c.mode);
    const auto answer = call("set_download_mode", {{"mode", c.mode}});
    EXPECT_EQ(answer.payload, "null");
    db::Connection conn = open();
    EXPECT_EQ(db::kv_get(conn, db::keys::download), c.stored);
  }
}

TEST_F(Commands, SetWantedAddsAndRemovesOnePair) {
  const auto wanted = [&] {
    db::Connection conn = open();
    return testing::column(conn, "SELECT kind || ':' || value FROM wanted ORDER BY 1");
  };
  // Adding the same pair twice leaves one row, and an empty value is allowed. Removing a pair that
  // was never added is a no-op.
  EXPECT_EQ(call("set_wanted", {{"kind", "topic"}, {"value", "שבת"}, {"on", true}}).payload, "null");
  EXPECT_EQ(call("set_wanted", {{"kind", "topic"}, {"value", "שבת"}, {"on", true}}).payload, "null");
  EXPECT_EQ(call("set_wanted", {{"kind", "article"}, {"value", ""}, {"on", true}}).payload, "null");
  EXPECT_EQ(wanted(), (std::vector<std::string>{"article:", "topic:שבת"}));
  EXPECT_EQ(call("set_wanted", {{"kind", "masechta"}, {"value", "berakhot"}, {"on", false}}).payload, "null");
  EXPECT_EQ(call("set_wanted", {{"kind", "article"}, {"value", ""}, {"on", false}}).payload, "null");
  EXPECT_EQ(wanted(), (std::vector<std::string>{"topic:שבת"}));
}

TEST_F(Commands, AnUnknownKindIsRejectedBeforeAnyJob) {
  // The lock held throughout: a rejection that took it would never come.
  const testing::ArchiveHold held(*app.archive_state()->executor);
  for (const char* kind : {"Topic", "topic ", "", "articles"}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(call("set_wanted", {{"kind", kind}, {"value", "x"}, {"on", true}}).payload, unknown_kind_text);
  }
  for (const char* kind : {"Submit", "sharing", ""}) {
    SCOPED_TRACE(kind);
    // The file does not exist, yet the kind fault comes back, so the kind is checked before any
    // file is read.
    const auto answer = call("send", {{"kind", kind}, {"fields", Json::object()}, {"files", {"/no/such/file"}}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, unknown_kind_text);
  }
}

TEST_F(Commands, SendWithAnUnreadableFileSendsAndQueuesNothing) {
  // An unreadable attachment fails the call before any request or outbox row is made.
  const auto answer =
      call("send", {{"kind", "submit"}, {"fields", {{"title", "x"}}}, {"files", {"/no/such/file.pdf"}}});
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.payload.starts_with(outbox::unreadable_file_prefix)) << answer.payload;
  EXPECT_TRUE(site.requests().empty());
  db::Connection conn = open();
  EXPECT_EQ(testing::scalar(conn, "SELECT count(*) FROM outbox"), "0");
}

TEST_F(Commands, SendPostsAndAnswersTheSendResult) {
  site.answer("/send", json_reply(R"({"ok":true,"id":12})"));
  testing::write_file(data / "note.pdf", "%PDF-1.4");
  const auto answer =
      call("send", {{"kind", "submit"}, {"fields", {{"title", "כותרת"}}}, {"files", {(data / "note.pdf").string()}}});
  ASSERT_TRUE(answer.ok) << answer.payload;
  // The site's object is written back with sorted keys, so id comes before ok.
  EXPECT_EQ(answer.payload, R"({"status":"sent","answer":{"id":12,"ok":true}})");
  ASSERT_EQ(site.requests_to("/send").size(), 1u);
}

TEST_F(Commands, ImportPackOfAMissingFileTouchesNothing) {
  // The fault starts with the unreadable-pack prefix and carries the system's error text.
  // imported_at stays unset.
  const auto answer = call("import_pack", {{"path", (data / "missing.zarvelon").string()}});
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.payload.starts_with(unreadable_pack_prefix)) << answer.payload;
  EXPECT_NE(answer.payload.find("No such file or directory"), std::string::npos) << answer.payload;
  db::Connection conn = open();
  EXPECT_EQ(db::kv_get(conn, db::keys::imported_at), std::nullopt);
}

TEST_F(Commands, ImportPackAnswersTheImportResult) {
  Json pack = testing::pack_json("2025-03-01T00:00:00Z");
  pack["catalog"].push_back(testing::catalog_row_json(5));
  pack["ids"].push_back(5);
  testing::write_file(data / "p.zarvelon", testing::make_pack_file(pack.dump()));
  const auto answer = call("import_pack", {{"path", (data / "p.zarvelon").string()}});
  ASSERT_TRUE(answer.ok) << answer.payload;
  EXPECT_EQ(answer.payload,
            R"({"created":"2025-03-01T00:00:00Z","added":1,"updated":0,"bodies":0,"removed":0,"skipped_older":0})");
  // A file that can be read but is not a pack fails with a different fault than an unreadable one.
  testing::write_file(data / "note.txt", "not a pack");
  const auto damaged = call("import_pack", {{"path", (data / "note.txt").string()}});
  EXPECT_FALSE(damaged.ok);
  EXPECT_FALSE(damaged.payload.starts_with(unreadable_pack_prefix)) << damaged.payload;
}

TEST_F(Commands, AnArchiveThatCannotBeOpenedFailsTheJobAndLeavesTheLockUsable) {
  // The job fails with a non-empty message and sends nothing. After the folder is restored, remove
  // answers 0, so the failure did not leave the lock held.
  block_data_folder();
  const auto failed = call("sync_now");
  EXPECT_FALSE(failed.ok);
  EXPECT_FALSE(failed.payload.empty());
  EXPECT_TRUE(site.requests().empty());
  unblock_data_folder();
  EXPECT_EQ(call("remove", {{"ids", Json::array()}}).payload, "0");
}

// ---- a job that ends abnormally ----

void run_faulty_job(app::WindowApplication& app, ArchiveOperation operation, ReplyProbe& probe) {
  // The operation is queued straight onto the archive executor, without going through the command
  // table, and its result is answered into the probe.
  queue_archive_job(*app.archive_state(), std::move(operation),
                    [reply = probe.reply()](JobResult result) mutable { answer(reply, std::move(result)); });
}

// A throw while the lock is held breaks it. Every later archive command answers poisoned_lock_text
// without running, with no catalog request, while site_search and query, which do not take the
// lock, still work.
TEST_F(Commands, AJobThatThrowsWhileHoldingTheLockBreaksItForEveryArchiveCommand) {
  site.answer(std::string(sync::search_path), json_reply(R"([])"));
  ReplyProbe faulty;
  run_faulty_job(
      app, [](db::Connection&) -> JobResult { throw std::runtime_error("boom"); }, faulty);
  const auto fault = faulty.wait();
  EXPECT_FALSE(fault.ok);
  // A regex is used because the job's number is not fixed.
  EXPECT_TRUE(std::regex_match(fault.payload, std::regex(R"(job [0-9]+ ended abnormally with the message "boom")")))
      << fault.payload;

  for (const auto& [command, args] : std::vector<std::pair<std::string, Json>>{
           {"remove", {{"ids", Json::array()}}},
           {"sync_now", Json::object()},
           {"set_download_mode", {{"mode", "chosen"}}},
           {"discard_outbox", {{"id", 1}}},
       }) {
    SCOPED_TRACE(command);
    const auto answer = call(command, args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, poisoned_lock_text);
  }
  EXPECT_TRUE(site.requests_to(sync::catalog_path).empty());
  EXPECT_EQ(call("site_search", {{"q", "x"}}).payload, "[]");
  EXPECT_EQ(call("query", {{"sql", "SELECT 1 AS one"}, {"params", Json::array()}}).payload, R"([{"one":1}])");
}

TEST_F(Commands, AFaultWithoutAMessageNamesTheJobOnly) {
  ReplyProbe faulty;
  run_faulty_job(
      app, [](db::Connection&) -> JobResult { throw 7; }, faulty);
  EXPECT_TRUE(std::regex_match(faulty.wait().payload, std::regex(R"(job [0-9]+ ended abnormally)")));
}

TEST(JobFaults, TextsNameTheJobsNumber) {
  EXPECT_EQ(job_cancelled_text(12), "job 12 was cancelled");
  EXPECT_EQ(job_ended_abnormally_text(12), "job 12 ended abnormally");
  EXPECT_EQ(job_ended_abnormally_text(12, "x"), "job 12 ended abnormally with the message \"x\"");
}

TEST(JobFaults, AJobDroppedWithItsRuntimeIsAnsweredAsCancelled) {
  std::mutex gate;
  std::unique_lock closed(gate);
  // There is one blocker per blocking thread, so the whole pool waits on gate and the next job can
  // only queue.
  std::vector<ReplyProbe> blockers(TaskRuntime::blocking_threads);
  std::atomic<std::size_t> running{0};
  ReplyProbe dropped;
  {
    TaskRuntime runtime;
    // Every thread of the pool busy with a job that waits, so that the next one stays queued.
    for (ReplyProbe& probe : blockers)
      runtime.spawn_blocking(
          [&gate, &running]() -> JobResult {
            ++running;
            const std::lock_guard wait(gate);
            return std::string("null");
          },
          [reply = probe.reply()](JobResult result) mutable { answer(reply, std::move(result)); });
    runtime.spawn_blocking([]() -> JobResult { return std::string("null"); },
                           [reply = dropped.reply()](JobResult result) mutable { answer(reply, std::move(result)); });
    while (running < blockers.size()) std::this_thread::sleep_for(1ms);
  }
  // Destroying the runtime at the end of the block answers the queued job as cancelled.
  const auto answer = dropped.wait();
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(std::regex_match(answer.payload, std::regex(R"(job [0-9]+ was cancelled)"))) << answer.payload;
  // The gate opens only after the cancellation is checked. The blockers then finish and answer
  // null, though their runtime is gone.
  closed.unlock();
  // Jobs already running finish after their pool has gone.
  for (const ReplyProbe& probe : blockers) EXPECT_EQ(probe.wait().payload, "null");
}

// ---- the reply rules ----

TEST_F(Commands, ASitesJsonIsWrittenAnew) {
  // The reply is parsed and written again. Keys come out sorted, and of a duplicate only the last
  // is kept (dup 2). The unsigned maximum stays exact, while the too-large integer becomes a
  // double. 3.0 stays 3.0, 1E2 becomes 100.0 and -0 becomes 0.
  site.answer(
      std::string(sync::search_path),
      json_reply(R"({ "b": 1, "dup": 1, "a": {"z": 18446744073709551615, "y": -1, "x": 12345678901234567890123},)"
                 R"( "c": 3.0, "a2": 1E2, "dup": 2, "א": "ש", "Z": [1, {"k": true, "j": null}], "n": -0 })"));
  const auto answer = call("site_search", {{"q", "x"}});
  ASSERT_TRUE(answer.ok) << answer.payload;
  EXPECT_EQ(answer.payload,
            R"({"Z":[1,{"j":null,"k":true}],"a":{"x":1.2345678901234568e+22,"y":-1,"z":18446744073709551615},)"
            R"("a2":100.0,"b":1,"c":3.0,"dup":2,"n":0,"א":"ש"})");
}

TEST_F(Commands, ASourceTextIsWrittenAnewToo) {
  // Of the two ref keys, the later one, "Genesis 1", is the one written back.
  site.answer("/api/source", json_reply(R"({"text":"בראשית","ref":"Genesis 1:1","he":["א"],"ref":"Genesis 1"})"));
  const auto answer = call("source", {{"ref", "Genesis 1"}});
  ASSERT_TRUE(answer.ok) << answer.payload;
  EXPECT_EQ(answer.payload, R"({"he":["א"],"ref":"Genesis 1","text":"בראשית"})");
}

TEST_F(Commands, SiteFailuresArriveInTheSitesWords) {
  // The site's body "busy" is not passed on; the fault text comes only from the status, 503.
  site.answer(std::string(sync::search_path), testing::Canned{503, "busy"});
  const auto answer = call("site_search", {{"q", "x"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.payload, sync::site_error_text(503));
}

TEST(ReplyJson, AValueThatCannotBeWrittenRejectsWithTheWritersMessage) {
  // A lone 0xFF byte is not valid UTF-8, so the writer fails, and its message is returned as the
  // error.
  const auto written = write_json(Json(std::string("\xff")));
  ASSERT_FALSE(written.has_value());
  EXPECT_NE(written.error().find("invalid UTF-8"), std::string::npos) << written.error();
}

// ---- before the setup step ----

TEST(BeforeSetup, CommandsThatNeedTheArchiveSayTheStateIsMissingAndTheOthersRun) {
  // This application has had no setup step. Each archive command answers that the archive state is
  // missing, before any argument is read, even though every call's arguments are empty.
  winsparkle::Updater updater;
  app::WindowApplication app(winsparkle::app_details("x", "0"), updater);
  for (const char* command : {"send", "query", "remove", "source", "sync_now", "download", "set_wanted", "import_pack",
                              "discard_outbox", "set_download_mode"}) {
    SCOPED_TRACE(command);
    ReplyProbe probe;
    ASSERT_TRUE(app.invoke(CommandMessage{command, Json::object(), probe.reply()}));
    EXPECT_EQ(probe.wait().payload, state_not_managed_text("archive", command));
  }
  // Their arguments are read, or their bodies run.
  ReplyProbe search;
  // site_search gets past the state check to argument decoding, whose fault names "q".
  ASSERT_TRUE(app.invoke(CommandMessage{"site_search", Json::object(), search.reply()}));
  EXPECT_NE(search.wait().payload.find("\"q\""), std::string::npos);
  ReplyProbe selftest;
  ASSERT_TRUE(app.invoke(CommandMessage{"selftest", Json::object(), selftest.reply()}));
  // Selftest and the updater check need no archive and still give their usual answers.
  EXPECT_TRUE(selftest.wait().ok);
  ReplyProbe updates;
  ASSERT_TRUE(app.invoke(CommandMessage{"windows_check_for_updates", Json::object(), updates.reply()}));
  EXPECT_EQ(updates.wait().payload, winsparkle::not_available_text);
}

}  // namespace
}  // namespace zarvelon::commands
