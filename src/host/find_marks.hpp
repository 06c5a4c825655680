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
  // Marks the matches of `query` (at most `most` of them) and leaves the page without a selection,
  // for a new search from the top to follow. An empty query takes the marks away and nothing else.
  void mark(const std::string& query, std::uint32_t most);

 private:
  WebKitWebView* view_;
  std::unique_ptr<WebKitUserStyleSheet, UserStyleSheetUnref> colours_;
  bool shown_ = false;
};

}  // namespace zarvelon::host
