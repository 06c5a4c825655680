// Shared renderers: pure functions from archive rows to text and markup. No DOM, no commands.
import { readingCount } from './counts.js';

export const TYPES = Object.freeze(['zarvela', 'article', 'shiur', 'kovetz', 'heara']);

const TYPE_LABELS = Object.freeze({
  zarvela: 'זרוולה',
  article: 'מאמר',
  shiur: 'שיעור',
  kovetz: 'קובץ',
  heara: 'הערה',
});

const ANONYMOUS = 'עילום שם';
const NOT_ON_COMPUTER = 'לא במחשב';

// Left-to-right isolate around a size, so number and unit keep their order inside Hebrew text.
const LRI = '\u2066';
const PDI = '\u2069';

// The first `count` characters (code points) of a text: a cut never leaves half of a surrogate pair,
// which the native side could not read back and a screen shows as a replacement mark.
export function firstChars(text, count) {
  let end = 0;
  for (let taken = 0; taken < count && end < text.length; taken++) end += text.codePointAt(end) > 0xffff ? 2 : 1;
  return text.slice(0, end);
}

// A title is shown whole up to this many characters; a longer one is cut there and ends with "…", and the
// element's title attribute (its tooltip) holds the title up to TITLE_TOOLTIP_CHARS. Real titles are a line
// or two: the cuts only keep a site's title of a million letters from filling thousands of lines ahead of
// the article, and from a tooltip that the window takes seconds to lay out.
export const TITLE_SHOWN_CHARS = 300;
export const TITLE_TOOLTIP_CHARS = 10_000;

// `text` up to `count` characters, and "…" when that cut something off.
export function withinChars(text, count) {
  const kept = firstChars(text, count);
  return kept.length === text.length ? text : `${kept}\u2026`;
}

// The markup of a title inside its element, and the attribute (with its leading blank) that element takes.
export function titleParts(title) {
  const text = String(title ?? '');
  const shown = withinChars(text, TITLE_SHOWN_CHARS);
  if (shown === text) return { markup: escapeHtml(text), attribute: '' };
  return { markup: escapeHtml(shown), attribute: ` title="${escapeHtml(withinChars(text, TITLE_TOOLTIP_CHARS))}"` };
}

// Ampersands first, so an escaped text is never escaped twice within one call.
export function escapeHtml(text) {
  return String(text ?? '')
    .replaceAll('&', '&amp;')
    .replaceAll('<', '&lt;')
    .replaceAll('>', '&gt;')
    .replaceAll('"', '&quot;');
}

// A site text that shares a line with others, isolated: a right-to-left override in it reorders no other.
export function isolated(text) {
  return isolatedMarkup(escapeHtml(text));
}

// The same for markup already made of such a text (an escaped title, cut to its length).
export function isolatedMarkup(markup) {
  return `<bdi>${markup}</bdi>`;
}

export function typeLabel(type) {
  return Object.hasOwn(TYPE_LABELS, type) ? TYPE_LABELS[type] : type;
}

export function authorLabel(row) {
  if (row.anonymous) return ANONYMOUS;
  return typeof row.author_name === 'string' && row.author_name !== '' ? row.author_name : ANONYMOUS;
}

export function viewsLabel(count) {
  return readingCount(count);
}

// Decimal units; the unit is chosen on the exact count, so 999,500 bytes read 1000 KB.
export function formatSize(bytes) {
  let text;
  if (!bytes) text = '0 KB';
  else if (bytes < 1_000_000) text = `${Math.max(1, Math.round(bytes / 1000))} KB`;
  else text = `${(bytes / 1_000_000).toFixed(1)} MB`;
  return LRI + text + PDI;
}

// A value worth showing: not null, undefined or empty text.
export const isPresent = (value) => value !== null && value !== undefined && value !== '';

// The button that follows (or stops following) a tractate or topic; `text` is markup.
export function followButton(kind, value, followed, text) {
  return (
    `<button type="button" class="ghost" data-action="follow" data-kind="${kind}" data-value="${escapeHtml(value)}" ` +
    `data-on="${followed ? '0' : '1'}">${text}</button>`
  );
}

export function articleHref(id) {
  return `#/zarvela/${Number(id)}`;
}

export function articleItem(row, showSource = true, snippet = undefined) {
  const absent = !row.downloaded;
  const meta = [
    authorLabel(row),
    row.institution,
    showSource ? row.main_source : null,
    row.type !== 'zarvela' ? typeLabel(row.type) : null,
    row.date_hebrew,
    row.views > 0 ? viewsLabel(row.views) : null,
    absent ? NOT_ON_COMPUTER : null,
  ].filter(isPresent);

  let excerpt = '';
  if (typeof snippet === 'string' && snippet !== '') excerpt = `<p class="snip">${snippet}</p>`;
  else if (isPresent(row.summary)) excerpt = `<p class="snip">${escapeHtml(row.summary)}</p>`;

  const title = titleParts(row.title);
  return (
    `<li class="item${absent ? ' absent' : ''}">` +
    `<a class="t" href="${articleHref(row.id)}"${title.attribute}>${title.markup}</a>` +
    `<div class="by">${meta.map((part) => `<span>${escapeHtml(part)}</span>`).join('')}</div>` +
    excerpt +
    '</li>'
  );
}
