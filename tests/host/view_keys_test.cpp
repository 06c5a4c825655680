// The keys the window takes before the page: zoom and find, and the modifiers they are read with.

#include "host/view_keys.hpp"

#include <gdk/gdk.h>
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <string>

namespace zarvelon::host {
namespace {

// Fields left out default to false, so each constant names exactly the modifiers held.
constexpr KeyModifiers none{};
constexpr KeyModifiers ctrl{.control = true};
constexpr KeyModifiers ctrl_shift{.control = true, .shift = true};
constexpr KeyModifiers shift{.shift = true};
constexpr KeyModifiers ctrl_alt{.control = true, .alt = true};
// `other` is what Super and Hyper both read as, as OneReaderOfTheHeldModifiers shows.
constexpr KeyModifiers ctrl_super{.control = true, .other = true};
constexpr KeyModifiers super{.other = true};

// `name` goes to SCOPED_TRACE, so a failing row is named in the output.
struct KeyCase {
  const char* name;
  std::uint32_t keyval;
  KeyModifiers modifiers;
  ViewKey key;
};

// Zoom and find need Ctrl as the one modifier, with one exception: Shift is accepted with plus,
// since Shift is how "+" is typed on the = key. So Ctrl+Shift+plus zooms in while Ctrl+Shift+F
// gives none. Caps Lock only changes the keyval to GDK_KEY_F, and F3 needs no Ctrl, reading Shift
// as the backward direction. `view_key` does not itself treat Ctrl+Hebrew kaf as Ctrl+F.
TEST(ViewKeys, ZoomAndFindAsBrowsersHaveThem) {
  for (const KeyCase& c : {
           KeyCase{"Ctrl+=", GDK_KEY_equal, ctrl, ViewKey::zoom_in},
           KeyCase{"Ctrl++ (Shift with =)", GDK_KEY_plus, ctrl_shift, ViewKey::zoom_in},
           KeyCase{"Ctrl+keypad +", GDK_KEY_KP_Add, ctrl, ViewKey::zoom_in},
           KeyCase{"Ctrl+-", GDK_KEY_minus, ctrl, ViewKey::zoom_out},
           KeyCase{"Ctrl+keypad -", GDK_KEY_KP_Subtract, ctrl, ViewKey::zoom_out},
           KeyCase{"Ctrl+0", GDK_KEY_0, ctrl, ViewKey::zoom_reset},
           KeyCase{"Ctrl+keypad 0", GDK_KEY_KP_0, ctrl, ViewKey::zoom_reset},
           KeyCase{"Ctrl+F", GDK_KEY_f, ctrl, ViewKey::find},
           KeyCase{"Ctrl+F with Caps Lock", GDK_KEY_F, ctrl, ViewKey::find},
           KeyCase{"F3", GDK_KEY_F3, none, ViewKey::find_next},
           KeyCase{"Shift+F3", GDK_KEY_F3, shift, ViewKey::find_previous},
           // The page's and the text fields' own keys stay theirs.
           KeyCase{"= alone", GDK_KEY_equal, none, ViewKey::none},
           KeyCase{"- alone", GDK_KEY_minus, none, ViewKey::none},
           KeyCase{"f alone", GDK_KEY_f, none, ViewKey::none},
           KeyCase{"Ctrl+Shift+F", GDK_KEY_F, ctrl_shift, ViewKey::none},
           KeyCase{"Ctrl+Alt+= (AltGr layouts)", GDK_KEY_equal, ctrl_alt, ViewKey::none},
           // Super (or Hyper) makes a key the system's: Ctrl+Super+F is not Ctrl+F.
           KeyCase{"Ctrl+Super+F", GDK_KEY_f, ctrl_super, ViewKey::none},
           KeyCase{"Ctrl+Super+=", GDK_KEY_equal, ctrl_super, ViewKey::none},
           KeyCase{"Ctrl+Super+0", GDK_KEY_0, ctrl_super, ViewKey::none},
           KeyCase{"Super+F3", GDK_KEY_F3, super, ViewKey::none},
           KeyCase{"Ctrl+1", GDK_KEY_1, ctrl, ViewKey::none},
           KeyCase{"Ctrl+A", GDK_KEY_a, ctrl, ViewKey::none},
           KeyCase{"Ctrl+keypad Insert (copy)", GDK_KEY_KP_Insert, ctrl, ViewKey::none},
           KeyCase{"Ctrl+F3", GDK_KEY_F3, ctrl, ViewKey::none},
           KeyCase{"Ctrl+Hebrew kaf", GDK_KEY_hebrew_kaph, ctrl, ViewKey::none},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(view_key(c.keyval, c.modifiers), c.key);
  }
}

// The wheel zooms with the modifiers with which Ctrl and + zoom, and with no others.
TEST(ViewKeys, TheWheelZoomsWhereTheKeysDo) {
  // For each modifier set, the wheel must agree with what `view_key` says for Ctrl and plus. For
  // example, ctrl_shift gives zoom_in there, so the wheel also zooms with Ctrl+Shift held.
  for (const KeyModifiers& modifiers : {none, ctrl, ctrl_shift, shift, ctrl_alt, ctrl_super, super}) {
    // The trace joins the four flags in the order control, shift, alt, other, so ctrl_shift prints
    // "1100".
    SCOPED_TRACE(std::to_string(modifiers.control) + std::to_string(modifiers.shift) + std::to_string(modifiers.alt) +
                 std::to_string(modifiers.other));
    EXPECT_EQ(wheel_zooms(modifiers), view_key(GDK_KEY_plus, modifiers) == ViewKey::zoom_in);
  }
  // These pin the answer directly, so the loop cannot pass with both functions wrong in the same
  // way.
  EXPECT_TRUE(wheel_zooms(ctrl));
  EXPECT_FALSE(wheel_zooms(ctrl_alt));
  EXPECT_FALSE(wheel_zooms(ctrl_super));
}

// Letters of non-Latin scripts are true, whether GDK names them, like Cyrillic a, or gives them as
// Unicode keysyms, the code point plus 0x1000000 (e.g. 0x1000561 for U+0561).
TEST(ViewKeys, OnlyLettersOfAnotherScriptAreReadAgainInLatin) {
  constexpr std::uint32_t georgian_an = 0x10010d0;   // Unicode keysym of U+10D0
  constexpr std::uint32_t armenian_ayb = 0x1000561;  // Unicode keysym of U+0561
  for (const std::uint32_t keyval :
       {std::uint32_t{GDK_KEY_hebrew_kaph}, std::uint32_t{GDK_KEY_Cyrillic_a}, georgian_an, armenian_ayb}) {
    SCOPED_TRACE(keyval);
    EXPECT_TRUE(is_read_again_in_latin(keyval));
  }
  // Latin letters, symbols, function, arrow, keypad, modifier and editing keys are all false, so
  // such keys are only ever read as they are.
  for (const std::uint32_t keyval :
       {std::uint32_t{GDK_KEY_f}, std::uint32_t{GDK_KEY_equal}, std::uint32_t{GDK_KEY_F3}, std::uint32_t{GDK_KEY_Left},
        std::uint32_t{GDK_KEY_KP_Add}, std::uint32_t{GDK_KEY_Control_L}, std::uint32_t{GDK_KEY_Delete}}) {
    SCOPED_TRACE(keyval);
    EXPECT_FALSE(is_read_again_in_latin(keyval));
  }
}

// `state` is a raw GDK modifier mask, and `modifiers` is what it must reduce to.
struct StateCase {
  const char* name;
  unsigned state;
  KeyModifiers modifiers;
};

// Meta alone reads as Alt, and with Alt already held it adds nothing, so Ctrl+Alt+Meta equals
// ctrl_alt. Super and Hyper both set `other`, and Caps Lock and Num Lock are dropped, so Shift
// with Caps Lock is plain shift.
TEST(ViewKeys, OneReaderOfTheHeldModifiers) {
  for (const StateCase& c : {
           StateCase{"nothing", 0, none},
           StateCase{"Ctrl", GDK_CONTROL_MASK, ctrl},
           StateCase{"Ctrl+Shift", GDK_CONTROL_MASK | GDK_SHIFT_MASK, ctrl_shift},
           StateCase{"Alt", GDK_MOD1_MASK, KeyModifiers{.alt = true}},
           // Meta rides on Alt's modifier in most keymaps; alone it is Alt too.
           StateCase{"Meta", GDK_META_MASK, KeyModifiers{.alt = true}},
           StateCase{"Ctrl+Alt+Meta", GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_META_MASK, ctrl_alt},
           StateCase{"Super", GDK_SUPER_MASK, super},
           StateCase{"Hyper", GDK_HYPER_MASK, super},
           StateCase{"Ctrl+Super", GDK_CONTROL_MASK | GDK_SUPER_MASK, ctrl_super},
           StateCase{"Caps Lock and Num Lock", GDK_LOCK_MASK | GDK_MOD2_MASK, none},
           StateCase{"Shift with Caps Lock", GDK_SHIFT_MASK | GDK_LOCK_MASK, shift},
       }) {
    SCOPED_TRACE(c.name);
    // KeyModifiers is compared with ==, so all four fields must match.
    EXPECT_EQ(modifiers_of_state(c.state), c.modifiers);
  }
}

}  // namespace
}  // namespace zarvelon::host
