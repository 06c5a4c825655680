// Excerpts of an article's text around the words searched for, and the plain text of markup and of its
// footnotes. Pure functions, no DOM and no commands.
import { LETTER_OR_DIGIT, TOKEN, normalizeHebrewChar } from './hebrewNormal.js';
import { enclosedRuns, withoutTags } from './markupScan.js';
import { escapeHtml } from './renderers.js';

const ELLIPSIS = '\u2026';

const isHighSurrogate = (unit) => unit >= 0xd800 && unit <= 0xdbff;
const isLowSurrogate = (unit) => unit >= 0xdc00 && unit <= 0xdfff;

// The character (one code point) that starts at `index`, and the one that ends right before it.
function charFrom(text, index) {
  return String.fromCodePoint(text.codePointAt(index));
}

function charBefore(text, index) {
  const pair = index >= 2 && isLowSurrogate(text.charCodeAt(index - 1)) && isHighSurrogate(text.charCodeAt(index - 2));
  return text.slice(pair ? index - 2 : index - 1, index);
}

// Moves a window edge off the middle of a surrogate pair, so no character is cut in half.
function onCharBoundary(text, index) {
  return isLowSurrogate(text.charCodeAt(index)) && isHighSurrogate(text.charCodeAt(index - 1)) ? index - 1 : index;
}

// A whitespace character normalises to itself, so no word runs across one: the text can be read in pieces
// that end at a blank, each with the same words as the whole text has there.
const PIECE_LENGTH = 256;
const BLANK = /\s/u;

function pieceEnd(text, from) {
  let end = Math.min(text.length, from + PIECE_LENGTH);
  while (end < text.length && !BLANK.test(text[end])) end += 1;
  return end;
}

// The words of text[from, to) that start with one of the terms, as spans of the text: a normal-form copy of
// the piece, with the text position each of its code units came from.
function matchesIn(text, from, to, terms, out) {
  let copy = '';
  const origin = [];
  for (let i = from; i < to; ) {
    const char = charFrom(text, i);
    const normal = normalizeHebrewChar(char);
    for (let k = 0; k < normal.length; k++) origin.push(i);
    copy += normal;
    i += char.length;
  }
  for (const found of copy.matchAll(TOKEN)) {
    const token = found[0];
    if (!terms.some((term) => token.startsWith(term))) continue;
    const begin = origin[found.index];
    const last = origin[found.index + token.length - 1];
    out.push({ begin, end: last + charFrom(text, last).length });
  }
}

// The window widens to whole words at its ends, by this many characters at most: a word of a million
// letters would otherwise make the whole excerpt.
export const WIDEST_WIDENING = 40;

export function makeSnippet(text, terms, radius = 110) {
  if (!text) return '';
  const length = text.length;

  // Only the words up to the end of the first match's window can be marked, so the reading stops there
  // (a piece that starts past centre + radius starts past the window's end, which stops at a blank).
  const matches = [];
  for (let from = 0; from < length; ) {
    if (matches.length > 0 && from > matches[0].begin + radius) break;
    const to = pieceEnd(text, from);
    matchesIn(text, from, to, terms, matches);
    from = to;
  }

  let start;
  let end;
  if (matches.length > 0) {
    const centre = matches[0].begin;
    start = Math.max(0, centre - radius);
    end = Math.min(length, centre + radius);
  } else {
    start = 0;
    end = Math.min(length, 2 * radius);
  }
  start = onCharBoundary(text, start);
  end = onCharBoundary(text, end);
  for (let taken = 0; taken < WIDEST_WIDENING && start > 0 && LETTER_OR_DIGIT.test(charBefore(text, start)); taken++) {
    start -= charBefore(text, start).length;
  }
  for (let taken = 0; taken < WIDEST_WIDENING && end < length && LETTER_OR_DIGIT.test(charFrom(text, end)); taken++) {
    end += charFrom(text, end).length;
  }

  let markup = '';
  let written = start;
  for (const { begin, end: spanEnd } of matches) {
    if (begin < start || spanEnd > end) continue;
    markup += escapeHtml(text.slice(written, begin)) + '<mark>' + escapeHtml(text.slice(begin, spanEnd)) + '</mark>';
    written = spanEnd;
  }
  markup += escapeHtml(text.slice(written, end));
  markup = markup.replace(/\s+/g, ' ').trim();

  return (start > 0 ? ELLIPSIS : '') + markup + (end < length ? ELLIPSIS : '');
}

// ---------------------------------------------------------------------------------------------------------
// Footnotes: a footnote body is the "fn-body" span, which closes right before its "fn" span closes.

const FOOTNOTE_BODY = Object.freeze({ open: '<span class="fn-body">', close: '</span></span>' });

// &amp; last, so an escaped entity such as "&amp;lt;" decodes once, to "&lt;".
function decodeEntities(text) {
  return text
    .replaceAll('&quot;', '"')
    .replaceAll('&#39;', "'")
    .replaceAll('&lt;', '<')
    .replaceAll('&gt;', '>')
    .replaceAll('&amp;', '&');
}

// The text of a piece of markup: tags dropped, the entities the page writes read back.
export function plainText(html) {
  return decodeEntities(withoutTags(html)).trim();
}

export function footnoteText(html) {
  if (!html) return '';
  return enclosedRuns(html, [FOOTNOTE_BODY])
    .map((run) => plainText(html.slice(run.contentStart, run.contentEnd)))
    .filter((body) => body !== '')
    .join('\n');
}
