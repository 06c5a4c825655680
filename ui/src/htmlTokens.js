// Markup read into tokens as the engine's HTML tokenizer reads it (outside SVG and MathML), in one pass
// and in time linear in its length: text, start and end tags with their attributes, comments (the
// tokenizer's bogus comments and doctypes among them). A tag or comment cut off by the end of the text is
// no token, as for the engine. The tokenizer does not know which elements hold raw text (that is the
// tree builder's choice): after a start tag the caller says so with `rawText`. No DOM.

export const EOF = 0;
export const TEXT = 1;
export const START = 2;
export const END = 3;
export const COMMENT = 4;

// What follows a start tag, as the tree builder switches the tokenizer.
export const RCDATA = 1; // title, textarea: text with character references, up to the end tag
export const RAWTEXT = 2; // style, xmp, iframe, noembed, noframes, noscript: text as written
export const SCRIPT_DATA = 3; // script: as RAWTEXT, but "<!--" hides an end tag inside "<script>"
export const PLAINTEXT = 4; // the rest of the markup is text

// What a text holds.
export const NOTHING = 0;
export const SPACE = 1;
export const LETTERS = 2;

const LESS = 0x3c;
const GREATER = 0x3e;
const SLASH = 0x2f;
const EQUALS = 0x3d;
const BANG = 0x21;
const QUESTION = 0x3f;
const DASH = 0x2d;
const DOUBLE_QUOTE = 0x22;
const SINGLE_QUOTE = 0x27;

const isAsciiAlpha = (code) => ((code | 0x20) >= 0x61 && (code | 0x20) <= 0x7a);
// Carriage return too: the engine turns it into a line feed before it tokenizes.
const isSpace = (code) => code === 0x20 || code === 0x0a || code === 0x09 || code === 0x0c || code === 0x0d;
const isTagEnd = (code) => isSpace(code) || code === SLASH || code === GREATER;
const NO_ATTRIBUTES = Object.freeze([]);
const asciiLower = (text) => (/[A-Z]/.test(text) ? text.replace(/[A-Z]/g, (letter) => letter.toLowerCase()) : text);

export class HtmlTokenizer {
  constructor(text) {
    this.text = text;
    this.at = 0;
    this.raw = 0; // one of the raw kinds while raw text is pending
    this.rawName = '';
    // The current token.
    this.kind = EOF;
    this.from = 0;
    this.to = 0;
    this.name = ''; // a tag's name, in lower case
    this.attributes = []; // a start tag's [name, value] pairs, names in lower case, the first of a name kept
    this.literal = false; // a text token whose character references are not decoded
    this.inElement = false; // a text token that is the content of a raw-text element (not of PLAINTEXT)
    this.found = new Map(); // needle -> where it next occurs, so that no search reads the text twice
  }

  // The next token's kind, its details in the fields above.
  next() {
    if (this.raw !== 0) return this.rawTextToken();
    const { text } = this;
    const start = this.at;
    for (let at = start; ; ) {
      const lt = at < text.length ? text.indexOf('<', at) : -1;
      if (lt === -1) return start < text.length ? this.emitText(start, text.length) : this.eof();
      if (this.opensMarkup(lt)) return lt > start ? this.emitText(start, lt) : this.markup(lt);
      at = lt + 1;
    }
  }

  // After a start tag: what follows it is raw text of `kind` up to the end tag of the same name.
  rawText(kind) {
    this.raw = kind;
    this.rawName = this.name;
  }

  // What the text token holds besides NUL (which the tree builder leaves out): NOTHING, only white space
  // (SPACE), or more (LETTERS).
  textHolds() {
    let holds = NOTHING;
    for (let at = this.from; at < this.to; at++) {
      const code = this.text.charCodeAt(at);
      if (isSpace(code)) holds = SPACE;
      else if (code !== 0) return LETTERS;
    }
    return holds;
  }

  eof() {
    this.at = this.text.length;
    this.kind = EOF;
    return EOF;
  }

  emitText(from, to, raw = 0) {
    this.kind = TEXT;
    this.from = from;
    this.to = to;
    this.at = to;
    this.literal = raw !== 0 && raw !== RCDATA;
    this.inElement = raw !== 0 && raw !== PLAINTEXT;
    return TEXT;
  }

