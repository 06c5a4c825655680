// The normal form of Hebrew text. The full-text columns arrive from the site already in it, so a query must
// reach exactly the same form to meet them. Pure functions, no DOM and no commands.

const POINTS_AND_MARKS = /[\u0591-\u05AF\u05B0-\u05BD\u05BF\u05C1\u05C2\u05C4\u05C5\u05C7]/g;
const WORD_SEPARATORS = /[\u05BE\u05C0\u05C3]/g; // maqaf, paseq, sof pasuq
export const QUOTE_MARKS = /["'`\u05F3\u05F4\u2018\u2019\u201C\u201D\u201E\u00B4]/g;
export const FINAL_TO_BASE = Object.freeze({ 'ך': 'כ', 'ם': 'מ', 'ן': 'נ', 'ף': 'פ', 'ץ': 'צ' });
const FINAL_LETTERS = new RegExp(`[${Object.keys(FINAL_TO_BASE).join('')}]`, 'g');

// A word: a run of letters and digits.
export const TOKEN = /[\p{L}\p{N}]+/gu;
export const LETTER_OR_DIGIT = /^[\p{L}\p{N}]$/u;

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

// One character's normal form. Snippets normalise long texts one character at a time and the few distinct
// characters repeat, so the answers are kept.
const charCache = new Map();
export function normalizeHebrewChar(char) {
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
