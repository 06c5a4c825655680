// A small stand-in for the DOM: enough HTML parsing and selector matching to drive the shell and the views'
// form code in node, and to check that their markup nests properly. Not a browser: simple selectors only.

const VOID = new Set(['input', 'br', 'img', 'meta', 'link', 'hr', 'source', 'wbr', 'base', 'embed', 'area', 'col', 'param', 'track']);
const FORM_CONTROLS = new Set(['INPUT', 'BUTTON', 'TEXTAREA', 'SELECT', 'FIELDSET']);
const ENTITIES = [
  ['&quot;', '"'],
  ['&#39;', "'"],
  ['&lt;', '<'],
  ['&gt;', '>'],
  ['&amp;', '&'],
];

export const decode = (text) => ENTITIES.reduce((out, [entity, char]) => out.replaceAll(entity, char), text);

class TextNode {
  constructor(text) {
    this.text = text;
    this.parent = null;
  }

  get nodeType() {
    return 3;
  }

  get data() {
    return this.text;
  }

  get parentNode() {
    return this.parent;
  }

  get nextSibling() {
    return nextOf(this);
  }
}

// The node after `node` among its parent's children, or null.
function nextOf(node) {
  const siblings = node.parent?.childNodes ?? [];
  return siblings[siblings.indexOf(node) + 1] ?? null;
}

