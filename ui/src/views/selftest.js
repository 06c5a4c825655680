// The self-test view ("#/selftest"): the native checks, the web view, and the shared Hebrew normalisation.
import { invoke } from '../bridge.js';
import { errorText } from '../errorText.js';
import { normalizeHebrew } from '../hebrewNormal.js';
import { escapeHtml } from '../queries.js';

const NATIVE_LABEL = 'בדיקה מקומית';
const PHRASE = 'חֲזָקָה דְּמֵעִיקָּרָא בִּכְתֻבּוֹת י״ב';
const EXPECTED = 'חזקה דמעיקרא בכתבות יב';

export async function selftestRows(userAgent) {
  let rows;
  try {
    rows = await invoke('selftest');
    if (!Array.isArray(rows)) throw new Error('unexpected self-test reply');
  } catch (error) {
    rows = [{ name: NATIVE_LABEL, ok: false, detail: errorText(error) }];
  }
  const normal = normalizeHebrew(PHRASE);
  return [
    ...rows,
    { name: 'דפדפן', ok: true, detail: userAgent },
    { name: 'נרמול עברית (משותף לאתר)', ok: normal === EXPECTED, detail: normal },
  ];
}

const HEBREW_LETTER = /\p{Script=Hebrew}/u;
const LETTER_OR_DIGIT = /[\p{L}\p{N}]/u;

// Which way a word reads: by its first letter or digit (digits alone, as in a score or a version, read
// left to right); a word of punctuation alone goes either way.
function wordDirection(word) {
  const strong = LETTER_OR_DIGIT.exec(word)?.[0];
  if (strong === undefined) return 'neutral';
  return HEBREW_LETTER.test(strong) ? 'rtl' : 'ltr';
}

// A result's text as markup, each run of left-to-right words (scores like "1:-0.000002 2:-0.000001",
// a folder, a version, the web view's name) isolated left to right, so the right-to-left table does not
// turn it around; Hebrew words around it stay as they are.
export function isolateLtrRuns(text) {
  const pieces = String(text ?? '').split(/(\s+)/);
  let markup = '';
  let index = 0;
  while (index < pieces.length) {
    const piece = pieces[index];
    if (wordDirection(piece) !== 'ltr') {
      markup += escapeHtml(piece);
      index += 1;
      continue;
    }
    // The run reaches the last left-to-right word before the next Hebrew one.
    let end = index;
    for (let next = index + 2; next < pieces.length && wordDirection(pieces[next]) !== 'rtl'; next += 2) {
      if (wordDirection(pieces[next]) === 'ltr') end = next;
    }
    markup += `<bdi dir="ltr">${escapeHtml(pieces.slice(index, end + 1).join(''))}</bdi>`;
    index = end + 1;
  }
  return markup;
}

export async function selftestView() {
  const rows = await selftestRows(globalThis.navigator?.userAgent ?? '');
  const body = rows
    .map((row) => `<tr><td>${escapeHtml(row.name)}</td><td class="${row.ok ? 'ok' : 'fail'}">${isolateLtrRuns(row.detail)}</td></tr>`)
    .join('');
  return `<h1>בדיקה עצמית</h1><table class="checks"><tbody>${body}</tbody></table>`;
}

export const renders = Object.freeze({ selftestView });
