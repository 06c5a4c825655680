#pragma once
// Where a find in the page stands, and the line the find bar shows for it, kept without GTK so it
// can be tested. The engine answers each search and each count later, in the order they were
// asked; only the answer to the newest request counts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarvelon::host {

// Matches counted past this many are shown as "more than" it.
inline constexpr std::uint32_t most_matches_counted = 1000;

inline constexpr std::string_view not_found_text = "לא נמצא";

class FindProgress {
 public:
  // A new search from the top of the page (its first match is the first one shown) and a count.
  void search_started();
  // A step to the next or previous match, from the one shown (around the end of the page).
  void step_started(bool forward);
  void found();
  void not_found();
  // The engine's count; more than `most_matches_counted` comes as any larger number.
  void counted(std::uint32_t matches);
  // The user may have moved the engine's place in the page (a click in it): the match shown is
  // no longer known by its number until the next new search.
  void place_lost();
  // The page changed under the search (another view): nothing is shown until a new search.
  void reset();

  // Nothing asked yet, or reset: the next Enter starts a new search rather than a step.
  bool idle() const { return !asked_; }
  bool failed() const { return !searches_pending_ && failed_; }
  // The newest answer says the text is not in the page.
  bool nothing_found() const;
  // "3 מתוך 12", "12 התאמות", "לא נמצא", or empty while answers are awaited.
  std::string status_text() const;

 private:
  bool asked_ = false;
  unsigned searches_pending_ = 0;
  unsigned counts_pending_ = 0;
  bool failed_ = false;
  std::optional<std::uint32_t> matches_;   // the newest count
  std::optional<std::uint32_t> position_;  // 1-based number of the match shown, when known
};

}  // namespace zarvelon::host