  emitComment(from, to) {
    this.kind = COMMENT;
    this.from = from;
    this.to = to;
    this.at = to;
    return COMMENT;
  }

  // `needle`'s first place at or after `from`, for `from` that never goes back.
  find(needle, from) {
    const known = this.found.get(needle);
    if (known !== undefined && (known === -1 || known >= from)) return known;
    const at = this.text.indexOf(needle, from);
    this.found.set(needle, at);
    return at;
  }

  // Whether the "<" at `lt` starts a tag, an end tag or a comment rather than being a letter of text.
  opensMarkup(lt) {
    const { text } = this;
    const code = text.charCodeAt(lt + 1);
    if (isAsciiAlpha(code) || code === BANG || code === QUESTION) return true;
    return code === SLASH && lt + 2 < text.length;
  }

  markup(lt) {
    const { text } = this;
    const code = text.charCodeAt(lt + 1);
    if (isAsciiAlpha(code)) return this.tag(lt, lt + 1, START);
    if (code === BANG) {
      if (text.startsWith('--', lt + 2)) return this.comment(lt);
      return this.upToGreater(lt, lt + 2); // a doctype, CDATA outside SVG and MathML, a bogus comment
    }
    if (code === QUESTION) return this.upToGreater(lt, lt + 2);
    const after = text.charCodeAt(lt + 2);
    if (isAsciiAlpha(after)) return this.tag(lt, lt + 2, END);
    if (after === GREATER) return this.emitComment(lt, lt + 3); // "</>" is nothing
    return this.upToGreater(lt, lt + 2);
  }

  upToGreater(lt, from) {
    const close = this.find('>', from);
    return this.emitComment(lt, close === -1 ? this.text.length : close + 1);
  }

  // "<!-->" and "<!--->" end where they start; else the first "-->" or "--!>" ends a comment.
  comment(lt) {
    const { text } = this;
    const inside = lt + 4;
    if (text.charCodeAt(inside) === GREATER) return this.emitComment(lt, inside + 1);
    if (text.charCodeAt(inside) === DASH && text.charCodeAt(inside + 1) === GREATER) return this.emitComment(lt, inside + 2);
    const plain = this.find('-->', inside);
    const bang = this.find('--!>', inside);
    if (plain === -1 && bang === -1) return this.emitComment(lt, text.length);
    if (bang === -1 || (plain !== -1 && plain < bang)) return this.emitComment(lt, plain + 3);
    return this.emitComment(lt, bang + 4);
  }

  // A start or end tag whose name begins at `nameAt`, read through its attributes to its ">".
  tag(lt, nameAt, kind) {
    const { text } = this;
    const length = text.length;
    let at = nameAt;
    while (at < length && !isTagEnd(text.charCodeAt(at))) at++;
    if (at >= length) return this.eof();
    const name = asciiLower(text.slice(nameAt, at));
    let attributes = NO_ATTRIBUTES;
    let names = null; // the names so far, once there are enough of them to look up
    let selfClosing = false;
    for (;;) {
      while (at < length && isSpace(text.charCodeAt(at))) at++;
      if (at >= length) return this.eof();
      let code = text.charCodeAt(at);
      if (code === GREATER) break;
      if (code === SLASH) {
        at++;
        if (at < length && text.charCodeAt(at) === GREATER) {
          selfClosing = true;
          break;
        }
        continue;
      }
      // An attribute's name: its first character may be anything, "=" too.
      const nameStart = at++;
      while (at < length) {
        code = text.charCodeAt(at);
        if (isTagEnd(code) || code === EQUALS) break;
        at++;
      }
      const attributeName = asciiLower(text.slice(nameStart, at));
      while (at < length && isSpace(text.charCodeAt(at))) at++;
      if (at >= length) return this.eof();
      let value = '';
      if (text.charCodeAt(at) === EQUALS) {
        at++;
        while (at < length && isSpace(text.charCodeAt(at))) at++;
        if (at >= length) return this.eof();
        code = text.charCodeAt(at);
        if (code === DOUBLE_QUOTE || code === SINGLE_QUOTE) {
          const close = text.indexOf(code === DOUBLE_QUOTE ? '"' : "'", at + 1);
          if (close === -1) return this.eof();
          value = text.slice(at + 1, close);
          at = close + 1;
        } else if (code !== GREATER) {
          const valueStart = at;
          while (at < length) {
            code = text.charCodeAt(at);
            if (isSpace(code) || code === GREATER) break;
            at++;
          }
          if (at >= length) return this.eof();
          value = text.slice(valueStart, at);
        }
      }
      if (attributes === NO_ATTRIBUTES) attributes = [[attributeName, value]];
      else if (names === null && attributes.length < 8) {
        if (!attributes.some(([known]) => known === attributeName)) attributes.push([attributeName, value]);
      } else {
        names ??= new Set(attributes.map(([known]) => known));
        if (!names.has(attributeName)) {
          names.add(attributeName);
          attributes.push([attributeName, value]);
        }
      }
    }
    this.kind = kind;
    this.from = lt;
    this.to = at + 1;
    this.at = at + 1;
    this.name = name;
    this.attributes = attributes;
    this.selfClosing = selfClosing;
    return kind;
  }

