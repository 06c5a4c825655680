// Break opportunities in long words. The stylesheet lets a word wider than its line break at any character
// (overflow-wrap: anywhere), but the engine finds those places in time that grows faster than the word's
// length: one word of a million letters, in a title or a body, held the window for minutes. A <wbr> after
// every LONGEST_UNBROKEN characters of a longer run bounds that work by the run's length. Words of real
// text are far shorter and get none, and the text itself (what is copied, searched, read aloud) stays as
// it was.
export const LONGEST_UNBROKEN = 64;

// Characters that separate words for the line breaker: the document's white space.
const isBlank = (unit) => unit === 0x20 || unit === 0x09 || unit === 0x0a || unit === 0x0d || unit === 0x0c;
const isLowSurrogate = (unit) => unit >= 0xdc00 && unit <= 0xdfff;
// A mark (a Hebrew point, an accent), a joiner or a variation selector belongs to the character before it.
const CLINGS = /^[\p{M}\u200c\u200d]$/u;
const ZERO_WIDTH_JOINER = 0x200d;

function clingsToPrevious(text, at) {
  const unit = text.charCodeAt(at);
  if (isLowSurrogate(unit) || text.charCodeAt(at - 1) === ZERO_WIDTH_JOINER) return true;
  return unit >= 0x0300 && CLINGS.test(String.fromCodePoint(text.codePointAt(at)));
}

// The positions of `text` where a break goes: after LONGEST_UNBROKEN code units of a run without white
// space, moved on past a character's marks, but never past twice that (a run of marks alone still breaks)
// and never into a surrogate pair. One pass.
export function wordBreaks(text) {
  const breaks = [];
  let runStart = 0;
  for (let at = 0; at < text.length; at++) {
    if (isBlank(text.charCodeAt(at))) {
      runStart = at + 1;
      continue;
    }
    const run = at - runStart;
    if (run < LONGEST_UNBROKEN) continue;
    const fits = run < 2 * LONGEST_UNBROKEN ? !clingsToPrevious(text, at) : !isLowSurrogate(text.charCodeAt(at));
    if (fits) {
      breaks.push(at);
      runStart = at;
    }
  }
  return breaks;
}

const SHOW_TEXT = 0x4; // NodeFilter.SHOW_TEXT
// Text that is not laid out as lines of the page.
const NOT_LAID_OUT = new Set(['SCRIPT', 'STYLE', 'TEXTAREA', 'TITLE']);

function longTextNodes(root, doc) {
  const found = [];
  const walker = doc.createTreeWalker(root, SHOW_TEXT);
  for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
    if (node.data.length > LONGEST_UNBROKEN && !NOT_LAID_OUT.has(node.parentNode?.tagName)) found.push(node);
  }
  return found;
}

// Puts a <wbr> into every place `wordBreaks` finds in the text under `root` (an element or a fragment).
export function breakLongWords(root, doc = root.ownerDocument) {
  for (const node of longTextNodes(root, doc)) {
    const text = node.data;
    const breaks = wordBreaks(text);
    if (breaks.length === 0) continue;
    const pieces = doc.createDocumentFragment();
    let from = 0;
    for (const at of breaks) {
      pieces.appendChild(doc.createTextNode(text.slice(from, at)));
      pieces.appendChild(doc.createElement('wbr'));
      from = at;
    }
    pieces.appendChild(doc.createTextNode(text.slice(from)));
    node.parentNode.replaceChild(pieces, node);
  }
}
