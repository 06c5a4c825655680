// Hebrew search text and Talmud references: pure functions and constant tables, no DOM and no commands.
import { escapeHtml } from './renderers.js';

// ---------------------------------------------------------------------------------------------------------
// Normal form. The full-text columns arrive from the site already in it, so a query must reach exactly
// the same form to meet them.

const POINTS_AND_MARKS = /[\u0591-\u05AF\u05B0-\u05BD\u05BF\u05C1\u05C2\u05C4\u05C5\u05C7]/g;
const WORD_SEPARATORS = /[\u05BE\u05C0\u05C3]/g; // maqaf, paseq, sof pasuq
const QUOTE_MARKS = /["'`\u05F3\u05F4\u2018\u2019\u201C\u201D\u201E\u00B4]/g;
const FINAL_TO_BASE = Object.freeze({ 'ך': 'כ', 'ם': 'מ', 'ן': 'נ', 'ף': 'פ', 'ץ': 'צ' });
const FINAL_LETTERS = new RegExp(`[${Object.keys(FINAL_TO_BASE).join('')}]`, 'g');

const TOKEN = /[\p{L}\p{N}]+/gu;
const LETTER_OR_DIGIT = /^[\p{L}\p{N}]$/u;
const HEBREW_LETTER = /^[\u05D0-\u05EA]$/;

function normalizeChars(text) {
  return text
    .replace(POINTS_AND_MARKS, '')
    .replace(WORD_SEPARATORS, ' ')
    .replace(QUOTE_MARKS, '')
    .replace(FINAL_LETTERS, (letter) => FINAL_TO_BASE[letter])
    .toLowerCase();
}

// NFC first: it also splits pointed presentation forms (U+FB2A) so that their points are removed.
export function normalizeHebrew(text) {
  return normalizeChars(String(text ?? '').normalize('NFC'));
}

export function normalizeHebrewChar(char) {
  return normalizeChars(char);
}

// Snippets normalise long texts one character at a time; the few distinct characters repeat.
const charCache = new Map();
function normalChar(char) {
  let normal = charCache.get(char);
  if (normal === undefined) {
    if (charCache.size >= 4096) charCache.clear();
    normal = normalizeChars(char);
    charCache.set(char, normal);
  }
  return normal;
}

export function tokenize(text) {
  return normalizeHebrew(text).match(TOKEN) ?? [];
}

// ---------------------------------------------------------------------------------------------------------
// MATCH expressions

export const PREFIXES = Object.freeze(['ו', 'ה', 'ב', 'כ', 'ל', 'מ', 'ש', 'וה', 'וב', 'וכ', 'ול', 'ומ', 'וש', 'כש', 'וכש', 'שה', 'מה', 'שב', 'של', 'דה', 'ד', 'וד']);

const MAX_QUERY_TOKENS = 12;

export function prefixVariants(token) {
  return HEBREW_LETTER.test(token.charAt(0)) ? [token, ...PREFIXES.map((prefix) => prefix + token)] : [token];
}

// An abbreviation side of blanks only would be the empty phrase, which matches no article (and, ANDed with
// the other words, empties the whole search), and its empty piece, as a term, would mark every word of an
// excerpt.
const isBlank = (text) => typeof text !== 'string' || text.trim() === '';

function writeVariant(variant) {
  const phrase = `"${variant.replaceAll('"', '')}"`;
  return variant.includes(' ') ? phrase : `${phrase} *`;
}

export function buildMatch(query, abbreviations = []) {
  const tokens = tokenize(query).slice(0, MAX_QUERY_TOKENS);
  if (tokens.length === 0) return null;

  const terms = new Set();
  const groups = tokens.map((token) => {
    const variants = new Set(prefixVariants(token));
    for (const { from, to } of abbreviations) {
      if (from === token && !isBlank(to)) variants.add(to);
      if (to === token && !isBlank(from)) variants.add(from);
    }
    for (const variant of variants) {
      for (const piece of variant.split(' ')) if (piece !== '') terms.add(piece);
    }
    const written = [...variants].map(writeVariant);
    return written.length > 1 ? `(${written.join(' OR ')})` : written[0];
  });

  return { match: groups.join(' AND '), terms: [...terms] };
}

// ---------------------------------------------------------------------------------------------------------
// Snippets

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

export function makeSnippet(text, terms, radius = 110) {
  if (!text) return '';
  const length = text.length;

  // Normal-form copy, with the text position each of its code units came from.
  let copy = '';
  const origin = [];
  for (let i = 0; i < length; ) {
    const char = charFrom(text, i);
    const normal = normalChar(char);
    for (let k = 0; k < normal.length; k++) origin.push(i);
    copy += normal;
    i += char.length;
  }

  const matches = [];
  for (const found of copy.matchAll(TOKEN)) {
    const token = found[0];
    if (!terms.some((term) => token.startsWith(term))) continue;
    const begin = origin[found.index];
    const last = origin[found.index + token.length - 1];
    matches.push({ begin, end: last + charFrom(text, last).length });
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
  while (start > 0 && LETTER_OR_DIGIT.test(charBefore(text, start))) start -= charBefore(text, start).length;
  while (end < length && LETTER_OR_DIGIT.test(charFrom(text, end))) end += charFrom(text, end).length;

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

const FOOTNOTE_BODY = /<span class="fn-body">([\s\S]*?)<\/span><\/span>/g;
const TAG = /<[^>]+>/g;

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
  return decodeEntities(html.replace(TAG, '')).trim();
}

export function footnoteText(html) {
  if (!html) return '';
  return [...html.matchAll(FOOTNOTE_BODY)]
    .map((found) => plainText(found[1]))
    .filter((body) => body !== '')
    .join('\n');
}

// ---------------------------------------------------------------------------------------------------------
// Hebrew numbers

export const GEMATRIA = Object.freeze([
  [400, 'ת'],
  [300, 'ש'],
  [200, 'ר'],
  [100, 'ק'],
  [90, 'צ'],
  [80, 'פ'],
  [70, 'ע'],
  [60, 'ס'],
  [50, 'נ'],
  [40, 'מ'],
  [30, 'ל'],
  [20, 'כ'],
  [10, 'י'],
  [9, 'ט'],
  [8, 'ח'],
  [7, 'ז'],
  [6, 'ו'],
  [5, 'ה'],
  [4, 'ד'],
  [3, 'ג'],
  [2, 'ב'],
  [1, 'א'],
].map(Object.freeze));

const LETTER_VALUE = new Map(GEMATRIA.map(([value, letter]) => [letter, value]));
for (const [final, base] of Object.entries(FINAL_TO_BASE)) LETTER_VALUE.set(final, LETTER_VALUE.get(base));

// 15 and 16 are never written as the letters of the divine name.
const FIFTEEN = 'טו';
const SIXTEEN = 'טז';
const GERESH = '\u05F3';
const GERSHAYIM = '\u05F4';

export function toHebrewNumber(number, marks = false) {
  let rest = number % 1000;
  let letters = '';
  for (const [value, letter] of GEMATRIA) {
    while (rest >= value) {
      if (rest === 15 || rest === 16) {
        letters += rest === 15 ? FIFTEEN : SIXTEEN;
        rest = 0;
        break;
      }
      letters += letter;
      rest -= value;
    }
  }
  if (!marks || letters === '') return letters;
  return letters.length === 1 ? letters + GERESH : letters.slice(0, -1) + GERSHAYIM + letters.slice(-1);
}

const HEBREW_LETTERS = /^[\u05D0-\u05EA]+$/;

export function fromHebrewNumber(text) {
  const letters = String(text ?? '').replace(QUOTE_MARKS, '');
  if (!HEBREW_LETTERS.test(letters)) return null;
  let sum = 0;
  for (const letter of letters) sum += LETTER_VALUE.get(letter);
  return sum;
}

// ---------------------------------------------------------------------------------------------------------
// Tractates

export const SEDARIM = Object.freeze(['זרעים', 'מועד', 'נשים', 'נזיקין', 'קדשים', 'טהרות']);

const row = (slug, he, en, seder, lastDaf, aliases) =>
  Object.freeze({ slug, he, en, seder, lastDaf, aliases: Object.freeze(aliases) });

export const MASECHTOT = Object.freeze([
  row('berakhot', 'ברכות', 'Berakhot', 'זרעים', 64, []),
  row('shabbat', 'שבת', 'Shabbat', 'מועד', 157, []),
  row('eruvin', 'עירובין', 'Eruvin', 'מועד', 105, ['ערובין']),
  row('pesachim', 'פסחים', 'Pesachim', 'מועד', 121, []),
  row('shekalim', 'שקלים', 'Shekalim', 'מועד', 22, []),
  row('yoma', 'יומא', 'Yoma', 'מועד', 88, []),
  row('sukkah', 'סוכה', 'Sukkah', 'מועד', 56, []),
  row('beitzah', 'ביצה', 'Beitzah', 'מועד', 40, []),
  row('rosh-hashanah', 'ראש השנה', 'Rosh Hashanah', 'מועד', 35, ['ר"ה']),
  row('taanit', 'תענית', 'Taanit', 'מועד', 31, []),
  row('megillah', 'מגילה', 'Megillah', 'מועד', 32, []),
  row('moed-katan', 'מועד קטן', 'Moed Katan', 'מועד', 29, ['מו"ק']),
  row('chagigah', 'חגיגה', 'Chagigah', 'מועד', 27, []),
  row('yevamot', 'יבמות', 'Yevamot', 'נשים', 122, []),
  row('ketubot', 'כתובות', 'Ketubot', 'נשים', 112, []),
  row('nedarim', 'נדרים', 'Nedarim', 'נשים', 91, []),
  row('nazir', 'נזיר', 'Nazir', 'נשים', 66, []),
  row('sotah', 'סוטה', 'Sotah', 'נשים', 49, []),
  row('gittin', 'גיטין', 'Gittin', 'נשים', 90, []),
  row('kiddushin', 'קידושין', 'Kiddushin', 'נשים', 82, ['קדושין']),
  row('bava-kamma', 'בבא קמא', 'Bava Kamma', 'נזיקין', 119, ['ב"ק']),
  row('bava-metzia', 'בבא מציעא', 'Bava Metzia', 'נזיקין', 119, ['ב"מ']),
  row('bava-batra', 'בבא בתרא', 'Bava Batra', 'נזיקין', 176, ['ב"ב']),
  row('sanhedrin', 'סנהדרין', 'Sanhedrin', 'נזיקין', 113, []),
  row('makkot', 'מכות', 'Makkot', 'נזיקין', 24, []),
  row('shevuot', 'שבועות', 'Shevuot', 'נזיקין', 49, []),
  row('avodah-zarah', 'עבודה זרה', 'Avodah Zarah', 'נזיקין', 76, ['ע"ז']),
  row('horayot', 'הוריות', 'Horayot', 'נזיקין', 14, []),
  row('zevachim', 'זבחים', 'Zevachim', 'קדשים', 120, []),
  row('menachot', 'מנחות', 'Menachot', 'קדשים', 110, []),
  row('chullin', 'חולין', 'Chullin', 'קדשים', 142, []),
  row('bekhorot', 'בכורות', 'Bekhorot', 'קדשים', 61, []),
  row('arakhin', 'ערכין', 'Arakhin', 'קדשים', 34, []),
  row('temurah', 'תמורה', 'Temurah', 'קדשים', 34, []),
  row('keritot', 'כריתות', 'Keritot', 'קדשים', 28, []),
  row('meilah', 'מעילה', 'Meilah', 'קדשים', 22, []),
  row('tamid', 'תמיד', 'Tamid', 'קדשים', 33, []),
  row('niddah', 'נדה', 'Niddah', 'טהרות', 73, ['נידה']),
]);

const bySlug = new Map(MASECHTOT.map((masechta) => [masechta.slug, masechta]));
const byEnglish = new Map(MASECHTOT.map((masechta) => [masechta.en, masechta]));

export function masechtaBySlug(slug) {
  return bySlug.get(slug) ?? null;
}

export function masechtaByEnglish(en) {
  return byEnglish.get(en) ?? null;
}

// Longest first, so a name wins over a shorter name inside it; the sort is stable, keeping table order.
export const MASECHTA_NAMES = Object.freeze(
  MASECHTOT.flatMap((masechta) =>
    [masechta.he, ...masechta.aliases].map((name) => Object.freeze({ name: normalizeHebrew(name), masechta })),
  ).sort((a, b) => b.name.length - a.name.length),
);

// ---------------------------------------------------------------------------------------------------------
// References

const AMUD_SUFFIX = Object.freeze({
  a: ' ע״א',
  b: ' ע״ב',
});

export function refOf(masechta, daf, amud) {
  return {
    ref: `${masechta.en} ${daf}${amud ?? ''}`,
    he: `${masechta.he} ${toHebrewNumber(daf)}${amud ? AMUD_SUFFIX[amud] : ''}`,
    sort: daf * 2 + (amud === 'b' ? 1 : 0),
  };
}

const REF_PREFIX_LETTERS = 'ובדלמהש';
const DAF_WORDS = ['בדפ ', 'דפ '];
const AMUD_WORD = 'עמוד ';
const AMUD_ABBREVIATION = 'ע';
const AMUD_A = 'א';
const AMUD_B = 'ב';
const REF_PUNCTUATION = /[(),;\-\u2013]/g;

// What may follow a tractate name: daf word, daf letters, "." or ":", amud; then white space, "." or ":".
// Backtracking gives an optional part back when the rest would not fit otherwise.
const DAF_AFTER_NAME = new RegExp(
  `^(${DAF_WORDS.join('|')})?([\\u05D0-\\u05EA]{1,3})([.:])?` +
    `(?:\\s+(?:${AMUD_WORD})?${AMUD_ABBREVIATION}?([${AMUD_A}${AMUD_B}])(?=[\\s.:]))?(?=[\\s.:])`,
);

const namePlaces = new Map(
  MASECHTA_NAMES.map(({ name }) => [name, new RegExp(`(?<= )[${REF_PREFIX_LETTERS}]{0,2}${name} `, 'g')]),
);

function readDaf(masechta, rest, strict) {
  const found = DAF_AFTER_NAME.exec(rest);
  if (!found) return null;
  const [, dafWord, letters, punctuation, amudLetter] = found;
  if (strict && !dafWord && !punctuation && !amudLetter) return null;
  const daf = fromHebrewNumber(letters);
  if (daf < 2 || daf > masechta.lastDaf) return null;
  let amud = null;
  if (punctuation) amud = punctuation === '.' ? 'a' : 'b';
  else if (amudLetter) amud = amudLetter === AMUD_A ? 'a' : 'b';
  return { masechta, daf, amud, ...refOf(masechta, daf, amud) };
}

export function parseRef(query, strict = false) {
  const text = ` ${normalizeHebrew(query).replace(REF_PUNCTUATION, ' ').replace(/\s+/g, ' ')} `;
  for (const { name, masechta } of MASECHTA_NAMES) {
    const place = namePlaces.get(name);
    place.lastIndex = 0;
    for (let found = place.exec(text); found; found = place.exec(text)) {
      const parsed = readDaf(masechta, text.slice(found.index + found[0].length), strict);
      if (parsed) return parsed;
      place.lastIndex = found.index + 1;
    }
  }
  return null;
}

const GENERAL = 'כללי';
const DAF_WORD = 'דף ';

export function dafLabel(article) {
  const sort = article.daf_sort;
  const daf = typeof sort === 'number' && sort !== 0 ? Math.trunc(sort / 2) : 0;
  if (daf === 0) return GENERAL;
  const mainRef = typeof article.main_ref === 'string' ? article.main_ref : '';
  const amud = mainRef.endsWith('a') ? 'a' : mainRef.endsWith('b') ? 'b' : null;
  return DAF_WORD + toHebrewNumber(daf) + (amud ? AMUD_SUFFIX[amud] : '');
}
