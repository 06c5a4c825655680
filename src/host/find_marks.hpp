#pragma once
// How the find bar's matches look in the page: every match marked, the current one (the engine's
// selection) marked apart, both readable in either theme. The engine's own marks keep the page's
// text colour, light on their yellow in the dark theme, so the marks are highlights of the page's
// text, found as the engine finds it.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <string>

#include "host/glib_handles.hpp"

namespace zarvelon::host {

class FindMarks {
 public:
  // `view` must outlive this object's use; it keeps no reference.
  explicit FindMarks(WebKitWebView* view);
  FindMarks(const FindMarks&) = delete;
  FindMarks& operator=(const FindMarks&) = delete;

  // The colours of the marks apply while the find bar is open.
  void show();
  void hide();
  // What becomes of the page's selection when the matches are marked: cleared, for a new search from
  // the top to follow, or kept, for a step from the current match.
  enum class Selection { cleared, kept };
  // Marks the matches of `query` (at most `most` of them). An empty query takes the marks away and
  // nothing else.
  void mark(const std::string& query, std::uint32_t most, Selection selection = Selection::cleared);

 private:
  WebKitWebView* view_;
  std::unique_ptr<WebKitUserStyleSheet, UserStyleSheetUnref> colours_;
  bool shown_ = false;
};

}  // namespace zarvelon::host
