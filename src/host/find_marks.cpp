#include "host/find_marks.hpp"

#include <string_view>

namespace zarvelon::host {
namespace {

// The world of the find bar's scripts, apart from the page's own.
constexpr const char* find_world = "zarvelon-find";
constexpr std::string_view match_highlight = "zarvelon-find-match";

// A browser's find colours, the same in both themes: every match on yellow, the current one (the
// selection, whether the page has the focus or the bar's entry has it) on orange, the text in both
// black. Without these the current match is the engine's inactive selection, a light grey on the
// page's near-white, and the others are not marked at all.
std::string mark_colours() {
  // The sheet is of the page's own (author) level: the text colour of a user-level one does not reach
  // selected or highlighted text, which stays light on yellow in the dark theme. The engine paints
  // that text in -webkit-text-fill-color, so both are set.
  constexpr std::string_view black = "color: #000 !important; -webkit-text-fill-color: #000 !important;";
  return "::selection { background-color: #ff9632 !important; " + std::string(black) + " }\n::highlight(" +
         std::string(match_highlight) + ") { background-color: #ffff00 !important; " + std::string(black) + " }\n";
}

// Finds the matches in the text the page shows, as the engine's search finds them: case ignored and,
// for a query without points, the points of the text too; a match may run across inline elements.
// (Asking the engine match by match, window.find, costs milliseconds each.) Text the page does not
// show, a closed dialog or a footnote not opened, is not searched, as the engine does not search it.
// Unless asked to keep it, leaves no selection, so that the engine's search that follows starts from
// the top, as its count does. An empty query only takes the marks away.
constexpr const char* mark_script = R"(
const matches = new Highlight();
if (query !== '') {
  if (clearSelection === 1) getSelection().removeAllRanges();
  const points = /\p{M}/u;
  const folding = !points.test(query);
  // The text folded for the search, and for each of its code units the offset it comes from (null when
  // the two are the same).
  const fold = (text) => {
    const lower = text.toLowerCase();
    if (lower.length === text.length && !(folding && points.test(text))) return { folded: lower, from: null };
    let folded = '';
    const from = [];
    for (let at = 0; at < text.length; ) {
      const char = String.fromCodePoint(text.codePointAt(at));
      if (!(folding && points.test(char))) {
        const low = char.toLowerCase();
        folded += low;
        for (let i = 0; i < low.length; i++) from.push(at);
      }
      at += char.length;
    }
    from.push(text.length);
    return { folded, from };
  };
  const needle = fold(query).folded;
  const pieces = [];
  let length = 0;
  const skipped = new Set(['SCRIPT', 'STYLE', 'TEMPLATE', 'NOSCRIPT', 'TITLE', 'HEAD']);
  const walker = document.createTreeWalker(document.body ?? document.documentElement, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT, {
    acceptNode: (node) => node.nodeType === Node.TEXT_NODE || (!skipped.has(node.tagName) && node.checkVisibility({ visibilityProperty: true }))
      ? NodeFilter.FILTER_ACCEPT : NodeFilter.FILTER_REJECT,
  });
  for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
    if (node.nodeType !== Node.TEXT_NODE || node.data === '') continue;
    const { folded, from } = fold(node.data);
    pieces.push({ node, start: length, folded, from });
    length += folded.length;
  }
  const text = pieces.map((piece) => piece.folded).join('');
  // The piece that holds the folded text's code unit `at`.
  const pieceAt = (at) => {
    let [low, high] = [0, pieces.length - 1];
    while (low < high) {
      const middle = (low + high + 1) >> 1;
      if (pieces[middle].start <= at) low = middle;
      else high = middle - 1;
    }
    return pieces[low];
  };
  const offset = (piece, at) => (piece.from === null ? at - piece.start : piece.from[at - piece.start]);
  for (let at = text.indexOf(needle); at >= 0 && matches.size < most; at = text.indexOf(needle, at + needle.length)) {
    const first = pieceAt(at);
    const last = pieceAt(at + needle.length - 1);
    const range = new Range();
    range.setStart(first.node, offset(first, at));
    range.setEnd(last.node, offset(last, at + needle.length));
    matches.add(range);
  }
}
CSS.highlights.set(name, matches);
)";

}  // namespace

FindMarks::FindMarks(WebKitWebView* view)
    : view_(view),
      colours_(webkit_user_style_sheet_new(mark_colours().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                           WEBKIT_USER_STYLE_LEVEL_AUTHOR, nullptr, nullptr)) {}

void FindMarks::show() {
  if (shown_) return;
  shown_ = true;
  webkit_user_content_manager_add_style_sheet(webkit_web_view_get_user_content_manager(view_), colours_.get());
}

void FindMarks::hide() {
  if (!shown_) return;
  shown_ = false;
  webkit_user_content_manager_remove_style_sheet(webkit_web_view_get_user_content_manager(view_), colours_.get());
  mark({}, 0);
}

void FindMarks::mark(const std::string& query, std::uint32_t most, Selection selection) {
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "query", g_variant_new_string(query.c_str()));
  g_variant_builder_add(&arguments, "{sv}", "most", g_variant_new_uint32(most));
  g_variant_builder_add(&arguments, "{sv}", "name", g_variant_new_string(std::string(match_highlight).c_str()));
  // A number, as a boolean argument does not reach the script (the call then fails as a whole).
  g_variant_builder_add(&arguments, "{sv}", "clearSelection",
                        g_variant_new_uint32(selection == Selection::cleared ? 1 : 0));
  webkit_web_view_call_async_javascript_function(view_, mark_script, -1, g_variant_builder_end(&arguments), find_world,
                                                 nullptr, nullptr, nullptr, nullptr);
}

}  // namespace zarvelon::host
