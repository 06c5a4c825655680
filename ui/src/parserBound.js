// How many elements the engine's HTML parser can build from a body's markup, bounded from above before the
// markup reaches it, in one pass linear in the markup's length.
//
// A few bytes can become many elements: a formatting element (b, i, a, font, …) left open stays on the
// parser's list of active formatting elements, and each time the elements of that list have been closed
// (a paragraph or a block ends around them) the next text or inline tag opens a copy of every one again.
// Four hundred open <b> with different attributes before two thousand short blocks are 800,000 elements
// from 30 KB. The bound follows that list and the blocks that are open: every start tag counts as the
// element it opens and the copies the parser may open before it, every text as the copies it may open.
// Where the markup leaves it unsure what the parser does, the bound takes the dearer outcome:
// - a formatting element leaves the list only at its own end tag, and only when no table, cell, object or
//   template began after it (the parser's markers and scopes), when an end tag of its name cannot close an
//   element the parser dropped from its list instead (the parser keeps three alike at most and drops the
//   oldest, which may still be open), and when fewer than eight blocks opened after it may still be open
//   (the parser's adoption stops after eight steps and leaves a copy behind);
// - the list holds at most three alike (same name and attributes) and one <a>, as the parser's does;
// - a block is known to be open, and to be the innermost, only until anything happens that may close a
//   block in a way not followed here; after that, what closes blocks may close the list's elements too;
// - SVG, MathML, <select> and <noscript> (which the parser reads otherwise, or reads as markup or as text
//   depending on where it parses) and a <col> while the parser waits for a template's first tag make the
//   rest count blindly: every "<" as an element and a copy of everything that may be on the list.
import { COMMENT, END, EOF, HtmlTokenizer, LETTERS, NOTHING, PLAINTEXT, RAWTEXT, RCDATA, SCRIPT_DATA, TEXT } from './htmlTokens.js';

const FORMATTING = new Set(['a', 'b', 'big', 'code', 'em', 'font', 'i', 'nobr', 's', 'small', 'strike', 'strong', 'tt', 'u']);

// Start tags after which the tree builder reads raw text.
export const RAW_TEXT_KINDS = Object.freeze({
  script: SCRIPT_DATA,
  style: RAWTEXT,
  xmp: RAWTEXT,
  iframe: RAWTEXT,
  noembed: RAWTEXT,
  noframes: RAWTEXT,
  noscript: RAWTEXT,
  title: RCDATA,
  textarea: RCDATA,
  plaintext: PLAINTEXT,
});

// Start tags after which the parser reads markup in ways this bound does not follow.
const READ_OTHERWISE = new Set(['svg', 'math', 'select', 'noscript']);

// Start tags that close no element in any mode the parser is in here (those of an option close an option);
// so do custom and prefixed ones (a name with "-" or ":"), which no version of the parser knows.
const CLOSE_NOTHING = new Set([
  'b', 'big', 'code', 'em', 'font', 'i', 's', 'small', 'strike', 'strong', 'tt', 'u', 'span', 'br', 'wbr', 'img',
  'image', 'input', 'area', 'embed', 'param', 'source', 'track', 'keygen', 'textarea', 'iframe', 'noembed',
  'noframes', 'applet', 'marquee', 'object', 'template', 'base', 'basefont', 'bgsound', 'link', 'meta', 'script',
  'style', 'title', 'option', 'optgroup', 'html', 'body', 'head', 'frame', 'abbr', 'bdi', 'bdo', 'cite', 'data',
  'del', 'dfn', 'ins', 'kbd', 'label', 'mark', 'q', 'ruby', 'samp', 'sub', 'sup', 'time', 'var', 'audio', 'video',
  'canvas', 'picture', 'output', 'meter', 'progress', 'slot', 'map',
]);
// Start tags that close an open paragraph first (some engines' versions know fewer of them).
const CLOSE_PARAGRAPH = new Set([
  'address', 'article', 'aside', 'blockquote', 'center', 'details', 'dialog', 'dir', 'div', 'dl', 'fieldset',
  'figcaption', 'figure', 'footer', 'header', 'hgroup', 'main', 'menu', 'nav', 'ol', 'p', 'search', 'section',
  'summary', 'ul', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'pre', 'listing', 'form', 'li', 'dd', 'dt', 'plaintext',
  'table', 'hr', 'xmp',
]);
// Start tags that close an open element of their own kind.
const CLOSE_OWN_KIND = { li: ['li'], dd: ['dd', 'dt'], dt: ['dd', 'dt'] };
// These close only elements that end by themselves (a paragraph, a list item), never a formatting element.
const CLOSE_ONLY_IMPLIED = new Set(['rb', 'rp', 'rt', 'rtc']);