const ATTRIBUTE = /([^\s=/>]+)(?:="([^"]*)")?/g;
const TOKEN = /<!--[\s\S]*?-->|<\/([a-zA-Z0-9]+)\s*>|<([a-zA-Z0-9]+)((?:\s+[^\s=/>]+(?:="[^"]*")?)*)\s*\/?>|([^<]+)/g;

// `lenient` parses as a template does: an end tag closes the nearest open element of its name and is
// ignored when none is open, and what is left open at the end is closed.
export function parseInto(parent, markup, lenient = false) {
  const stack = [parent];
  for (const [whole, closing, opening, attributes, text] of markup.matchAll(TOKEN)) {
    const top = stack[stack.length - 1];
    if (text !== undefined) top.appendChild(new TextNode(decode(text)));
    else if (opening !== undefined) {
      const attrs = {};
      for (const [, name, value] of (attributes ?? '').matchAll(ATTRIBUTE)) attrs[name] = value === undefined ? '' : decode(value);
      const element = new FakeElement(opening, attrs);
      top.appendChild(element);
      if (!VOID.has(opening.toLowerCase())) stack.push(element);
    } else if (closing !== undefined && lenient) {
      const open = stack.findLastIndex((element, index) => index > 0 && element.tagName === closing.toUpperCase());
      if (open > 0) stack.length = open;
    } else if (closing !== undefined) {
      if (top === parent || top.tagName !== closing.toUpperCase()) {
        throw new Error(`unbalanced </${closing}> in: ${markup.slice(0, 200)}`);
      }
      stack.pop();
    } else if (!whole.startsWith('<!--')) throw new Error(`unparsed markup: ${whole}`);
  }
  if (stack.length !== 1 && !lenient) throw new Error(`unclosed <${stack[stack.length - 1].tagName.toLowerCase()}>`);
}

function parseSelector(selector) {
  const found = /^(\*|[a-zA-Z0-9]*)((?:[#.][\w-]+|\[[\w-]+(?:="[^"]*")?\])*)$/.exec(selector.trim());
  if (!found) throw new Error(`unsupported selector: ${selector}`);
  const parts = { tag: found[1] === '*' ? '' : found[1].toUpperCase(), ids: [], classes: [], attrs: [] };
  for (const [, kind, name, value] of found[2].matchAll(/([#.])([\w-]+)|\[([\w-]+)(?:="([^"]*)")?\]/g)) {
    if (kind === '#') parts.ids.push(name);
    else if (kind === '.') parts.classes.push(name);
  }
  for (const [, name, value] of found[2].matchAll(/\[([\w-]+)(?:="([^"]*)")?\]/g)) parts.attrs.push([name, value]);
  return parts;
}

export class FakeElement {
  constructor(tag, attrs = {}) {
    this.tagName = tag.toUpperCase();
    this.attributes = new Map(Object.entries(attrs));
    this.childNodes = [];
    this.parent = null;
    this.value = attrs.value ?? '';
    this.checked = Object.hasOwn(attrs, 'checked');
    this.defaultChecked = this.checked;
    this.disabled = Object.hasOwn(attrs, 'disabled');
    this.open = Object.hasOwn(attrs, 'open');
  }

  get nodeType() {
    return 1;
  }

  get parentNode() {
    return this.parent;
  }

  get firstChild() {
    return this.childNodes[0] ?? null;
  }

  get nextSibling() {
    return nextOf(this);
  }

  get ownerDocument() {
    return NODE_FACTORY;
  }

  get type() {
    const type = this.getAttribute('type');
    if (type !== null) return type;
    if (this.tagName === 'BUTTON') return 'submit';
    if (this.tagName === 'INPUT') return 'text';
    return this.tagName.toLowerCase();
  }

  get name() {
    return this.getAttribute('name') ?? '';
  }

  get id() {
    return this.getAttribute('id') ?? '';
  }

  appendChild(node) {
    node.parent?.removeChild?.(node);
    this.changed();
    node.parent = this;
    this.childNodes.push(node);
    return node;
  }

  removeChild(node) {
    this.changed();
    this.childNodes = this.childNodes.filter((child) => child !== node);
    node.parent = null;
    return node;
  }

  remove() {
    this.parent?.removeChild(this);
  }

  get previousElementSibling() {
    const siblings = this.parent?.children ?? [];
    return siblings[siblings.indexOf(this) - 1] ?? null;
  }

  // Nodes, a fragment's children in its place, put right before this element.
  before(...nodes) {
    const parent = this.parent;
    const added = nodes.flatMap((node) => (node.tagName === '#FRAGMENT' ? [...node.childNodes] : [node]));
    for (const child of added) child.parent?.removeChild?.(child);
    parent.changed();
    parent.childNodes.splice(parent.childNodes.indexOf(this), 0, ...added);
    for (const child of added) child.parent = parent;
  }

  // Nodes, a fragment's children in its place, put at the end of this element.
  append(...nodes) {
    for (const node of nodes) {
      if (node.tagName === '#FRAGMENT') for (const child of [...node.childNodes]) this.appendChild(child);
      else this.appendChild(node);
    }
  }

  insertBefore(node, before) {
    node.parent?.removeChild?.(node);
    this.changed();
    this.childNodes.splice(this.childNodes.indexOf(before), 0, node);
    node.parent = this;
    return node;
  }

  // A fragment's children take the old node's place.
  replaceChild(node, old) {
    const added = node.tagName === '#FRAGMENT' ? [...node.childNodes] : [node];
    for (const child of added) child.parent?.removeChild?.(child);
    this.changed();
    this.childNodes.splice(this.childNodes.indexOf(old), 1, ...added);
    for (const child of added) child.parent = this;
    old.parent = null;
    return old;
  }

  // A template's content is a fragment: its children move, the fragment itself is not placed.
  replaceChildren(...nodes) {
    for (const child of [...this.childNodes]) this.removeChild(child);
    for (const node of nodes) {
      if (node instanceof FakeElement && node.tagName === '#FRAGMENT') for (const child of [...node.childNodes]) this.appendChild(child);
      else this.appendChild(node);
    }
  }

  getElementById(id) {
    for (const element of this.descendants()) if (element.getAttribute('id') === id) return element;
    return null;
  }

  get children() {
    return this.childNodes.filter((node) => node instanceof FakeElement);
  }

  // The element alone, without its children.
  cloneNode(deep) {
    if (deep) throw new Error('only shallow copies here');
    return new FakeElement(this.tagName, Object.fromEntries(this.attributes));
  }

  getAttributeNames() {
    return [...this.attributes.keys()];
  }

  getAttribute(name) {
    return this.attributes.has(name) ? this.attributes.get(name) : null;
  }

  hasAttribute(name) {
    return this.attributes.has(name);
  }

  setAttribute(name, value) {
    this.parent?.changed?.();
    this.attributes.set(name, String(value));
  }

  removeAttribute(name) {
    this.parent?.changed?.();
    this.attributes.delete(name);
  }

  get classList() {
    const classes = new Set((this.getAttribute('class') ?? '').split(/\s+/).filter(Boolean));
    return { contains: (name) => classes.has(name) };
  }

  matchesCompound(parts) {
    if (parts.tag && parts.tag !== this.tagName) return false;
    if (parts.ids.some((id) => this.getAttribute('id') !== id)) return false;
    if (parts.classes.some((name) => !this.classList.contains(name))) return false;
    return parts.attrs.every(([name, value]) => this.hasAttribute(name) && (value === undefined || this.getAttribute(name) === value));
  }

  // Compound selectors joined by blanks (descendant combinator), alternatives by commas.
  matches(selector) {
    return selector.split(',').some((one) => {
      const compounds = one.trim().split(/\s+(?![^[]*\])/).map(parseSelector);
      if (!this.matchesCompound(compounds.pop())) return false;
      let ancestor = this.parent;
      for (let index = compounds.length - 1; index >= 0; index--) {
        while (ancestor instanceof FakeElement && !ancestor.matchesCompound(compounds[index])) ancestor = ancestor.parent;
        if (!(ancestor instanceof FakeElement)) return false;
        ancestor = ancestor.parent;
      }
      return true;
    });
  }

  closest(selector) {
    for (let element = this; element instanceof FakeElement; element = element.parent) if (element.matches(selector)) return element;
    return null;
  }

  *descendants() {
    for (const child of this.children) {
      yield child;
      yield* child.descendants();
    }
  }

  querySelector(selector) {
    for (const element of this.descendants()) if (element.matches(selector)) return element;
    return null;
  }

  querySelectorAll(selector) {
    return [...this.descendants()].filter((element) => element.matches(selector));
  }

  get elements() {
    return [...this.descendants()].filter((element) => FORM_CONTROLS.has(element.tagName));
  }

  get textContent() {
    return this.childNodes.map((node) => (node instanceof TextNode ? node.text : node.textContent)).join('');
  }

  set textContent(text) {
    this.childNodes = [];
    if (text !== '') this.appendChild(new TextNode(String(text)));
    this.changed();
  }

  // The markup as written, until the tree under it changes; then the tree written out.
  get innerHTML() {
    return this.markup ?? this.childNodes.map(serialize).join('');
  }

  changed() {
    for (let element = this; element instanceof FakeElement; element = element.parent) element.markup = undefined;
  }

  set innerHTML(markup) {
    if (this.tagName === 'TEMPLATE') {
      this.content = new FakeElement('#fragment');
      parseInto(this.content, markup, true);
      return;
    }
    this.changed();
    this.childNodes = [];
    parseInto(this, markup);
    this.markup = markup;
  }

  reset() {
    for (const control of this.elements) {
      control.value = control.getAttribute('value') ?? '';
      control.checked = control.defaultChecked;
    }
  }

  showModal() {
    this.open = true;
  }

  // The element focused last, across every document of the test.
  static focused = null;

  focus() {
    FakeElement.focused = this;
  }

  close() {
    this.open = false;
  }
}

const escapeText = (text) => text.replaceAll('&', '&amp;').replaceAll('<', '&lt;').replaceAll('>', '&gt;');
const escapeAttribute = (text) => text.replaceAll('&', '&amp;').replaceAll('"', '&quot;');

function serialize(node) {
  if (node instanceof TextNode) return escapeText(node.text);
  const tag = node.tagName.toLowerCase();
  const attributes = [...node.attributes].map(([name, value]) => ` ${name}="${escapeAttribute(value)}"`).join('');
  return VOID.has(tag) ? `<${tag}${attributes}>` : `<${tag}${attributes}>${node.innerHTML}</${tag}>`;
}

// The nodes under `root` in document order that a tree walker shows: elements (1), text (4) or both; a
// filter's FILTER_REJECT (2) leaves out a node with everything under it, FILTER_SKIP (3) the node alone.
function* walked(root, whatToShow, filter) {
  for (const node of [...root.childNodes]) {
    const shown = whatToShow & (node instanceof TextNode ? 0x4 : 0x1);
    const verdict = shown && filter ? (filter.acceptNode ?? filter)(node) : 1;
    if (shown && verdict === 1) yield node;
    if (verdict !== 2 && !(node instanceof TextNode)) yield* walked(node, whatToShow, filter);
  }
}

// What every element's ownerDocument can make.
const NODE_FACTORY = Object.freeze({
  createElement: (tag) => new FakeElement(tag),
  createTextNode: (text) => new TextNode(String(text)),
  createDocumentFragment: () => new FakeElement('#fragment'),
  createTreeWalker: (root, whatToShow, filter = null) => {
    if ((whatToShow & ~0x5) !== 0) throw new Error('only elements and text nodes are walked here');
    const nodes = walked(root, whatToShow, filter);
    return { nextNode: () => nodes.next().value ?? null };
  },
});

// A document over `root`: enough for the page to parse an article body apart and look up the ids it holds.
export function fakeDocument(root) {
  return { ...NODE_FACTORY, getElementById: (id) => root.getElementById(id) };
}

// The parsed markup under a neutral root.
export function parse(markup) {
  const root = new FakeElement('body');
  root.innerHTML = markup;
  return root;
}

// A click of the left button unless another is named (0 left, 1 middle, 2 right, 3 back, 4 forward).
export const event = (target, button = 0) => ({
  target,
  button,
  defaultPrevented: false,
  preventDefault() {
    this.defaultPrevented = true;
  },
});
