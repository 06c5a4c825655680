/*
 * Keeps a find's state as requests go out and the engine's answers come back, and turns it into
 * the bar's status line. Each new search or step adds a pending search, and found or not_found
 * settles one; counts pair with counted the same way. Only the answer that empties its pending
 * number changes the state.
 */
#include "host/find_progress.hpp"

namespace zarvelon::host {

void FindProgress::search_started() {
  asked_ = true;
  ++searches_pending_;
  ++counts_pending_;
  failed_ = false;
  matches_.reset();
  position_ = 1;
}

void FindProgress::step_started(bool forward) {
  if (!asked_) return;
  ++searches_pending_;
  // Around the end of the page only a known count tells which match comes next.
  if (!position_ || !matches_ || counts_pending_ || *matches_ == 0 || *matches_ > most_matches_counted) {
    position_.reset();
    return;
  }
  if (forward)
    position_ = *position_ % *matches_ + 1;
  else
    position_ = *position_ == 1 ? *matches_ : *position_ - 1;
}

void FindProgress::found() {
  // With two searches pending, the older answer only brings the number to 1 and changes nothing;
  // an answer with none pending is ignored.
  if (searches_pending_ == 0 || --searches_pending_ > 0) return;
  failed_ = false;
}

void FindProgress::not_found() {
  if (searches_pending_ == 0 || --searches_pending_ > 0) return;
  failed_ = true;
  position_.reset();
}

void FindProgress::counted(std::uint32_t matches) {
  if (counts_pending_ == 0 || --counts_pending_ > 0) return;
  matches_ = matches;
  if (matches > most_matches_counted || (position_ && *position_ > matches)) position_.reset();
}

void FindProgress::place_lost() { position_.reset(); }

void FindProgress::reset() { *this = FindProgress(); }

bool FindProgress::nothing_found() const { return asked_ && (failed() || (!counts_pending_ && matches_ == 0u)); }

std::string FindProgress::status_text() const {
  if (!asked_) return {};
  if (nothing_found()) return std::string(not_found_text);
  if (counts_pending_ || !matches_) return {};
  if (*matches_ > most_matches_counted) return "יותר מ־" + std::to_string(most_matches_counted) + " התאמות";
  if (position_ && !searches_pending_) return std::to_string(*position_) + " מתוך " + std::to_string(*matches_);
  if (*matches_ == 1) return "התאמה אחת";
  return std::to_string(*matches_) + " התאמות";
}

}  // namespace zarvelon::host