// Tags that older versions of the parser read as any other tag (which reopens the list's elements and
// closes nothing), and newer ones as what closes a paragraph or a ruby's text first (and reopens nothing).
const READ_BY_VERSION = new Set(['search', 'dialog', 'rb', 'rtc']);

// Start tags before which the parser never reopens the list's formatting elements.
const NOT_REOPENING = new Set([
  'address', 'article', 'aside', 'blockquote', 'center', 'details', 'dir', 'div', 'dl', 'fieldset', 'figcaption',
  'figure', 'footer', 'header', 'hgroup', 'main', 'menu', 'nav', 'ol', 'p', 'section', 'summary', 'ul', 'h1', 'h2',
  'h3', 'h4', 'h5', 'h6', 'pre', 'listing', 'form', 'li', 'dd', 'dt', 'plaintext', 'table', 'hr', 'textarea',
  'iframe', 'noembed', 'param', 'source', 'track', 'rp', 'rt', 'html', 'body', 'head', 'frameset',
  'frame', 'caption', 'col', 'colgroup', 'tbody', 'td', 'tfoot', 'th', 'thead', 'tr', 'base', 'basefont', 'bgsound',
  'link', 'meta', 'noframes', 'script', 'style', 'template', 'title',
]);

// Elements that stay open until closed and that the parser treats as blocks ("special"); a superset, so
// that none open is missed.
const BLOCKS = new Set([
  'address', 'applet', 'article', 'aside', 'blockquote', 'button', 'caption', 'center', 'colgroup', 'dd', 'details',
  'dialog', 'dir', 'div', 'dl', 'dt', 'fieldset', 'figcaption', 'figure', 'footer', 'form', 'h1', 'h2', 'h3', 'h4',
  'h5', 'h6', 'header', 'hgroup', 'li', 'listing', 'main', 'marquee', 'menu', 'menuitem', 'nav', 'object', 'ol', 'p',
  'pre', 'search', 'section', 'summary', 'table', 'tbody', 'td', 'template', 'tfoot', 'th', 'thead', 'tr', 'ul',
]);
const HEADINGS = new Set(['h1', 'h2', 'h3', 'h4', 'h5', 'h6']);
// Blocks that end the parser's scopes or put a marker on its list.
const SCOPE_ENDS = new Set(['applet', 'caption', 'marquee', 'object', 'table', 'td', 'template', 'th']);
// After one of these the parser may be in a table's modes, where these close what the table holds and
// white space alone is put in place with nothing reopened.
const TABLE_PARTS = new Set(['table', 'caption', 'colgroup', 'col', 'tbody', 'thead', 'tfoot', 'tr', 'td', 'th']);
// Elements a table tag makes the parser add (a row group and a row around a cell, a column group), and
// those of an old <isindex>.
const ADDED = { td: 2, th: 2, tr: 1, col: 1, isindex: 4 };

// The parser's bounds on its list of active formatting elements.
const ALIKE_KEPT = 3;
const ADOPTION_STEPS = 8;
const ADOPTION_COPIES = 4; // a copy of the formatting element and of up to three between it and the block

// A text as the tokenizer hands it on: line ends as line feeds, NUL as the replacement character.
const asRead = (text) => text.replace(/\r\n?/g, '\n').replaceAll('\u0000', '\ufffd');

// A formatting element's identity for the "three alike" rule: its name and attributes as the parser reads
// them, or null when a character reference could make it equal to others that read differently.
function identity(name, attributes) {
  const pairs = [];
  for (const [attribute, value] of attributes) {
    if (value.includes('&')) return null;
    pairs.push(`${asRead(attribute)}\u0000${asRead(value)}`);
  }
  return `${name}\u0001${pairs.sort().join('\u0001')}`;
}

