// SIGTERM, SIGINT and SIGHUP caught: the first begins the end of the process and wakes whoever
// watches for it; the next one ends the process as the signal does. Each case runs in a child.

#include "base/end_signals.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/ending.hpp"

namespace zarvelon::base {
namespace {

// The child starts with the signals' default actions, whatever the test runner ignores.
void default_actions() {
  for (const int signal : end_signals) ::signal(signal, SIG_DFL);
}

TEST(EndSignalsDeathTest, TheFirstBeginsTheEndAndTheSecondEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const int signal : end_signals) {
    SCOPED_TRACE(signal);
    EXPECT_EXIT(
        {
          default_actions();
          int wake[2];
          if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) std::_Exit(2);
          catch_first_end_signal(wake[1]);
          if (ending() || caught_end_signal() != 0) std::_Exit(3);
          ::raise(signal);
          char byte = 0;
          const bool woken = ::read(wake[0], &byte, 1) == 1;
          if (!ending() || caught_end_signal() != signal || !woken) std::_Exit(4);
          ::raise(signal);
          std::_Exit(5);
        },
        ::testing::KilledBySignal(signal), "");
  }
}

// The second may be another of the three: it ends the process all the same, and the first stays the
// one caught.
TEST(EndSignalsDeathTest, AnyOfTheThreeAfterTheFirstEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        default_actions();
        catch_first_end_signal();
        ::raise(SIGHUP);
        if (caught_end_signal() != SIGHUP) std::_Exit(4);
        ::raise(SIGINT);
        std::_Exit(5);
      },
      ::testing::KilledBySignal(SIGINT), "");
}

TEST(EndSignalsDeathTest, EndingBySignalIsTheSignalsOwnEnd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        default_actions();
        catch_first_end_signal();
        end_by_signal(SIGTERM);
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

// A program started to ignore hang-ups (nohup) goes on ignoring them; the others are still caught.
TEST(EndSignalsDeathTest, AnIgnoredOneStaysIgnored) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        default_actions();
        ::signal(SIGHUP, SIG_IGN);
        catch_first_end_signal();
        ::raise(SIGHUP);
        if (ending() || caught_end_signal() != 0) std::_Exit(3);
        ::raise(SIGTERM);
        std::_Exit(caught_end_signal() == SIGTERM ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

// Work that must be finished goes on once the program ends; other work on other threads gives way.
TEST(EndingDeathTest, OnlyWorkToFinishGoesOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (should_give_way()) std::_Exit(2);
        begin_ending();
        if (!should_give_way()) std::_Exit(3);
        {
          const FinishEvenWhenEnding finish;
          if (should_give_way()) std::_Exit(4);
        }
        std::_Exit(should_give_way() ? 0 : 5);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zarvelon::base
