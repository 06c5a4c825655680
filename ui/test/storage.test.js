import { afterEach, beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';

import { importFile, importMessage, importView } from '../src/views/import.js';
import { isolateLtrRuns, selftestRows, selftestView } from '../src/views/selftest.js';
import { orderByTractate, outboxDescription, outboxList, storageView } from '../src/views/storage.js';
import { localMinutes } from '../src/storedTime.js';
import { parse } from './support/dom.js';
import { fakeNative } from './support/native.js';

let native;
let db;

beforeEach(() => {
  native = fakeNative();
  db = native.archive;
});

afterEach(() => native.restore());

const chosenMode = () => db.insert('kv', { key: 'download', value: 'chosen' });

// Runs `fn` with the process in another time zone (node reads TZ again when it is set).
async function inTimeZone(zone, fn) {
  const before = process.env.TZ;
  process.env.TZ = zone;
  try {
    return await fn();
  } finally {
    if (before === undefined) delete process.env.TZ;
    else process.env.TZ = before;
  }
}

test('an empty archive: 0 of 0 with both sizes 0 KB, the mode choice, no table and no outbox', async () => {
  const root = parse(await storageView());
  assert.equal(root.querySelector('h1').textContent, 'מה במחשב');
  assert.equal(root.children[1].textContent, '0 מתוך 0 זרוולות במחשב (\u20660 KB\u2069 מתוך \u20660 KB\u2069).');
  const fieldset = root.querySelector('fieldset.field');
  assert.equal(fieldset.querySelector('legend.label').textContent, 'מה לשמור במחשב');
  const radios = fieldset.querySelectorAll('input');
  assert.deepEqual(radios.map((radio) => [radio.name, radio.value, radio.getAttribute('data-action'), radio.checked]), [
    ['mode', 'all', 'mode', true],
    ['mode', 'chosen', 'mode', false],
  ]);
  assert.deepEqual(fieldset.querySelectorAll('label').map((label) => label.textContent), ['את כל המאגר', 'רק מה שאבחר']);
  assert.equal(fieldset.querySelector('span.muted.small').textContent, 'כל זרוולה חדשה יורדת בסנכרון הבא. המאגר כולו לא גדול, וזו ההמלצה.');
  assert.equal(root.querySelector('table'), null);
  assert.equal(root.querySelector('h2'), null);
  const last = root.children[root.children.length - 1];
  assert.equal(last.textContent, 'אין רשת במחשב הזה? אפשר להעביר את המאגר בקובץ: ייבוא קובץ מאגר.');
  assert.equal(last.querySelector('a').getAttribute('href'), '#/import');
});

test('tractate rows follow the tractate table; unknown slugs come last under their slug', () => {
  const rows = [{ masechta: 'zzz' }, { masechta: 'niddah' }, { masechta: 'aaa' }, { masechta: 'shabbat' }, { masechta: 'berakhot' }];
  assert.deepEqual(orderByTractate(rows).map((row) => row.masechta), ['berakhot', 'shabbat', 'niddah', 'zzz', 'aaa']);
});

test('mode "all": three columns and no buttons', async () => {
  db.article({ masechta: 'niddah', size: 2_000, body_html: null });
  db.article({ masechta: 'odd<slug>', size: 500 });
  db.article({ masechta: 'berakhot', size: 1_000 });
  // One with no tractate counts in the totals only.
  db.article({ masechta: null, size: 2_996_500, body_html: null });
  db.insert('wanted', { kind: 'masechta', value: 'berakhot' });
  const root = parse(await storageView());
  assert.equal(root.children[1].textContent, '2 מתוך 4 זרוולות במחשב (\u20662 KB\u2069 מתוך \u20663.0 MB\u2069).');
  const table = root.querySelector('table.storage');
  assert.deepEqual(table.querySelectorAll('th').map((th) => th.textContent), ['מסכת', 'במחשב', 'גודל']);
  const rows = table.querySelectorAll('tbody tr');
  assert.deepEqual(rows.map((tr) => tr.children.map((td) => td.textContent)), [
    ['ברכות', '1 מתוך 1', '\u20661 KB\u2069'],
    ['נדה', '0 מתוך 1', '\u20662 KB\u2069'],
    ['odd<slug>', '1 מתוך 1', '\u20661 KB\u2069'],
  ]);
  assert.equal(rows[0].querySelector('a').getAttribute('href'), '#/shas/berakhot');
  assert.equal(table.querySelector('button'), null);
});

test('mode "chosen": the hint, a fourth column and follow buttons by state', async () => {
  chosenMode();
  for (const [masechta, stored] of [['ketubot', true], ['gittin', false], ['ketubot', true], ['gittin', false]]) {
    db.article({ masechta, size: 5, body_html: stored ? '<p>גוף</p>' : null });
  }
  db.insert('wanted', { kind: 'masechta', value: 'ketubot' });
  db.insert('wanted', { kind: 'topic', value: 'gittin' });
  const root = parse(await storageView());
  assert.equal(root.querySelector('input[value="chosen"]').checked, true);
  assert.equal(
    root.querySelector('fieldset span.muted.small').textContent,
    'נשמרות מסכתות שסימנת "עקוב" וזרוולות ששמרת. את השאר רואים ברשימות ומוצאים לפי כותרת, ופותחים כשיש רשת.',
  );
  assert.equal(root.querySelectorAll('th').length, 4);
  const buttons = root.querySelectorAll('table button');
  assert.deepEqual(
    buttons.map((button) => ['data-action', 'data-kind', 'data-value', 'data-on'].map((name) => button.getAttribute(name)).concat(button.textContent)),
    [
      ['follow', 'masechta', 'ketubot', '0', 'הפסק לעקוב'],
      ['follow', 'masechta', 'gittin', '1', 'עקוב והורד'],
    ],
  );
});

test('outbox descriptions: shares, responses, submissions, with or without files', () => {
  const cases = [
    [{ kind: 'share', fields: '{"article":12,"to":"a@b.cd","kind":"link"}', files: null }, 'זרוולה 12 במייל אל a@b.cd', ['a@b.cd']],
    [{ kind: 'submit', fields: '{"re":"7","email":"a@b.cd"}', files: 'a.pdf, b.png' }, 'הערה: a.pdf, b.png', ['a.pdf', 'b.png']],
    [{ kind: 'submit', fields: '{"re":"","email":"a@b.cd"}', files: 'a <1>.pdf' }, 'זרוולה: a <1>.pdf', ['a <1>.pdf']],
    [{ kind: 'submit', fields: '{"email":"a@b.cd"}', files: null }, 'זרוולה: ', []],
    // A right-to-left override in a file name stays inside that name.
    [{ kind: 'submit', fields: '{}', files: 'x\u202egpj.exe, b.png' }, 'זרוולה: x\u202egpj.exe, b.png', ['x\u202egpj.exe', 'b.png']],
  ];
  for (const [row, text, isolated] of cases) {
    const shown = parse(`<div>${outboxDescription(row)}</div>`);
    assert.equal(shown.textContent, text);
    assert.deepEqual(shown.querySelectorAll('bdi').map((bdi) => bdi.textContent), isolated);
  }
  assert.throws(() => outboxDescription({ kind: 'submit', fields: 'not json' }), SyntaxError);
});

test('the outbox list: waiting and refused sendings, oldest first, each with its cancel button', async () => {
  assert.equal(await outboxList(), '');
  const share = { id: 4, kind: 'share', fields: '{"article":3,"to":"x@y.zz"}', created_at: '2026-03-02 08:00:00' };
  db.insert('outbox', { ...share, last_error: 'כתובת <חסומה>' });
  db.insert('outbox', { id: 1, kind: 'submit', fields: '{}', created_at: '2026-03-01 10:20:30' });
  db.insert('outbox_files', { outbox_id: 1, name: 'a <1>.pdf', type: 'application/pdf', data: new Uint8Array([1]) });
  const root = parse(await inTimeZone('Asia/Jerusalem', outboxList));
  assert.equal(root.querySelector('h2').textContent, 'ממתין לשליחה');
  const items = root.querySelectorAll('ul.list li.item');
  assert.equal(items[0].children[0].textContent, 'זרוולה: a <1>.pdf');
  // Stored in UTC, shown in the computer's time.
  assert.deepEqual(items[0].querySelectorAll('.by span').map((span) => span.textContent), ['2026-03-01 12:20', 'יישלח בסנכרון הבא']);
  assert.equal(items[1].querySelector('.by span.error').textContent, 'האתר לא קיבל: כתובת <חסומה>');
  assert.equal(items[1].querySelector('.by span.error bdi').textContent, 'כתובת <חסומה>');
  const button = items[1].querySelector('button');
  assert.deepEqual(['type', 'class', 'data-action', 'data-id'].map((name) => button.getAttribute(name)), ['button', 'ghost', 'discard', '4']);
  assert.equal(button.textContent, 'ביטול');

  db.write("UPDATE outbox SET fields = '{' WHERE id = 1");
  await assert.rejects(storageView(), SyntaxError);
});

test('a stored UTC time is shown in the computer\'s time zone, to the minute', async () => {
  const cases = [
    ['Asia/Jerusalem', '2026-12-15 00:51:07', '2026-12-15 02:51'], // winter, UTC+2
    ['Asia/Jerusalem', '2026-07-01 22:30:59', '2026-07-02 01:30'], // summer, UTC+3, past midnight
    ['Asia/Jerusalem', '2026-03-27 00:30:00', '2026-03-27 03:30'], // the night the clocks go forward
    ['UTC', '2026-12-15 00:51:07', '2026-12-15 00:51'],
    ['America/New_York', '2026-01-01 03:00:00', '2025-12-31 22:00'],
  ];
  for (const [zone, stored, shown] of cases) {
    assert.equal(await inTimeZone(zone, () => localMinutes(stored)), shown, `${zone} ${stored}`);
  }
  // Texts of another shape are shown as they are, cut to the same length.
  for (const [stored, shown] of [['', ''], [null, ''], ['2026-13-45 99:99:99', '2026-13-45 99:99'], ['yesterday at noon, roughly', 'yesterday at noo']]) {
    assert.equal(await inTimeZone('Asia/Jerusalem', () => localMinutes(stored)), shown, String(stored));
  }
});

test('the import view explains archive files and offers the file button', async () => {
  const root = parse(await importView());
  assert.equal(root.querySelector('h1').textContent, 'ייבוא קובץ מאגר');
  assert.equal(
    root.children[1].textContent,
    'קובץ מאגר (קובץ שהסיומת שלו zarvelon) מכיל את כל הזרוולות שפורסמו באתר עד יום הורדתו. מורידים אותו באתר במחשב שיש בו רשת, ומעבירים בדיסק-און-קי. הייבוא מוסיף זרוולות ומעדכן אותן, ולא מחזיר את המחשב לאחור: קובץ ישן לא ידרוס מה שכבר חדש יותר.',
  );
  assert.equal(root.querySelector('span.ltr').textContent, 'zarvelon');
  const button = root.querySelector('button');
  assert.deepEqual([button.getAttribute('type'), button.getAttribute('class'), button.getAttribute('data-action')], ['button', null, 'import']);
  assert.equal(root.querySelector('p.import-msg').getAttribute('aria-live'), 'polite');
  assert.deepEqual(native.calls, []);
});

test('import messages list what changed, or that nothing was new, and the pack\'s date', () => {
  const result = { created: '2026-02-01T09:00:00Z', added: 0, updated: 0, bodies: 9, removed: 0, skipped_older: 0 };
  assert.equal(importMessage(result), '<strong>הקובץ יובא.</strong> לא היה בו שום דבר חדש. הקובץ מיום 2026-02-01.');
  assert.equal(
    importMessage({ ...result, added: 1, updated: 2, removed: 3, skipped_older: 4 }),
    '<strong>הקובץ יובא.</strong> זרוולה חדשה אחת · 2 עודכנו · 3 הוסרו · 4 כבר חדשות יותר במחשב. הקובץ מיום 2026-02-01.',
  );
  assert.equal(importMessage({ ...result, created: '<b>2026-02-01' }), '<strong>הקובץ יובא.</strong> לא היה בו שום דבר חדש. הקובץ מיום &lt;b&gt;2026-02.');
});

test('importFile: a cancel touches nothing; success and failure write the message line', async () => {
  const message = parse('<p class="import-msg">before</p>').querySelector('p');
  native.on('host:open_dialog', (args) => {
    assert.deepEqual(args.options, { multiple: false, directory: false, filters: [{ name: 'קובץ מאגר', extensions: ['zarvelon'] }] });
    return null;
  });
  assert.equal(await importFile(message), false);
  assert.equal(message.textContent, 'before');
  assert.equal(native.sent('import_pack').length, 0);

  native.on('host:open_dialog', () => '/media/usb/archive.zarvelon');
  native.on('import_pack', () => {
    assert.equal(message.textContent, 'מייבא…');
    return { created: '2026-02-01', added: 5, updated: 0, bodies: 5, removed: 0, skipped_older: 0 };
  });
  assert.equal(await importFile(message), true);
  assert.deepEqual(native.sent('import_pack')[0].args, { path: '/media/usb/archive.zarvelon' });
  assert.equal(message.textContent, 'הקובץ יובא. 5 זרוולות חדשות. הקובץ מיום 2026-02-01.');

  native.on('import_pack', () => new Error('the signature does not verify <x>'));
  assert.equal(await importFile(message), false);
  assert.equal(message.innerHTML, '<span class="error">the signature does not verify &lt;x&gt;</span>');
});

test('the self-test rows: the native checks, the web view and the Hebrew normalisation', async () => {
  const checks = [
    { name: 'db', ok: true, detail: 'sqlite 3.40' },
    { name: 'fts', ok: true, detail: 'fts5' },
    { name: 'pack', ok: false, detail: '<bad>' },
    { name: 'site', ok: true, detail: 'ok' },
  ];
  native.on('selftest', () => checks);
  const rows = await selftestRows('WebKit/605');
  assert.deepEqual(rows, [
    ...checks,
    { name: 'דפדפן', ok: true, detail: 'WebKit/605' },
    { name: 'נרמול עברית (משותף לאתר)', ok: true, detail: 'חזקה דמעיקרא בכתבות יב' },
  ]);

  const root = parse(await selftestView());
  assert.equal(root.querySelector('h1').textContent, 'בדיקה עצמית');
  const trs = root.querySelectorAll('table.checks tbody tr');
  assert.equal(trs.length, 6);
  assert.deepEqual(trs.map((tr) => tr.children[1].getAttribute('class')), ['ok', 'ok', 'fail', 'ok', 'ok', 'ok']);
  assert.deepEqual(trs[2].children.map((td) => td.textContent), ['pack', '<bad>']);
});

test('a failing self-test command becomes one failed row before the page\'s two', async () => {
  native.on('selftest', () => new Error('no archive'));
  const rows = await selftestRows('UA');
  assert.equal(rows.length, 3);
  assert.deepEqual({ ok: rows[0].ok, detail: rows[0].detail }, { ok: false, detail: 'no archive' });
  assert.equal(rows[1].name, 'דפדפן');
});

test('a result\'s left-to-right runs are isolated left to right; Hebrew words around them stay in the row\'s direction', async () => {
  const ltr = (text) => `<bdi dir="ltr">${text}</bdi>`;
  const cases = [
    ['דירוג 1:-0.000002 2:-0.000001', `דירוג ${ltr('1:-0.000002 2:-0.000001')}`],
    ['/home/u/.local/share/com.quendral.zarvelon', ltr('/home/u/.local/share/com.quendral.zarvelon')],
    ['3.40.1', ltr('3.40.1')],
    ['linux-x86_64', ltr('linux-x86_64')],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)', ltr('Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)')],
    ['חזקה דמעיקרא בכתבות יב', 'חזקה דמעיקרא בכתבות יב'],
    ['נמצאו 2', `נמצאו ${ltr('2')}`],
    // A folder with a Hebrew name reads as a folder; punctuation between runs joins them.
    ['/home/דני/.local/share', ltr('/home/דני/.local/share')],
    ['no such module: fts5 — שגיאה <x> & y', `${ltr('no such module: fts5')} — שגיאה ${ltr('&lt;x&gt; &amp; y')}`],
    ['', ''],
  ];
  for (const [detail, markup] of cases) assert.equal(isolateLtrRuns(detail), markup, detail);

  native.on('selftest', () => [{ name: 'FTS5 בעברית', ok: true, detail: 'דירוג 1:-0.000002 2:-0.000001' }]);
  const cell = parse(await selftestView()).querySelector('table.checks td.ok');
  assert.equal(cell.querySelector('bdi').getAttribute('dir'), 'ltr');
  assert.equal(cell.textContent, 'דירוג 1:-0.000002 2:-0.000001');
});
