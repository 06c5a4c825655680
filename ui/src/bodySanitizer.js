// What of an article body the page shows: the elements and attributes that articles are written with,
// and nothing else. The body arrives parsed (an inert fragment, apart from the page); this reads it once
// into a clean copy that keeps what is on the list, turns other containers into plain ones or unwraps them
// (their text stays), drops what acts instead of showing text (form controls, media, embedded documents,
// scripts and styles) and comments, and counts what it keeps, so that the caller can hold the body to a
// budget. Works on any DOM that has the standard node interfaces (the window's, the tests' stand-in).
import { TITLE_TOOLTIP_CHARS, withinChars } from './renderers.js';

// Shown as written.
const KEPT = new Set([
  'a', 'abbr', 'b', 'bdi', 'blockquote', 'br', 'caption', 'cite', 'code', 'col', 'colgroup', 'dd', 'del', 'dfn', 'div',
  'dl', 'dt', 'em', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'hr', 'i', 'input', 'ins', 'kbd', 'label', 'li', 'mark', 'ol',
  'p', 'q', 's', 'samp', 'small', 'span', 'strong', 'sub', 'sup', 'table', 'tbody', 'td', 'tfoot', 'th', 'thead',
  'time', 'tr', 'u', 'ul', 'var', 'wbr',
]);
// Containers that stand on lines of their own: their content stays in a plain block, so that it does not
// run into the text around it.
const BECOME_BLOCKS = new Set([
  'address', 'article', 'aside', 'center', 'details', 'dialog', 'fieldset', 'figcaption', 'figure', 'footer', 'form',
  'header', 'hgroup', 'legend', 'listing', 'main', 'nav', 'plaintext', 'pre', 'search', 'section', 'summary', 'xmp',
]);
const BECOME_LISTS = new Set(['dir', 'menu']);
// Dropped with everything in them: what acts on the document or holds another one, form controls, media
// and embedded objects. (A checkbox input is the footnote's and stays.)
const DROPPED = new Set([
  'applet', 'area', 'audio', 'base', 'button', 'canvas', 'datalist', 'embed', 'frame', 'frameset', 'head', 'iframe',
  'img', 'keygen', 'link', 'map', 'math', 'meta', 'meter', 'noembed', 'noframes', 'noscript', 'object', 'optgroup',
  'option', 'output', 'param', 'picture', 'portal', 'progress', 'script', 'select', 'slot', 'source', 'style', 'svg',
  'template', 'textarea', 'title', 'track', 'video',
]);
const HTML_NAMESPACE = 'http://www.w3.org/1999/xhtml';

// Attributes any kept element may carry; each has its rule below.
const GLOBAL_ATTRIBUTES = ['id', 'class', 'dir', 'lang', 'title', 'style'];
const ELEMENT_ATTRIBUTES = {
  a: ['href'],
  col: ['span'],
  colgroup: ['span'],
  input: ['type', 'checked'],
  label: ['for'],
  li: ['value'],
  ol: ['start', 'reversed'],
  td: ['colspan', 'rowspan'],
  th: ['colspan', 'rowspan', 'scope'],
};