class ParserModel {
  constructor(most) {
    this.most = most;
    this.bound = 0;
    this.time = 0; // one tick per tag or text
    // The list: per name its entries {time, epoch, key, removed} in push order, all in push order, per key
    // how many; `copies`, the most copies one reopening can make of them.
    this.entries = new Map();
    this.pushed = [];
    this.alike = new Map();
    this.fuzzy = new Map(); // per name, entries whose key is null
    this.copies = 0;
    this.mayHaveOrphan = new Set(); // names whose end tag may close an element the parser dropped from its list
    this.unsureLast = new Set(); // names whose last entry here may be gone from the parser's list
    // The list's elements may have been closed since they were last reopened.
    this.closed = false;
    this.lastReopen = -1;
    this.epoch = 0; // tables, cells, objects and templates begun so far
    this.alive = 0;
    this.behindMarker = 0; // entries of an earlier epoch, which may be behind a marker
    this.sawTable = false;
    // The blocks that may be open, innermost last ({name, time, events}), and how many of each name. A
    // block is surely open, and no other block opened after it is, while `events` is still the number of
    // block events: anything that may have closed a block in a way not followed here.
    this.blocks = [];
    this.openBlocks = new Map();
    this.blockEvents = 0;
  }

  count(elements) {
    this.bound += elements;
  }

  // Before a tag or a text after which the parser may reopen the list's closed elements, or may not: as
  // many copies as it could make, and the elements may be closed still.
  mayReopen() {
    if (!this.closed) return;
    this.count(this.copies);
    if (this.copies > 0) this.lastReopen = this.time;
  }

  // The parser reopens the list's closed elements after its last marker: those before a marker (put
  // there by a cell, an object or a template begun after them) stay closed until it goes, and no end
  // of a cell or object here says when.
  reopen() {
    if (!this.closed) return;
    this.mayReopen();
    this.closed = this.behindMarker > 0;
  }

  text(holds) {
    this.time++;
    // NUL is left out, and white space alone in a table may be put there as it is, with nothing reopened.
    if (holds === LETTERS || (holds !== NOTHING && !this.sawTable)) this.reopen();
    else this.mayReopen();
  }

  // Whether an element of the list may have been opened after `time`.
  listOpenedAfter(time) {
    if (this.lastReopen > time) return true;
    while (this.pushed.length > 0 && this.pushed.at(-1).removed) this.pushed.pop();
    return this.pushed.length > 0 && this.pushed.at(-1).time > time;
  }

  hasBlock(names) {
    return names.some((name) => (this.openBlocks.get(name) ?? 0) > 0);
  }

  surelyInnermost(names) {
    const innermost = this.blocks.at(-1);
    return innermost !== undefined && names.includes(innermost.name) && innermost.events === this.blockEvents;
  }

  pushBlock(name) {
    this.blocks.push({ name, time: this.time, events: this.blockEvents });
    this.openBlocks.set(name, (this.openBlocks.get(name) ?? 0) + 1);
  }

  popBlock() {
    const { name } = this.blocks.pop();
    this.openBlocks.set(name, this.openBlocks.get(name) - 1);
  }

  // The innermost block, surely open, is closed: with it what of the list was opened inside it.
  closeInnermost() {
    const { time } = this.blocks.at(-1);
    this.popBlock();
    if (this.listOpenedAfter(time)) this.closed = true;
  }

  // The parser closes the innermost open block named one of `names`, when there is one.
  closeInnermostOf(names) {
    if (!this.hasBlock(names)) return;
    if (this.surelyInnermost(names)) this.closeInnermost();
    else this.closeUnknown();
  }

  // Blocks and what they hold may have been closed, which ones is not known.
  closeUnknown() {
    this.blockEvents++;
    this.closed = true;
  }

