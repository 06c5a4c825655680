// The storage view ("#/storage"): what is stored, the download mode, tractates and the outbox.
import { invoke } from '../bridge.js';
import { storedOfTotal } from '../counts.js';
import {
  all,
  allUnlessChanged,
  downloadMode,
  escapeHtml,
  firstUnlessChanged,
  followButton,
  formatSize,
  isolated,
} from '../queries.js';
import { localMinutes } from '../storedTime.js';
import { MASECHTOT, masechtaBySlug } from '../talmudRefs.js';
import { follow } from './wanted.js';

const TOTALS_SQL =
  'SELECT count(*) AS n, count(body_html) AS d, coalesce(sum(size), 0) AS size, coalesce(sum(CASE WHEN body_html IS NOT NULL THEN size END), 0) AS here FROM articles';
const TRACTATES_SQL =
  "SELECT a.masechta, count(*) AS n, count(a.body_html) AS d, coalesce(sum(a.size), 0) AS size, EXISTS (SELECT 1 FROM wanted w WHERE w.kind = 'masechta' AND w.value = a.masechta) AS f FROM articles a WHERE a.masechta IS NOT NULL GROUP BY a.masechta";
const OUTBOX_SQL =
  "SELECT o.id, o.kind, o.fields, o.created_at, o.last_error, group_concat(f.name, ', ') AS files FROM outbox o LEFT JOIN outbox_files f ON f.outbox_id = o.id GROUP BY o.id ORDER BY o.id";

const MODE_HINTS = Object.freeze({
  all: 'כל זרוולה חדשה יורדת בסנכרון הבא. המאגר כולו לא גדול, וזו ההמלצה.',
  chosen: 'נשמרות מסכתות שסימנת "עקוב" וזרוולות ששמרת. את השאר רואים ברשימות ומוצאים לפי כותרת, ופותחים כשיש רשת.',
});

const tablePosition = new Map(MASECHTOT.map((row, index) => [row.slug, index]));

// Table order; slugs the table does not know come last, in the order the query gave them (a stable sort).
export function orderByTractate(rows) {
  const position = (row) => tablePosition.get(row.masechta) ?? MASECHTOT.length;
  return [...rows].sort((a, b) => position(a) - position(b));
}

// Texts that share a line with others, each isolated: a right-to-left override in one (a file name, say)
// reorders nothing else on the line.

// The description of a waiting sending, as markup: the address and each file name isolated (a name that
// holds ", " is isolated in two pieces, each still apart from the other names).
export function outboxDescription(row) {
  const fields = JSON.parse(row.fields);
  if (row.kind === 'share') return `זרוולה ${escapeHtml(String(fields?.article))} במייל אל ${isolated(String(fields?.to))}`;
  const re = fields?.re;
  const noun = re !== undefined && re !== null && re !== '' ? 'הערה' : 'זרוולה';
  const files = row.files ? String(row.files).split(', ').map(isolated).join(', ') : '';
  return `${noun}: ${files}`;
}

export async function outboxList() {
  const rows = await all(OUTBOX_SQL);
  if (rows.length === 0) return '';
  const items = rows.map((row) => {
    const state = row.last_error
      ? `<span class="error">האתר לא קיבל: ${isolated(row.last_error)}</span>`
      : '<span>יישלח בסנכרון הבא</span>';
    return (
      '<li class="item">' +
      `<div>${outboxDescription(row)}</div>` +
      `<div class="by"><span>${escapeHtml(localMinutes(row.created_at))}</span>${state}</div>` +
      `<p style="margin:0"><button type="button" class="ghost" data-action="discard" data-id="${Number(row.id)}">ביטול</button></p>` +
      '</li>'
    );
  });
  return `<h2>ממתין לשליחה</h2><ul class="list">${items.join('')}</ul>`;
}

function modeInput(value, text, mode) {
  return `<label><input type="radio" name="mode" value="${value}" data-action="mode"${mode === value ? ' checked' : ''}>${text}</label>`;
}

function tractateTable(rows, chosen) {
  const head = `<tr><th>מסכת</th><th>במחשב</th><th>גודל</th>${chosen ? '<th></th>' : ''}</tr>`;
  const body = rows.map((row) => {
    const name = masechtaBySlug(row.masechta)?.he ?? row.masechta;
    let cells =
      `<td><a href="#/shas/${escapeHtml(row.masechta)}">${escapeHtml(name)}</a></td>` +
      `<td>${row.d} מתוך ${row.n}</td><td>${formatSize(row.size)}</td>`;
    if (chosen) {
      const followed = Boolean(row.f);
      cells += `<td>${followButton('masechta', row.masechta, followed, followed ? 'הפסק לעקוב' : 'עקוב והורד')}</td>`;
    }
    return `<tr>${cells}</tr>`;
  });
  return `<table class="storage"><thead>${head}</thead><tbody>${body.join('')}</tbody></table>`;
}

export async function storageView() {
  // The reads are independent and go out together.
  const [mode, totalsRow, tractateRows, outbox] = await Promise.all([
    downloadMode(),
    firstUnlessChanged(TOTALS_SQL),
    allUnlessChanged(TRACTATES_SQL),
    outboxList(),
  ]);
  const totals = totalsRow ?? {};
  const tractates = orderByTractate(tractateRows);
  const chosen = mode === 'chosen';

  let markup = '<h1>מה במחשב</h1>';
  markup += `<p>${storedOfTotal(totals.d ?? 0, totals.n ?? 0)} במחשב (${formatSize(totals.here)} מתוך ${formatSize(totals.size)}).</p>`;
  markup +=
    '<fieldset class="field"><legend class="label">מה לשמור במחשב</legend><div class="seg" role="radiogroup">' +
    modeInput('all', 'את כל המאגר', mode) +
    modeInput('chosen', 'רק מה שאבחר', mode) +
    `</div><span class="muted small">${MODE_HINTS[mode]}</span></fieldset>`;
  if (tractates.length > 0) markup += tractateTable(tractates, chosen);
  markup += outbox;
  markup += '<p class="muted small">אין רשת במחשב הזה? אפשר להעביר את המאגר בקובץ: <a href="#/import">ייבוא קובץ מאגר</a>.</p>';
  return markup;
}

export const renders = Object.freeze({ storageView });

export const actions = Object.freeze({
  follow,
  discard: async (element, page) => {
    await invoke('discard_outbox', { id: Number(element.getAttribute('data-id')) });
    await page.render();
  },
  // The view shows the new mode at once, and again once the sync it starts has settled.
  mode: async (element, page) => {
    await invoke('set_download_mode', { mode: element.value });
    page.render();
    await page.syncNow();
    await page.render();
  },
});