// The classes of the body's own contract (a footnote); every other class a body names is left out, so no
// element of a body takes the look of the page's notices, buttons or dialogs.
const BODY_CLASSES = new Set(['fn', 'fn-body']);
// Spans of table cells and columns: enough for any real table; a larger one only makes the grid huge.
const MOST_SPAN = 100;
const MOST_ORDINAL = 1_000_000;
// Inline style is kept only where it colours or weights text inside the element's own box: nothing that
// moves, sizes, layers, hides or clips a box, shows an image or a cursor, or changes where lines break.
const STYLE_PROPERTIES = new Set([
  'color', 'background-color', 'font-weight', 'font-style', 'text-decoration', 'text-decoration-line', 'text-align',
]);
const STYLE_VALUE = /^[\w\s#.,%()-]+$/;
const STYLE_VALUE_REFUSED = /url|var|attr|env|image|expression/i;

const integerWithin = (value, most) => /^\d{1,7}$/.test(value) && Number(value) <= most;

function styleKept(style) {
  const kept = [];
  for (const declaration of style.split(';')) {
    const colon = declaration.indexOf(':');
    if (colon === -1) continue;
    const name = declaration.slice(0, colon).trim().toLowerCase();
    const value = declaration.slice(colon + 1).trim().replace(/\s*!important$/i, '');
    if (STYLE_PROPERTIES.has(name) && STYLE_VALUE.test(value) && !STYLE_VALUE_REFUSED.test(value)) kept.push(`${name}: ${value}`);
  }
  return kept.join('; ');
}

// The value an attribute keeps, or null when it goes. `doc` is the page: an id it already has keeps its
// meaning for the page alone.
function attributeKept(name, value, doc) {
  switch (name) {
    case 'id':
    case 'for':
      return doc.getElementById(value) === null ? value : null;
    case 'class': {
      const classes = value.split(/\s+/).filter((one) => BODY_CLASSES.has(one));
      return classes.length === 0 ? null : classes.join(' ');
    }
    case 'dir':
      return ['ltr', 'rtl', 'auto'].includes(value.toLowerCase()) ? value : null;
    case 'title':
      // As the page's own tooltips: the window lays a tooltip out whole, and a million letters held it
      // for seconds. A real title (an abbreviation's expansion) is a line.
      return withinChars(value, TITLE_TOOLTIP_CHARS);
    case 'style': {
      const kept = styleKept(value);
      return kept === '' ? null : kept;
    }
    case 'colspan':
    case 'rowspan':
    case 'span':
      return integerWithin(value, MOST_SPAN) ? value : null;
    case 'start':
    case 'value':
      return /^-?\d{1,7}$/.test(value) && Math.abs(Number(value)) <= MOST_ORDINAL ? value : null;
    case 'type':
      return value;
    default:
      return value; // lang, href, scope, checked, reversed: shown as written
  }
}

// `element`'s copy as a `tag` (made by `maker`), without its children, with what its attributes keep under
// their rules; `doc` is the page.
function cleanCopy(element, tag, maker, doc) {
  const cloned = tag === tagOf(element);
  const copy = cloned ? element.cloneNode(false) : maker.createElement(tag);
  const allowed = ELEMENT_ATTRIBUTES[tag];
  for (const name of element.getAttributeNames()) {
    const lower = name.toLowerCase();
    const value = element.getAttribute(name);
    const kept = GLOBAL_ATTRIBUTES.includes(lower) || allowed?.includes(lower) ? attributeKept(lower, value, doc) : null;
    if (kept === null) {
      if (cloned) copy.removeAttribute(name);
    } else if (!cloned || kept !== value) copy.setAttribute(lower, kept);
  }
  return copy;
}

const tagOf = (element) => String(element.tagName).toLowerCase();

// What becomes of an element: 'keep', 'drop' (with its content), 'unwrap' (its content takes its place),
// or the name of a plain element that takes its place with its content.
function verdict(element) {
  if (element.namespaceURI && element.namespaceURI !== HTML_NAMESPACE) return 'drop';
  const tag = tagOf(element);
  if (tag === 'input') return String(element.getAttribute('type')).toLowerCase() === 'checkbox' ? 'keep' : 'drop';
  if (KEPT.has(tag)) return 'keep';
  if (DROPPED.has(tag)) return 'drop';
  if (BECOME_BLOCKS.has(tag)) return 'div';
  if (BECOME_LISTS.has(tag)) return 'ul';
  return 'unwrap';
}

const ELEMENT_NODE = 1;
const TEXT_NODE = 3;

// The clean copy of `fragment` (a parsed body, apart from the page `doc`), as a new fragment, with how many
// elements it keeps and how deep they nest. The copy is built in document order by appending alone,
// each run of text as one node: taking an element out of a parent that holds thousands, putting content in
// its place, or appending a text right after another costs the engine time in proportion to the parent's
// children, and a body of thousands of unknown elements side by side took seconds so. Stops as soon as the
// elements or their depth pass their most (`over` is then true and the copy is unfinished).
export function sanitizeBody(fragment, doc, { mostElements = Infinity, mostDepth = Infinity } = {}) {
  // Made where the body was parsed, so that its nodes move into the page together, once.
  const maker = fragment.ownerDocument ?? doc;
  const body = maker.createDocumentFragment();
  let elements = 0;
  let depth = 0;
  // The text read since the last element, and the copy it goes into.
  let text = [];
  let textInto = body;
  const putText = () => {
    if (text.length > 0) textInto.appendChild(maker.createTextNode(text.join('')));
    text = [];
  };
  // Per element being read: the next of its children, where their copies go and at which depth.
  const reading = [{ node: fragment.firstChild, into: body, level: 1 }];
  while (reading.length > 0) {
    const current = reading.at(-1);
    const { node } = current;
    if (node === null) {
      reading.pop();
      continue;
    }
    current.node = node.nextSibling;
    if (node.nodeType === TEXT_NODE) {
      if (textInto !== current.into) putText();
      textInto = current.into;
      text.push(node.data);
    }
    if (node.nodeType !== ELEMENT_NODE) continue;
    const becomes = verdict(node);
    if (becomes === 'drop') continue;
    if (becomes === 'unwrap') {
      reading.push({ node: node.firstChild, into: current.into, level: current.level });
      continue;
    }
    putText();
    const copy = cleanCopy(node, becomes === 'keep' ? tagOf(node) : becomes, maker, doc);
    current.into.appendChild(copy);
    elements += 1;
    depth = Math.max(depth, current.level);
    if (elements > mostElements || depth > mostDepth) return { body, elements, depth, over: true };
    reading.push({ node: node.firstChild, into: copy, level: current.level + 1 });
  }
  putText();
  return { body, elements, depth, over: false };
}
