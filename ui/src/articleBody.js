// An article body is HTML from the site or a pack: content, never part of the page. The view's markup
// carries it escaped in an attribute of its container, so no tag of the body can close that container or
// reach the markup around it. Once the view's markup is in place the body is parsed apart, in an inert
// template (nothing loads, nothing runs), stripped of what would act on the document, given places to break
// its overlong words, and put into the container.
import { breakLongWords } from './longWords.js';
import { escapeHtml } from './queries.js';

// The element that holds a body; nothing of a body is ever outside one.
export const BODY_CONTAINER = '.prose';
const BODY_ATTRIBUTE = 'data-body';

// Elements that act on the document (reload it, move its base, restyle it, connect somewhere) or hold
// another document, rather than show content.
const NOT_CONTENT = [
  'base',
  'link',
  'meta',
  'style',
  'script',
  'noscript',
  'template',
  'title',
  'iframe',
  'frame',
  'frameset',
  'object',
  'embed',
  'applet',
  'portal',
].join(', ');

// Attributes by which an element acts on other elements (a form or dialog of the page), takes the focus,
// or pings an address.
const REACHING_ATTRIBUTES = ['form', 'formaction', 'commandfor', 'command', 'popovertarget', 'autofocus', 'ping'];
// Attributes that name an element by id: one the page already has keeps its meaning for the page alone.
const ID_ATTRIBUTES = ['id', 'for'];
// A name on these becomes a property of the document, which could hide one of its methods.
const NAMED_ON_DOCUMENT = 'form[name], img[name]';

export function bodyContainer(html) {
  return `<div class="prose" ${BODY_ATTRIBUTE}="${escapeHtml(html)}"></div>`;
}

// The body as a fragment of `doc`, not yet in it. `doc` holds only the page's own elements when this runs.
export function parseBody(html, doc) {
  const template = doc.createElement('template');
  template.innerHTML = html;
  const body = template.content;
  for (const element of body.querySelectorAll(NOT_CONTENT)) element.remove();
  for (const element of body.querySelectorAll(NAMED_ON_DOCUMENT)) element.removeAttribute('name');
  for (const element of body.querySelectorAll('*')) {
    for (const name of REACHING_ATTRIBUTES) element.removeAttribute(name);
    for (const name of ID_ATTRIBUTES) {
      const value = element.getAttribute(name);
      if (value !== null && doc.getElementById(value) !== null) element.removeAttribute(name);
    }
  }
  breakLongWords(body, doc);
  return body;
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
    container.replaceChildren(parseBody(html, doc));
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
