// Break opportunities in long words. The stylesheet lets a word wider than its line break at any character
// (overflow-wrap: anywhere), but the engine finds those places in time that grows faster than the word's
// length: one word of a million letters, in a title or a body, held the window for minutes. A <wbr> after
// every LONGEST_UNBROKEN characters of a longer run bounds that work by the run's length. Words of real
// text are far shorter and get none, and the text itself (what is copied, searched, read aloud) stays as
// it was.
//
// A run is what the engine's line breaker sees as one word: it goes on across inline elements and
// comments (`x<i></i>x` is one word), and only the blanks at which the engine really breaks end it.
export const LONGEST_UNBROKEN = 64;

// The white space the engine breaks lines at. Carriage return and form feed are not among them: a run of
// letters joined by either is one word to the line breaker, and so is one joined by a no-break space.
const isBlank = (unit) => unit === 0x20 || unit === 0x09 || unit === 0x0a;
const ZERO_WIDTH_JOINER = 0x200d;
const isRegionalIndicator = (point) => point >= 0x1f1e6 && point <= 0x1f1ff;
// A mark (a Hebrew point, an accent, a variation selector), a joiner, a skin tone, or a tag of an emoji
// flag belongs to the character before it.
const CLINGS = /^[\p{M}\u200c\u200d\u{1f3fb}-\u{1f3ff}\u{e0020}-\u{e007f}]$/u;

// Reads text in document order, piece by piece, and says where breaks go: after LONGEST_UNBROKEN code
// units of a run, moved on past a character's marks and out of an emoji sequence (a skin tone, a flag's
// second half, what follows a joiner), but never past twice that (a run of marks alone still breaks) and
// never into a surrogate pair. One pass; the run carries over from one piece to the next until `end`.
export class RunScanner {
  constructor() {
    this.end();
  }

  // The engine breaks here whatever the text: a block's edge, a line break, a <wbr>.
  end() {
    this.run = 0;
    this.afterJoiner = false;
    this.indicators = 0; // regional indicators right before the current place
  }

  // The offsets in `text` before which a break goes.
  feed(text) {
    const breaks = [];
    for (let at = 0; at < text.length; ) {
      const point = text.codePointAt(at);
      const size = point > 0xffff ? 2 : 1;
      if (isBlank(point)) {
        this.end();
        at += 1;
        continue;
      }
      if (this.run >= LONGEST_UNBROKEN && (this.run >= 2 * LONGEST_UNBROKEN || !this.clings(point))) {
        breaks.push(at);
        this.run = 0;
        this.afterJoiner = false;
        this.indicators = 0;
      }
      this.run += size;
      this.afterJoiner = point === ZERO_WIDTH_JOINER;
      this.indicators = isRegionalIndicator(point) ? this.indicators + 1 : 0;
      at += size;
    }
    return breaks;
  }

  clings(point) {
    if (this.afterJoiner) return true;
    if (isRegionalIndicator(point)) return this.indicators % 2 === 1;
    return point >= 0x0300 && CLINGS.test(String.fromCodePoint(point));
  }
}

// The places to break one text on its own.
export function wordBreaks(text) {
  return new RunScanner().feed(text);
}

const SHOW_ELEMENT_AND_TEXT = 0x1 | 0x4; // NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT
const TEXT_NODE = 3;
// Text that is not laid out as lines of the page.
const NOT_LAID_OUT = new Set(['SCRIPT', 'STYLE', 'TEXTAREA', 'TITLE', 'TEMPLATE']);
// Elements laid out inside the line of the text around them. Every other element (a paragraph, a list
// item, a cell, a line break) starts and ends a run; an element not named here is taken as one, so a
// name missing from this list can only give a run a break too many, never let one grow unbounded.
const INLINE_ELEMENTS = new Set([
  'A', 'ABBR', 'B', 'BDI', 'BDO', 'CITE', 'CODE', 'DEL', 'DFN', 'EM', 'FONT', 'I', 'IMG', 'INPUT', 'INS', 'KBD',
  'LABEL', 'MARK', 'Q', 'S', 'SAMP', 'SMALL', 'SPAN', 'STRONG', 'SUB', 'SUP', 'TIME', 'U', 'VAR',
]);

// The element whose edges bound the runs of the text under `node`: its nearest ancestor that is not inline.
function runHolder(node) {
  let element = node.parentNode;
  while (element && INLINE_ELEMENTS.has(element.tagName)) element = element.parentNode;
  return element;
}

// Every text node under `root` (an element or a fragment) with the breaks that go into it, in document order.
export function runBreaks(root, doc = root.ownerDocument) {
  const found = [];
  const scanner = new RunScanner();
  let holder = null;
  let laidOut = true;
  const walker = doc.createTreeWalker(root, SHOW_ELEMENT_AND_TEXT);
  for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
    if (node.nodeType !== TEXT_NODE) {
      if (!INLINE_ELEMENTS.has(node.tagName)) scanner.end();
      continue;
    }
    const holds = runHolder(node);
    if (holds !== holder) {
      scanner.end();
      holder = holds;
      // These hold text alone, so the text's own holder is the one to ask.
      laidOut = !NOT_LAID_OUT.has(holds?.tagName);
    }
    if (!laidOut) continue;
    const breaks = scanner.feed(node.data);
    if (breaks.length > 0) found.push({ node, breaks });
  }
  return found;
}

// Puts a <wbr> into every place where a run of the text under `root` needs a break.
export function breakLongWords(root, doc = root.ownerDocument) {
  for (const { node, breaks } of runBreaks(root, doc)) {
    const text = node.data;
    const pieces = doc.createDocumentFragment();
    let from = 0;
    for (const at of breaks) {
      if (at > from) pieces.appendChild(doc.createTextNode(text.slice(from, at)));
      pieces.appendChild(doc.createElement('wbr'));
      from = at;
    }
    pieces.appendChild(doc.createTextNode(text.slice(from)));
    node.parentNode.replaceChild(pieces, node);
  }
}