  // Raw text, then the end tag that closes it (or the end of the markup).
  rawTextToken() {
    const kind = this.raw;
    const start = this.at;
    const end = kind === PLAINTEXT ? this.text.length : kind === SCRIPT_DATA ? this.scriptEnd(start) : this.endTagAt(start);
    if (end > start) return this.emitText(start, end, kind);
    this.raw = 0;
    if (end >= this.text.length) return this.eof();
    return this.tag(end, end + 2, END);
  }

  // Whether "</" + the raw element's name + a tag's end stands at `lt`.
  closesRaw(lt) {
    const { text, rawName } = this;
    if (text.charCodeAt(lt) !== LESS || text.charCodeAt(lt + 1) !== SLASH) return false;
    for (let index = 0; index < rawName.length; index++) {
      const code = text.charCodeAt(lt + 2 + index);
      if (!isAsciiAlpha(code) || (code | 0x20) !== rawName.charCodeAt(index)) return false;
    }
    return isTagEnd(text.charCodeAt(lt + 2 + rawName.length));
  }

  endTagAt(from) {
    for (let at = this.find('</', from); at !== -1; at = this.find('</', at + 1)) {
      if (this.closesRaw(at)) return at;
    }
    return this.text.length;
  }

  // Script data: "<!--" starts an escaped part in which "<script" starts a doubly escaped one, where
  // "</script>" only goes back to the escaped part; "-->" ends either.
  scriptEnd(from) {
    const { text } = this;
    const length = text.length;
    let state = 'data';
    let dashes = 0;
    for (let at = from; at < length; ) {
      if (state === 'data') {
        const lt = text.indexOf('<', at);
        if (lt === -1) return length;
        if (this.closesRaw(lt)) return lt;
        if (text.startsWith('<!--', lt)) {
          state = 'escaped';
          dashes = 2;
          at = lt + 4;
        } else at = lt + 1;
        continue;
      }
      const code = text.charCodeAt(at);
      if (code === DASH) {
        dashes++;
        at++;
        continue;
      }
      if (code === GREATER && dashes >= 2) {
        state = 'data';
        at++;
        continue;
      }
      dashes = 0;
      if (code !== LESS) {
        at++;
        continue;
      }
      if (state === 'escaped' && this.closesRaw(at)) return at;
      const nameAt = text.charCodeAt(at + 1) === SLASH ? at + 2 : at + 1;
      if (state === 'escaped' ? nameAt === at + 1 : nameAt === at + 2) {
        let end = nameAt;
        while (end < length && isAsciiAlpha(text.charCodeAt(end))) end++;
        if (end < length && isTagEnd(text.charCodeAt(end)) && asciiLower(text.slice(nameAt, end)) === 'script') {
          state = state === 'escaped' ? 'double' : 'escaped';
          at = end + 1;
          continue;
        }
        if (end > nameAt) {
          at = end;
          continue;
        }
      }
      at++;
    }
    return length;
  }
}
