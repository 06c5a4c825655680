// An article body is HTML from the site or a pack: content, never part of the page. The view's markup
// carries it escaped in an attribute of its container, so no tag of the body can close that container or
// reach the markup around it. Once the view's markup is in place the body is parsed apart, in an inert
// template (nothing loads, nothing runs), cleaned to what articles are written with, held to a budget,
// given places to break its overlong words, and put into the container.
import { DROPPED_SELECTOR, isDroppedWhole, sanitizeBody } from './bodySanitizer.js';
import { INLINE_ELEMENTS, breakLongWords, runHolder } from './longWords.js';
import { escapeHtml } from './queries.js';

// The element that holds a body; nothing of a body is ever outside one.
export const BODY_CONTAINER = '.prose';
const BODY_ATTRIBUTE = 'data-body';

// What a body may hold once parsed and cleaned. A body past any of these would cost the window more than
// its length is worth (a small body can make the parser build hundreds of thousands of elements); it is
// shown as its plain text instead. Real articles stay far below: each body of the sample has well under a
// hundred elements, nested a handful deep, and a handful of headings.
export const BODY_BUDGET = Object.freeze({ elements: 20_000, depth: 100, headings: 500 });
// Its plain text comes in at most this many paragraphs: shorter blocks are joined.
export const PLAIN_PARAGRAPHS = 2_000;
export const PLAIN_NOTE = 'הזרוולה הזאת מוצגת כטקסט פשוט: המבנה שלה גדול או מסובך מכדי להציג אותו כמו שהוא.';
const PLAIN_ATTRIBUTE = 'data-plain';

export function bodyContainer(html, { plain = false } = {}) {
  return `<div class="prose" ${BODY_ATTRIBUTE}="${escapeHtml(html)}"${plain ? ` ${PLAIN_ATTRIBUTE}=""` : ''}></div>`;
}

const SHOW_TEXT = 0x4;
const ELEMENT_NODE = 1;

// Whether the engine starts a new line before `node` within `holder`: the nearest node before it on its
// way up is a block or a line break.
function followsBreak(node, holder) {
  for (let at = node; at && at !== holder; at = at.parentNode) {
    const before = at.previousSibling;
    if (before) return before.nodeType === ELEMENT_NODE && !INLINE_ELEMENTS.has(before.tagName);
  }
  return false;
}

// The text of a parsed body, one entry per block of it, white space collapsed, without what the cleaning
// drops (a script, a select's options). A body over its budget may hold hundreds of thousands of
// elements: they are removed and walked by the engine's own selector and walker, and only text nodes
// reach the script.
function blockTexts(fragment, doc) {
  for (const element of fragment.querySelectorAll(DROPPED_SELECTOR)) element.remove();
  for (const element of fragment.querySelectorAll('input')) if (isDroppedWhole(element)) element.remove();
  const texts = [];
  let pieces = [];
  let holder = null;
  const flush = () => {
    const text = pieces.join('').replace(/\s+/g, ' ').trim();
    if (text !== '') texts.push(text);
    pieces = [];
  };
  const walker = doc.createTreeWalker(fragment, SHOW_TEXT);
  for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
    const holds = runHolder(node);
    if (holds !== holder || followsBreak(node, holds)) flush();
    holder = holds;
    pieces.push(node.data);
  }
  flush();
  return texts;
}

// At most `most` paragraphs: consecutive texts joined by a blank, in groups of equal size.
function paragraphsOf(texts, most) {
  if (texts.length <= most) return texts;
  const size = Math.ceil(texts.length / most);
  const joined = [];
  for (let at = 0; at < texts.length; at += size) joined.push(texts.slice(at, at + size).join(' '));
  return joined;
}

// A body over its budget: a note that says so, then its text in paragraphs.
function plainBody(fragment, doc) {
  const shown = doc.createDocumentFragment();
  const note = doc.createElement('p');
  note.setAttribute('class', 'notice');
  note.textContent = PLAIN_NOTE;
  shown.appendChild(note);
  for (const text of paragraphsOf(blockTexts(fragment, doc), PLAIN_PARAGRAPHS)) {
    const paragraph = doc.createElement('p');
    paragraph.textContent = text;
    shown.appendChild(paragraph);
  }
  breakLongWords(shown, doc);
  return shown;
}

// The body as a fragment of `doc`, not yet in it: {body, plain}, cleaned, or as plain text when it is over
// its budget (or `plain` says it is already). `doc` holds only the page's own elements when this runs.
export function parseBody(html, doc, { plain = false } = {}) {
  const template = doc.createElement('template');
  template.innerHTML = html;
  const parsed = template.content;
  if (!plain) {
    const { body, over } = sanitizeBody(parsed, doc, { mostElements: BODY_BUDGET.elements, mostDepth: BODY_BUDGET.depth });
    if (!over) {
      breakLongWords(body, doc);
      return { body, plain: false };
    }
  }
  return { body: plainBody(parsed, doc), plain: true };
}

// Writes view markup into `root` as the page shows it: long runs of site text given their break
// points, then every body parsed into its container (a body breaks its own runs as it is parsed).
export function putInPlace(root, markup, doc) {
  root.innerHTML = markup;
  breakLongWords(root, doc);
  placeBodies(root, doc);
}

// Fills every body container of freshly written view markup under `root`.
export function placeBodies(root, doc) {
  for (const container of root.querySelectorAll(`[${BODY_ATTRIBUTE}]`)) {
    const html = container.getAttribute(BODY_ATTRIBUTE);
    container.removeAttribute(BODY_ATTRIBUTE);
    const { body, plain } = parseBody(html, doc, { plain: container.hasAttribute(PLAIN_ATTRIBUTE) });
    container.removeAttribute(PLAIN_ATTRIBUTE);
    // A body shown as plain text has none of the headings its table of contents would lead to.
    if (plain) for (const toc of pageElements(container.parentNode, 'nav.toc')) toc.remove();
    container.replaceChildren(body);
  }
}

// The page's own elements under `root` that match `selector`: never one inside a body.
export function pageElements(root, selector) {
  return [...root.querySelectorAll(selector)].filter((element) => element.closest(BODY_CONTAINER) === null);
}

export function pageElement(root, selector) {
  return pageElements(root, selector)[0] ?? null;
}

// A link inside a body opens nothing; an anchor within the page ("#…") still scrolls to its target.
export function isBodyLinkThatLeaves(target) {
  const link = target?.closest?.('a, area');
  if (!link || link.closest(BODY_CONTAINER) === null) return false;
  return !(link.getAttribute('href') ?? '').startsWith('#');
}
