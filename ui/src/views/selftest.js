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

export async function selftestView() {
  const rows = await selftestRows(globalThis.navigator?.userAgent ?? '');
  const body = rows
    .map((row) => `<tr><td>${escapeHtml(row.name)}</td><td class="${row.ok ? 'ok' : 'fail'}">${escapeHtml(row.detail)}</td></tr>`)
    .join('');
  return `<h1>בדיקה עצמית</h1><table class="checks"><tbody>${body}</tbody></table>`;
}

export const renders = Object.freeze({ selftestView });
