// An article body is HTML from the site or a pack: content, never part of the page. The view's markup
// carries it escaped in an attribute of its container, so no tag of the body can close that container or
// reach the markup around it. Once the view's markup is in place the body is held to a budget (before the
// parser sees it, and again once cleaned), parsed apart in an inert template (nothing loads, nothing
// runs), cleaned to what articles are written with, given places to break its overlong words, and put
// into the container; a body over its budget is shown as its text instead.
import { sanitizeBody } from './bodySanitizer.js';
import { breakLongWords } from './longWords.js';
import { parserElementBound } from './parserBound.js';
import { plainParagraphs } from './plainParagraphs.js';
import { escapeHtml } from './queries.js';

// The element that holds a body; nothing of a body is ever outside one.
export const BODY_CONTAINER = '.prose';
const BODY_ATTRIBUTE = 'data-body';

// What a body may hold. A body past any of these would cost the window more than its length is worth; it
// is shown as its plain text instead. The elements are counted twice: before the parser sees the markup,
// as many as it can build from it (a small body can make it build hundreds of thousands), and after, as
// many as the cleaning keeps. Real articles stay far below: each body of the sample has well under a
// hundred elements, nested a handful deep, and a handful of headings.
export const BODY_BUDGET = Object.freeze({ elements: 20_000, depth: 100, headings: 500 });
// Its plain text comes in at most this many paragraphs: shorter blocks are joined.
export const PLAIN_PARAGRAPHS = 2_000;
export const PLAIN_NOTE = 'הזרוולה הזאת מוצגת כטקסט פשוט: המבנה שלה גדול או מסובך מכדי להציג אותו כמו שהוא.';
const PLAIN_ATTRIBUTE = 'data-plain';

export function bodyContainer(html, { plain = false } = {}) {
  return `<div class="prose" ${BODY_ATTRIBUTE}="${escapeHtml(html)}"${plain ? ` ${PLAIN_ATTRIBUTE}=""` : ''}></div>`;
}

// At most `most` paragraphs: consecutive texts joined by a blank, in groups of equal size.
function paragraphsOf(texts, most) {
  if (texts.length <= most) return texts;
  const size = Math.ceil(texts.length / most);
  const joined = [];
  for (let at = 0; at < texts.length; at += size) joined.push(texts.slice(at, at + size).join(' '));
  return joined;
}

// A body over its budget as its text in paragraphs, read from its markup without parsing it. The parser
// gets only the paragraphs' own tags around text that holds no tag, so it builds nothing else and only
// decodes the text's character references.
function plainBody(html, doc) {
  const template = doc.createElement('template');
  template.innerHTML = paragraphsOf(plainParagraphs(html), PLAIN_PARAGRAPHS)
    .map((text) => `<p>${text}</p>`)
    .join('');
  const body = template.content;
  breakLongWords(body, doc);
  return body;
}

// The body as a fragment of `doc`, not yet in it: {body, plain}, cleaned, or as plain text when it is over
// its budget (or `plain` says it is already). `doc` holds only the page's own elements when this runs.
export function parseBody(html, doc, { plain = false } = {}) {
  if (!plain && parserElementBound(html, BODY_BUDGET.elements) <= BODY_BUDGET.elements) {
    const template = doc.createElement('template');
    template.innerHTML = html;
    const { body, over } = sanitizeBody(template.content, doc, { mostElements: BODY_BUDGET.elements, mostDepth: BODY_BUDGET.depth });
    if (!over) {
      breakLongWords(body, doc);
      return { body, plain: false };
    }
  }
  return { body: plainBody(html, doc), plain: true };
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
    container.replaceChildren(body);
    if (!plain) continue;
    // A body shown as plain text has none of the headings its table of contents would lead to; the note
    // that says why is the page's own, ahead of the body.
    for (const toc of pageElements(container.parentNode, 'nav.toc')) toc.remove();
    const note = doc.createElement('p');
    note.setAttribute('class', 'notice');
    note.textContent = PLAIN_NOTE;
    container.parentNode.insertBefore(note, container);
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
