// Which keys and buttons step through the page's history, and where a step may lead.

#include "host/history_steps.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zarvelon::host {
namespace {

// X keysyms, the values GDK reports as a key's keyval.
constexpr unsigned key_left = 0xff51;
// Each constant is the keyval GDK reports for that key. The lookup compares the keyval itself, so
// Backspace, set beside the others, has to give no step by value alone.
constexpr unsigned key_right = 0xff53;
constexpr unsigned key_up = 0xff52;
constexpr unsigned key_back = 0x1008ff26;     // XF86Back
constexpr unsigned key_forward = 0x1008ff27;  // XF86Forward
constexpr unsigned key_backspace = 0xff08;

// A KeyModifiers built with no fields set means nothing is held. `other` is the field that
// `modifiers_of_state` fills for Super and Hyper, as the view keys test shows.
constexpr KeyModifiers none{};
constexpr KeyModifiers alt{.alt = true};
constexpr KeyModifiers ctrl_alt{.control = true, .alt = true};
constexpr KeyModifiers shift_alt{.shift = true, .alt = true};
constexpr KeyModifiers super_alt{.alt = true, .other = true};
constexpr KeyModifiers ctrl{.control = true};
constexpr KeyModifiers super{.other = true};

// `name` goes to SCOPED_TRACE, so a failing row is reported by what it describes and not by its
// place in the list.
struct KeyCase {
  const char* name;
  unsigned keyval;
  KeyModifiers held;
  HistoryStep step;
};

// Alt with Left or Right steps only when Alt is the one modifier held, so adding Ctrl, Shift or
// Super gives none. The dedicated Back and Forward keys step whatever is held, e.g. Back with
// Ctrl+Alt is still back.
TEST(HistorySteps, AltArrowsAndTheBrowserKeys) {
  for (const KeyCase& c : {
           KeyCase{"Alt+Left", key_left, alt, HistoryStep::back},
           KeyCase{"Alt+Right", key_right, alt, HistoryStep::forward},
           KeyCase{"Left alone moves the caret or scrolls", key_left, none, HistoryStep::none},
           KeyCase{"Right alone", key_right, none, HistoryStep::none},
           KeyCase{"Ctrl with Alt+Left is another key", key_left, ctrl_alt, HistoryStep::none},
           KeyCase{"Shift with Alt+Left is another key", key_left, shift_alt, HistoryStep::none},
           KeyCase{"Super with Alt+Right is the system's", key_right, super_alt, HistoryStep::none},
           KeyCase{"Super+Left", key_left, super, HistoryStep::none},
           KeyCase{"Ctrl+Right", key_right, ctrl, HistoryStep::none},
           KeyCase{"Alt+Up", key_up, alt, HistoryStep::none},
           KeyCase{"Backspace does not go back", key_backspace, none, HistoryStep::none},
           KeyCase{"Back", key_back, none, HistoryStep::back},
           KeyCase{"Forward", key_forward, none, HistoryStep::forward},
           KeyCase{"Back with modifiers is still Back", key_back, ctrl_alt, HistoryStep::back},
           KeyCase{"Forward with Super is still Forward", key_forward, super_alt, HistoryStep::forward},
       }) {
    // EXPECT_EQ inside a loop would otherwise report only the shared line, not which row failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(step_of_key(c.keyval, c.held), c.step);
  }
}

// Only buttons 8 and 9 map to a step. Every other number from 1 to 10, wheel buttons included,
// gives none.
TEST(HistorySteps, TheMouseBackAndForwardButtonsOnly) {
  EXPECT_EQ(step_of_button(8), HistoryStep::back);
  EXPECT_EQ(step_of_button(9), HistoryStep::forward);
  // Left, middle, right, and the wheel's buttons.
  for (unsigned button : {1U, 2U, 3U, 4U, 5U, 6U, 7U, 10U})
    EXPECT_EQ(step_of_button(button), HistoryStep::none) << button;
}

// `stays` is whether a history step from `current` to `target` may be taken.
struct PageCase {
  const char* current;
  const char* target;
  bool stays;
};

TEST(HistorySteps, AStepStaysInThePageOrIsNotTaken) {
  for (const PageCase& c : {
           PageCase{"app://localhost/index.html#/zarvela/1102", "app://localhost/index.html#/search?q=x", true},
           // The page's first entry, before any route, is the same document.
           PageCase{"app://localhost/index.html#/search?q=x", "app://localhost/index.html", true},
           PageCase{"app://localhost/index.html", "app://localhost/index.html#/shas", true},
           PageCase{"app://localhost/index.html#/", "app://localhost/index.html#s-1", true},
           // Anything before or after the page is another document.
           PageCase{"app://localhost/index.html#/search?q=x", "about:blank", false},
           PageCase{"app://localhost/index.html", "http://127.0.0.1:9/index.html", false},
           PageCase{"app://localhost/index.html#/", "app://localhost/other.html#/", false},
           PageCase{"app://localhost/index.html#/", "app://localhost/index.html?x#/", false},
           PageCase{"app://localhost.example/index.html#/", "app://localhost.example/index.html", false},
           PageCase{"about:blank", "about:blank#x", false},
       }) {
    SCOPED_TRACE(std::string(c.current) + " -> " + c.target);
    EXPECT_EQ(stays_in_page(c.current, c.target), c.stays);
  }
}

}  // namespace
}  // namespace zarvelon::host