  // Blocks opened after `time` and maybe still open.
  blocksAfter(time) {
    let low = 0;
    let high = this.blocks.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (this.blocks[middle].time > time) high = middle;
      else low = middle + 1;
    }
    return this.blocks.length - low;
  }

  // The entry of `name` that the parser's end tag would adopt: the last one here, unless that may be gone
  // from the parser's list; then the earliest stands for any.
  adopted(name) {
    const list = this.entries.get(name);
    if (!list || list.length === 0) return null;
    return this.unsureLast.has(name) || this.mayHaveOrphan.has(name) ? list[0] : list.at(-1);
  }

  // What the parser's adoption of the formatting element `name` may build.
  adoptionCost(name) {
    const entry = this.adopted(name);
    if (entry === null) return 0;
    if (entry.epoch !== this.epoch) return ADOPTION_STEPS * ADOPTION_COPIES;
    return ADOPTION_COPIES * Math.min(ADOPTION_STEPS, this.blocksAfter(entry.time));
  }

  push(name, attributes) {
    const key = identity(name, attributes);
    let list = this.entries.get(name);
    if (!list) this.entries.set(name, (list = []));
    if (name === 'a') {
      if (list.length === 0) this.copies += 1;
    } else {
      const fuzzy = this.fuzzy.get(name) ?? 0;
      const same = key === null ? list.length : (this.alike.get(key) ?? 0) + fuzzy;
      if (same >= ALIKE_KEPT) this.mayHaveOrphan.add(name);
      if (key === null) {
        this.fuzzy.set(name, fuzzy + 1);
        this.copies += 1;
      } else {
        const alike = this.alike.get(key) ?? 0;
        if (alike < ALIKE_KEPT) this.copies += 1;
        this.alike.set(key, alike + 1);
      }
    }
    this.alive++;
    const entry = { time: this.time, epoch: this.epoch, key, removed: false };
    list.push(entry);
    this.pushed.push(entry);
  }

  // Takes the last entry of `name` off the list when the parser surely does too; whether it did.
  removeLast(name, { surely = false } = {}) {
    const list = this.entries.get(name);
    if (!list || list.length === 0) return false;
    const entry = list.at(-1);
    if (
      entry.epoch !== this.epoch ||
      (!surely && (this.mayHaveOrphan.has(name) || this.blocksAfter(entry.time) >= ADOPTION_STEPS))
    ) {
      this.unsureLast.add(name);
      return false;
    }
    list.pop();
    entry.removed = true;
    this.alive--;
    if (list.length === 0) this.unsureLast.delete(name);
    if (name === 'a') {
      if (list.length === 0) this.copies -= 1;
    } else if (entry.key === null) {
      this.fuzzy.set(name, this.fuzzy.get(name) - 1);
      this.copies -= 1;
    } else {
      const alike = this.alike.get(entry.key);
      if (alike <= ALIKE_KEPT) this.copies -= 1;
      this.alike.set(entry.key, alike - 1);
    }
    return true;
  }

  // The parser's end tag of a formatting element, or a start tag that makes it close one.
  adopt(name) {
    const entry = this.adopted(name);
    if (entry === null) return;
    const cost = this.adoptionCost(name);
    this.count(cost);
    const removed = this.removeLast(name, { surely: name === 'a' });
    // It closes the element and what was opened after it.
    if (cost > 0 || !removed || this.listOpenedAfter(entry.time)) this.closed = true;
  }

  start(name, attributes) {
    this.time++;
    const inTable = this.sawTable;
    if (TABLE_PARTS.has(name)) this.sawTable = true;
    this.count(1 + (ADDED[name] ?? 0));
    if (name === 'a') this.adopt('a');
    else if (name === 'nobr') {
      this.reopen();
      this.adopt('nobr');
    } else if (CLOSE_ONLY_IMPLIED.has(name)) {
      if (this.blocks.length > 0) this.blockEvents++;
    } else if (!CLOSE_NOTHING.has(name) && !/[-:]/.test(name)) this.closeBefore(name, inTable);
    if (READ_BY_VERSION.has(name)) this.mayReopen();
    else if (!NOT_REOPENING.has(name)) this.reopen();
    if (FORMATTING.has(name)) this.push(name, attributes);
    if (SCOPE_ENDS.has(name)) {
      this.epoch++;
      this.behindMarker = this.alive;
    }
    if (BLOCKS.has(name)) this.pushBlock(name);
  }

  // What a start tag that closes elements closes before its own element.
  closeBefore(name, inTable) {
    const known = CLOSE_OWN_KIND[name] !== undefined || CLOSE_PARAGRAPH.has(name) || TABLE_PARTS.has(name) || name === 'button';
    if (!known) return this.closeUnknown();
    const ownKind = CLOSE_OWN_KIND[name];
    if (ownKind) this.closeInnermostOf(ownKind);
    if (READ_BY_VERSION.has(name) && this.hasBlock(['p'])) this.closeUnknown();
    else if (CLOSE_PARAGRAPH.has(name)) this.closeInnermostOf(['p']);
    if ((HEADINGS.has(name) && this.hasBlock([...HEADINGS])) || (name === 'button' && this.hasBlock(['button']))) this.closeUnknown();
    if (TABLE_PARTS.has(name) && inTable) this.closeUnknown();
  }

  end(name) {
    this.time++;
    if (name === 'br') {
      // Taken as a <br>.
      this.count(1);
      this.reopen();
      return;
    }
    // An end tag of a paragraph that is not surely open makes an empty one.
    if (name === 'p' && !this.surelyInnermost(['p'])) this.count(1);
    if (FORMATTING.has(name)) {
      // The parser adopts one on its list, or else may close one it dropped from it.
      if (this.adopted(name) !== null) this.adopt(name);
      else if (this.mayHaveOrphan.has(name)) this.closed = true;
      return;
    }
    if (!BLOCKS.has(name)) {
      // An element of another name closes what was opened after it.
      if (this.copies > 0) this.closed = true;
      return;
    }
    const names = HEADINGS.has(name) ? [...HEADINGS] : [name];
    // In a table the end of a row, a row group or the table ends the cell in it, even when the row was
    // added by the parser.
    if (TABLE_PARTS.has(name) && this.sawTable && !this.surelyInnermost(names)) {
      if (names.includes(this.blocks.at(-1)?.name)) this.popBlock();
      this.closeUnknown();
    } else if (this.hasBlock(names) && !this.surelyInnermost(names) && names.includes(this.blocks.at(-1).name)) {
      // Perhaps not this one, but one of its name it is, if any: closed, and no telling what else.
      this.popBlock();
      this.closeUnknown();
    } else this.closeInnermostOf(names);
  }

  // The rest of the markup from `from`, counted without following the tree builder.
  blindly(html, from) {
    let copies = this.copies;
    this.count(copies);
    const length = html.length;
    for (let lt = html.indexOf('<', from); lt !== -1 && this.bound <= this.most; lt = html.indexOf('<', lt + 1)) {
      const next = html.charCodeAt(lt + 1);
      const end = next === 0x2f;
      const name = shortName(html, end ? lt + 2 : lt + 1, length);
      if (name === null) {
        if (next === 0x21 || next === 0x3f || end) this.count(copies); // a comment splits a text in two
        continue;
      }
      // The element (an end tag makes one only as a paragraph or a line break), the copies reopened
      // before it and before the text after it.
      if (!end) this.count(1 + 2 * copies + (ADDED[name] ?? 0));
      else this.count(name === 'p' || name === 'br' ? 1 + 2 * copies : copies);
      if (FORMATTING.has(name) && (end || name === 'a' || name === 'nobr')) this.count(ADOPTION_STEPS * ADOPTION_COPIES + copies);
      if (!end && FORMATTING.has(name)) copies += 1;
    }
    return this.bound;
  }
}

