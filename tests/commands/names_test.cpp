// Matching the page's command names.

#include <gtest/gtest.h>

#include <string>

#include "commands/commands.hpp"
#include "support/app_fixture.hpp"
#include "support/stand_in_host.hpp"

namespace zarvelon::commands {
namespace {

// The thirteen commands the tests walk through; a command added to Command but not listed here
// goes untested.
constexpr Command all_commands[] = {
    Command::send,
    Command::query,
    Command::remove,
    Command::source,
    Command::selftest,
    Command::sync_now,
    Command::download,
    Command::set_wanted,
    Command::import_pack,
    Command::site_search,
    Command::discard_outbox,
    Command::set_download_mode,
    Command::windows_check_for_updates,
};

TEST(CommandNames, EveryCommandMatchesItsOwnName) {
  for (const Command command : all_commands) {
    SCOPED_TRACE(std::string(command_name(command)));
    // Round trip: the name command_name gives must match back to the same command.
    EXPECT_EQ(match_command(command_name(command)), command);
  }
}

TEST(CommandNames, OnlyTheExactBytesMatch) {
  // Changed case, a space before or after, a cut or extra letter, a hyphen for the underscore, a
  // trailing newline and the empty string all fail.
  for (const char* name : {"Query", "QUERY", "query ", " query", "quer", "queryy", "sync-now", "sync_nov", "selftesT",
                           "", "import_pack\n", "windows_check_for_update", "set_download_modes"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(match_command(name).has_value());
  }
  // The explicit length keeps the NUL inside the view, so send followed by a NUL byte must not
  // match send.
  EXPECT_FALSE(match_command(std::string_view("send\0", 5)).has_value());
}

TEST(CommandNames, TheThreeOnTheMainThread) {
  // True for exactly query, selftest and windows_check_for_updates, false for the other ten in the
  // list.
  for (const Command command : all_commands)
    EXPECT_EQ(runs_inline(command), command == Command::query || command == Command::selftest ||
                                        command == Command::windows_check_for_updates)
        << command_name(command);
}

class UnknownCommand : public testing::AppTest {};

TEST_F(UnknownCommand, IsLeftToTheHostUnanswered) {
  for (const char* name : {"Query", "query ", "open_dialog", "plugin:dialog|open"}) {
    SCOPED_TRACE(name);
    testing::ReplyProbe probe;
    CommandMessage message{name, nlohmann::json::object(), probe.reply()};
    // An unknown name makes invoke return false and leaves the reply uncalled, so the host can
    // still handle the message itself.
    EXPECT_FALSE(app.invoke(std::move(message)));
    EXPECT_FALSE(probe.answered_within(std::chrono::milliseconds(0)));
  }
}

}  // namespace
}  // namespace zarvelon::commands
