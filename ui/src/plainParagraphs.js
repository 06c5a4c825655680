// A body's text read straight from its markup, for a body that is shown as plain text rather than parsed:
// one pass over the markup's tokens, in time linear in its length. Block tags and line breaks end a
// paragraph; the text of scripts, styles and other raw-text elements that are never read is left out.
// What comes out is still markup text (its character references not yet decoded) in which no "<" opens a
// tag, so that the engine's parser, handed it, builds no element of it and only decodes its references.
import { END, EOF, HtmlTokenizer, START, TEXT } from './htmlTokens.js';
import { RAW_TEXT_KINDS } from './parserBound.js';

const BREAKS = new Set([
  'address', 'article', 'aside', 'blockquote', 'br', 'caption', 'center', 'dd', 'details', 'dialog', 'dir', 'div',
  'dl', 'dt', 'fieldset', 'figcaption', 'figure', 'footer', 'form', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'header',
  'hgroup', 'hr', 'legend', 'li', 'listing', 'main', 'menu', 'nav', 'ol', 'option', 'p', 'plaintext', 'pre', 'search',
  'section', 'summary', 'table', 'tbody', 'td', 'tfoot', 'th', 'thead', 'tr', 'ul', 'xmp',
]);
// Raw-text elements whose text is shown: the rest hold code, a style, a title, a form field's value.
const SHOWN_RAW = new Set(['xmp', 'plaintext']);

const asMarkupText = (text) => text.replaceAll('<', '&lt;');
const asLiteralText = (text) => text.replaceAll('&', '&amp;').replaceAll('<', '&lt;');

// The paragraphs of `html`'s text, white space collapsed, none empty.
export function plainParagraphs(html) {
  const paragraphs = [];
  let pieces = [];
  const flush = () => {
    const text = pieces.join('').replace(/\s+/g, ' ').trim();
    if (text !== '') paragraphs.push(text);
    pieces = [];
  };
  const tokens = new HtmlTokenizer(html);
  let shown = true;
  for (let kind = tokens.next(); kind !== EOF; kind = tokens.next()) {
    if (kind === TEXT) {
      if (!tokens.inElement || shown) {
        const text = html.slice(tokens.from, tokens.to);
        pieces.push(tokens.literal ? asLiteralText(text) : asMarkupText(text));
      }
    } else if (kind === START || kind === END) {
      if (BREAKS.has(tokens.name)) flush();
      const raw = kind === START ? RAW_TEXT_KINDS[tokens.name] : undefined;
      if (raw !== undefined) {
        tokens.rawText(raw);
        shown = SHOWN_RAW.has(tokens.name);
      }
    }
  }
  flush();
  return paragraphs;
}