// The lower-case name of a tag whose name starts at `at`, when it is one of the few that matter here
// (none is longer than ten letters); null when no tag starts there.
function shortName(html, at, length) {
  const first = html.charCodeAt(at);
  if (!((first | 0x20) >= 0x61 && (first | 0x20) <= 0x7a)) return null;
  let end = at;
  while (end < length && end - at <= 10) {
    const code = html.charCodeAt(end);
    if (code === 0x20 || code === 0x0a || code === 0x09 || code === 0x0c || code === 0x0d || code === 0x2f || code === 0x3e) break;
    end++;
  }
  return end - at > 10 ? '' : html.slice(at, end).toLowerCase();
}

// An upper bound on the elements the parser builds from `html` (a body, parsed as a template's content),
// or a number past `most` as soon as it passes it.
export function parserElementBound(html, most = Infinity) {
  const model = new ParserModel(most);
  const tokens = new HtmlTokenizer(html);
  let sawStart = false;
  let sawTemplate = false;
  let rawElement = null; // the raw-text element whose end tag comes next
  for (let kind = tokens.next(); kind !== EOF && model.bound <= most; kind = tokens.next()) {
    if (kind === TEXT) {
      if (!tokens.inElement) model.text(tokens.textHolds());
      continue;
    }
    if (kind === COMMENT) continue;
    const { name } = tokens;
    if (kind === END) {
      // The end of a raw-text element closes that element alone.
      if (name === rawElement) rawElement = null;
      else model.end(name);
      continue;
    }
    model.start(name, tokens.attributes);
    // A <col> read while the parser waits for a template's first tag puts it in a mode that leaves out
    // the tags that follow, raw-text ones among them.
    if (READ_OTHERWISE.has(name) || (name === 'col' && (!sawStart || sawTemplate))) return model.blindly(html, tokens.at);
    sawStart = true;
    if (name === 'template') sawTemplate = true;
    const raw = RAW_TEXT_KINDS[name];
    if (raw !== undefined) {
      tokens.rawText(raw);
      rawElement = raw === PLAINTEXT ? null : name;
    }
  }
  return model.bound;
}
