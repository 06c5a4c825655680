import { afterEach, beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';

import { ARTICLE, WANTED_SQL } from '../src/queries.js';
import { FIRST_SLICE, SLICE, drawRest } from '../src/slices.js';
import {
  BY_MASECHTA,
  BY_TOPIC,
  FIRST_ROWS,
  groupByDaf,
  homeView,
  masechtaView,
  rests,
  shasGrid,
  shasView,
  topicView,
  topicsView,
} from '../src/views/browse.js';
import { dafLabel } from '../src/talmudRefs.js';
import { parse } from './support/dom.js';
import { fakeNative } from './support/native.js';

let native;
let db;

beforeEach(() => {
  native = fakeNative();
  db = native.archive;
});

afterEach(() => native.restore());

const chosenMode = (followed, kind, value) => {
  db.write("INSERT OR REPLACE INTO kv (key, value) VALUES ('download', 'chosen')");
  if (followed) db.insert('wanted', { kind, value }, 'INSERT OR IGNORE');
  else db.write('DELETE FROM wanted');
};

test('an empty archive: the welcome section, and a grid of 38 tractates all marked none', async () => {
  const home = parse(await homeView());
  assert.equal(home.querySelector('section.section h1').textContent, 'ברוכים הבאים');
  assert.equal(home.querySelector('ul.list'), null);
  const link = home.querySelector('a.button');
  assert.equal(link.getAttribute('href'), '#/import');
  assert.equal(link.textContent, 'ייבוא קובץ מאגר');

  const grid = parse(await shasGrid());
  assert.equal(grid.querySelectorAll('.seder').length, 6);
  assert.equal(grid.querySelectorAll('a.none').length, 38);
  assert.equal(grid.querySelectorAll('.n').length, 0);
});

test('the tractate grid groups by order, with counts of local articles only for table slugs', async () => {
  for (const [masechta, count] of [['ketubot', 3], ['berakhot', 1], ['unknown', 9]]) {
    for (let n = 0; n < count; n++) db.article({ masechta });
  }
  db.article({ masechta: null });
  const grid = parse(await shasGrid()).querySelector('div.shas');
  const sedarim = grid.children;
  assert.deepEqual(sedarim.map((seder) => seder.querySelector('h3').textContent), [
    'סדר זרעים',
    'סדר מועד',
    'סדר נשים',
    'סדר נזיקין',
    'סדר קדשים',
    'סדר טהרות',
  ]);
  const berakhot = sedarim[0].querySelector('a');
  assert.equal(berakhot.getAttribute('href'), '#/shas/berakhot');
  assert.equal(berakhot.getAttribute('class'), '');
  assert.deepEqual(berakhot.children.map((span) => span.textContent), ['ברכות', '1']);
  const ketubot = sedarim[2].querySelector('a[href="#/shas/ketubot"]');
  assert.equal(ketubot.querySelector('.n').textContent, '3');
  assert.equal(grid.querySelectorAll('.n').length, 2);
  assert.equal(sedarim[5].querySelectorAll('li').length, 1);
});

test('home: the ten newest and the grid under their headings, no h1', async () => {
  db.article({ id: 1, title: 'ראשון', published_at: '2024-01-01' });
  db.article({ id: 2, title: 'שני', main_source: 'כתובות יג.', published_at: '2024-02-01' });
  const home = parse(await homeView());
  const [fresh, shas] = home.querySelectorAll('section.section');
  assert.equal(fresh.querySelector('.section-head h2').textContent, 'חדש במאגר');
  assert.deepEqual(fresh.querySelectorAll('a.t').map((a) => a.textContent), ['שני', 'ראשון']);
  assert.match(fresh.querySelector('.by').textContent, /כתובות יג\./);
  assert.equal(shas.querySelector('.section-head h2').textContent, 'הש"ס');
  assert.ok(shas.querySelector('div.shas'));
  assert.equal(home.querySelector('h1'), null);
  assert.match(await shasView(), /^<h1>ש"ס<\/h1><div class="shas">/);
});

test('articles group by daf label in order; a label returns as a new group after another', () => {
  const rows = [
    { id: 1, daf_sort: null, main_ref: null },
    { id: 2, daf_sort: 1, main_ref: null },
    { id: 3, daf_sort: 26, main_ref: 'Ketubot 13a' },
    { id: 4, daf_sort: 26, main_ref: 'Ketubot 13' },
    { id: 5, daf_sort: 26, main_ref: 'Ketubot 13a' },
  ];
  assert.deepEqual(
    groupByDaf(rows).map((group) => [group.label, group.items.map((row) => row.id)]),
    [
      ['כללי', [1, 2]],
      ['דף יג ע״א', [3]],
      ['דף יג', [4]],
      ['דף יג ע״א', [5]],
    ],
  );
});

test('a tractate page: heading, order and count, groups without the main source', async () => {
  // By daf, and the newest first within one daf.
  const amud = { main_ref: 'Ketubot 13a', main_source: 'כתובות יג.' };
  db.article({ id: 2, masechta: 'ketubot', daf_sort: 26, ...amud, published_at: '2024-02-01' });
  db.article({ id: 1, masechta: 'ketubot', daf_sort: 0, main_source: 'כתובות', published_at: '2024-01-01' });
  db.article({ id: 4, masechta: 'ketubot', daf_sort: 0, published_at: '2024-03-01' });
  db.article({ id: 3, masechta: 'gittin', daf_sort: 0 });
  const page = parse(await masechtaView('ketubot'));
  assert.equal(page.querySelector('h1').textContent, 'מסכת כתובות');
  assert.equal(page.querySelector('p.muted').textContent, 'סדר נשים · 3 זרוולות');
  const groups = page.querySelectorAll('section.daf');
  assert.deepEqual(
    groups.map((group) => [group.querySelector('h2').textContent, group.querySelectorAll('a.t').map((a) => a.getAttribute('href'))]),
    [
      ['כללי', ['#/zarvela/4', '#/zarvela/1']],
      ['דף יג ע״א', ['#/zarvela/2']],
    ],
  );
  assert.doesNotMatch(page.querySelector('.list').textContent, /כתובות/);
  assert.equal(page.querySelector('button'), null);
  assert.deepEqual(native.paramsOf(ARTICLE + BY_MASECHTA + FIRST_ROWS), [['ketubot']]);
});

test('a tractate with one article says זרוולה אחת; none says so; an unknown slug is not found', async () => {
  db.article({ masechta: 'ketubot' });
  assert.equal(parse(await masechtaView('ketubot')).querySelector('p.muted').textContent, 'סדר נשים · זרוולה אחת');

  chosenMode(false);
  assert.match(parse(await masechtaView('ketubot')).querySelector('button').textContent, /^עקוב והורד את כל מסכת כתובות \(זרוולה אחת, /);
  const empty = parse(await masechtaView('tamid'));
  assert.equal(empty.querySelector('p.muted').textContent, 'סדר קדשים · אין זרוולות במחשב');
  assert.equal(empty.querySelector('button'), null);
  assert.equal(empty.querySelector('section'), null);

  assert.equal(await masechtaView('nowhere'), null);
});

test('the follow button of a tractate by mode and state', async () => {
  db.article({ id: 1, masechta: 'bava-metzia', size: 600_000 });
  db.article({ id: 2, masechta: 'bava-metzia', size: 900_000 });
  db.article({ id: 3, masechta: 'bava-metzia', size: 0 });
  db.article({ id: 4, masechta: 'ketubot', size: 5_000_000 });
  chosenMode(false);
  let button = parse(await masechtaView('bava-metzia')).querySelector('button');
  assert.deepEqual(
    ['type', 'class', 'data-action', 'data-kind', 'data-value', 'data-on'].map((name) => button.getAttribute(name)),
    ['button', 'ghost', 'follow', 'masechta', 'bava-metzia', '1'],
  );
  assert.equal(button.textContent, 'עקוב והורד את כל מסכת בבא מציעא (3 זרוולות, \u20661.5 MB\u2069)');
  assert.deepEqual(native.paramsOf(WANTED_SQL), [['masechta', 'bava-metzia']]);

  chosenMode(true, 'masechta', 'bava-metzia');
  button = parse(await masechtaView('bava-metzia')).querySelector('button');
  assert.equal(button.getAttribute('data-on'), '0');
  assert.equal(button.textContent, 'הפסק לעקוב אחרי מסכת בבא מציעא');
});

test('topics: each with its count, percent-encoded links; none gives the empty paragraph', async () => {
  const none = parse(await topicsView());
  assert.equal(none.querySelector('p.empty').textContent, 'עדיין אין זרוולות מסווגות לפי נושא. אפשר לגלוש לפי הש"ס או לחפש.');
  assert.equal(none.querySelector('p.empty a').getAttribute('href'), '#/shas');

  db.article({ topics: ['a/b?c'] });
  db.article({ topics: ['חזקה', 'a/b?c'] });
  db.article({ topics: ['a/b?c'] });
  db.article({ topics: null });
  const page = parse(await topicsView());
  assert.equal(page.querySelector('h1').textContent, 'נושאים');
  assert.equal(page.querySelector('p.muted').textContent, 'נושאים שחוצים מסכתות. המספר הוא כמה זרוולות יש בכל נושא.');
  const links = page.querySelectorAll('ul.topic-index a');
  assert.deepEqual(links.map((a) => a.getAttribute('href')), ['#/topics/a%2Fb%3Fc', '#/topics/%D7%97%D7%96%D7%A7%D7%94']);
  assert.deepEqual(links.map((a) => a.children.map((span) => span.textContent)), [['a/b?c', '3'], ['חזקה', '1']]);
});

test('a topic page: back link, heading, count with search link, list with main sources', async () => {
  db.article({ main_source: 'כתובות יג.', topics: ['a/b?'] });
  db.article({ topics: ['a/b'] });
  const page = parse(await topicView('a%2Fb%3F%20'));
  assert.deepEqual(native.paramsOf(ARTICLE + BY_TOPIC + FIRST_ROWS), [['a/b?']]);
  assert.equal(page.querySelector('p.small a.muted').getAttribute('href'), '#/topics');
  assert.equal(page.querySelector('h1').textContent, 'a/b?');
  const count = page.querySelector('p.muted');
  assert.equal(count.textContent, 'זרוולה אחת · חיפוש המילים בתוך הזרוולות');
  assert.equal(count.querySelector('a').getAttribute('href'), '#/search?q=a%2Fb%3F');
  assert.match(page.querySelector('.list .by').textContent, /כתובות יג\./);
  assert.equal(page.querySelector('button'), null);
});

test('a topic page lists the newest first and follows by mode; an unknown or empty topic, or a broken escape, is not found', async () => {
  db.article({ id: 1, topics: ['חזקה'], published_at: '2024-01-01' });
  db.article({ id: 2, topics: ['x', 'חזקה'], published_at: '2024-02-01' });
  chosenMode(false);
  const page = parse(await topicView('%D7%97%D7%96%D7%A7%D7%94'));
  assert.deepEqual(page.querySelectorAll('.list a.t').map((a) => a.getAttribute('href')), ['#/zarvela/2', '#/zarvela/1']);
  const button = page.querySelector('button');
  assert.equal(button.getAttribute('data-kind'), 'topic');
  assert.equal(button.getAttribute('data-value'), 'חזקה');
  assert.equal(button.textContent, 'עקוב והורד את כל הנושא (2 זרוולות, \u20662 KB\u2069)');
  chosenMode(true, 'topic', 'x');
  assert.equal(parse(await topicView('x')).querySelector('button').textContent, 'הפסק לעקוב אחרי הנושא');

  assert.equal(await topicView('gone'), null);
  native.calls.length = 0;
  assert.equal(await topicView('%20'), null);
  assert.deepEqual(native.calls, []);
  assert.equal(await topicView('%E0%A4%A'), null);
  assert.equal(await topicView('%'), null);
  assert.deepEqual(native.calls, []);
});

// The view's markup, then its rest drawn slice by slice as though the reader kept near the list's end.
async function wholeList(markup) {
  const page = parse(markup);
  const rest = page.querySelector('[data-rest]');
  if (rest) {
    const env = {
      nextFrame: () => new Promise((resolve) => setTimeout(resolve, 0)),
      nearEnd: (element, onChange) => (onChange(true), () => {}),
      now: () => 0,
      layOut: () => {},
    };
    const slicer = drawRest(rest, rests, env);
    assert.equal(await slicer.drawUntil(Number.MAX_SAFE_INTEGER), true);
  }
  assert.equal(page.querySelector('[data-rest]'), null);
  return page;
}

const hrefs = (root) => root.querySelectorAll('a.t').map((a) => a.getAttribute('href'));

test('a long tractate holds its first rows and a marker of the rest; drawn, the rest carries on the daf groups as one list', async () => {
  // Fourteen articles to a daf, so groups run across the first slice's end and the next slice's.
  const count = FIRST_SLICE + SLICE + 30;
  for (let index = 0; index < count; index++) {
    const published = `2024-01-01 00:${String(index % 60).padStart(2, '0')}:${String(Math.floor(index / 60)).padStart(2, '0')}`;
    db.article({ id: 1000 - index, masechta: 'ketubot', daf_sort: 4 + Math.floor(index / 7), published_at: published, size: 1000 });
  }
  db.write("INSERT OR REPLACE INTO kv (key, value) VALUES ('download', 'chosen')");
  const markup = await masechtaView('ketubot');
  const first = parse(markup);
  assert.equal(first.querySelectorAll('li.item').length, FIRST_SLICE);
  const rest = first.querySelector('[data-rest]');
  assert.deepEqual(
    ['data-rest', 'data-key', 'data-drawn'].map((name) => rest.getAttribute(name)),
    ['daf', 'ketubot', hrefs(first).map((href) => href.split('/').pop()).join(',')],
  );
  // The count and the follow button are of the whole tractate.
  assert.equal(first.querySelector('p.muted').textContent, `סדר נשים · ${count} זרוולות`);
  assert.match(first.querySelector('button').textContent, new RegExp(`\\(${count} זרוולות, \u2066${count} KB\u2069\\)$`));

  const whole = await wholeList(markup);
  const rows = await native.archive.query(`${ARTICLE}${BY_MASECHTA}`, ['ketubot']);
  assert.deepEqual(
    whole.querySelectorAll('section.daf').map((group) => [group.querySelector('h2').textContent, hrefs(group)]),
    groupByDaf(rows).map((group) => [group.label, group.items.map((row) => `#/zarvela/${row.id}`)]),
  );
  // The groups at the ends of the first two slices go on past them.
  for (const end of [FIRST_SLICE, FIRST_SLICE + SLICE]) assert.equal(dafLabel(rows[end - 1]), dafLabel(rows[end]));
  // The rows of a slice are read by id, a slice at a time.
  assert.ok(native.sqls().filter((sql) => sql.startsWith(`${ARTICLE} WHERE a.id IN (`)).length >= 2);
  assert.equal(native.sqls().includes(ARTICLE + BY_MASECHTA), false);
});

test('a long topic lists its first rows, then the rest at the end of the same list, newest first', async () => {
  const count = FIRST_SLICE + 12;
  for (let index = 0; index < count; index++) {
    db.article({ id: index + 1, topics: ['חזקה'], published_at: `2024-01-01 00:${String(index).padStart(2, '0')}:00`, main_source: `מקור ${index}` });
  }
  const markup = await topicView('%D7%97%D7%96%D7%A7%D7%94');
  assert.equal(parse(markup).querySelectorAll('li.item').length, FIRST_SLICE);
  const whole = await wholeList(markup);
  assert.equal(whole.querySelectorAll('ul.list').length, 1);
  assert.deepEqual(hrefs(whole), range(count).reverse().map((index) => `#/zarvela/${index + 1}`));
  assert.match(whole.querySelectorAll('.list .by').at(-1).textContent, /מקור 0/);
});

const range = (count) => Array.from({ length: count }, (_, index) => index);
