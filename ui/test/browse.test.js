import { afterEach, beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';

import { ARTICLE } from '../src/queries.js';
import { groupByDaf, homeView, masechtaView, shasGrid, shasView, topicView, topicsView } from '../src/views/browse.js';
import { parse } from './support/dom.js';
import { articleRow, fakeNative } from './support/native.js';

const COUNTS_SQL = 'SELECT masechta, count(*) AS n FROM articles WHERE masechta IS NOT NULL GROUP BY masechta';
const MODE_SQL = "SELECT value AS v FROM kv WHERE key = 'download'";
const WANTED_SQL = 'SELECT 1 AS x FROM wanted WHERE kind = ? AND value = ?';
const BY_MASECHTA = `${ARTICLE} WHERE a.masechta = ? ORDER BY a.daf_sort, a.published_at DESC`;
const BY_TOPIC = `${ARTICLE} WHERE EXISTS (SELECT 1 FROM json_each(a.topics) t WHERE t.value = ?) ORDER BY a.published_at DESC`;

let native;

beforeEach(() => {
  native = fakeNative();
  native.query(COUNTS_SQL, []);
  native.query(MODE_SQL, [{ v: 'all' }]);
  native.query(WANTED_SQL, []);
});

afterEach(() => native.restore());

const chosenMode = (followed) => {
  native.query(MODE_SQL, [{ v: 'chosen' }]);
  native.query(WANTED_SQL, followed ? [{ x: 1 }] : []);
};

test('an empty archive: the welcome section, and a grid of 38 tractates all marked none', async () => {
  native.query(`${ARTICLE} ORDER BY a.published_at DESC LIMIT 10`, []);
  native.query('SELECT masechta, count(*) AS n FROM articles WHERE masechta IS NOT NULL GROUP BY masechta', []);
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
  native.query(COUNTS_SQL, [
    { masechta: 'ketubot', n: 3 },
    { masechta: 'berakhot', n: 1 },
    { masechta: 'unknown', n: 9 },
  ]);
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
  native.query(`${ARTICLE} ORDER BY a.published_at DESC LIMIT 10`, [
    articleRow({ id: 2, title: 'שני', main_source: 'כתובות יג.' }),
    articleRow({ id: 1, title: 'ראשון' }),
  ]);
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
    articleRow({ id: 1, daf_sort: null }),
    articleRow({ id: 2, daf_sort: 1 }),
    articleRow({ id: 3, daf_sort: 26, main_ref: 'Ketubot 13a' }),
    articleRow({ id: 4, daf_sort: 26, main_ref: 'Ketubot 13' }),
    articleRow({ id: 5, daf_sort: 26, main_ref: 'Ketubot 13a' }),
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
  native.query(BY_MASECHTA, [
    articleRow({ id: 1, daf_sort: 0, main_source: 'כתובות' }),
    articleRow({ id: 2, daf_sort: 26, main_ref: 'Ketubot 13a', main_source: 'כתובות יג.' }),
  ]);
  const page = parse(await masechtaView('ketubot'));
  assert.equal(page.querySelector('h1').textContent, 'מסכת כתובות');
  assert.equal(page.querySelector('p.muted').textContent, 'סדר נשים · 2 זרוולות');
  assert.deepEqual(page.querySelectorAll('section.daf h2').map((h2) => h2.textContent), ['כללי', 'דף יג ע״א']);
  assert.doesNotMatch(page.querySelector('.list').textContent, /כתובות/);
  assert.equal(page.querySelector('button'), null);
  assert.deepEqual(native.calls.find((call) => call.args.sql === BY_MASECHTA).args.params, ['ketubot']);
});

test('a tractate with one article still says זרוולות; none says so; an unknown slug is not found', async () => {
  native.query(BY_MASECHTA, [articleRow()]);
  assert.equal(parse(await masechtaView('ketubot')).querySelector('p.muted').textContent, 'סדר נשים · 1 זרוולות');

  chosenMode(false);
  native.query(BY_MASECHTA, []);
  const empty = parse(await masechtaView('tamid'));
  assert.equal(empty.querySelector('p.muted').textContent, 'סדר קדשים · אין זרוולות במחשב');
  assert.equal(empty.querySelector('button'), null);
  assert.equal(empty.querySelector('section'), null);

  assert.equal(await masechtaView('nowhere'), null);
});

test('the follow button of a tractate by mode and state', async () => {
  native.query(BY_MASECHTA, [articleRow({ size: 600_000 }), articleRow({ id: 2, size: 900_000 }), articleRow({ id: 3, size: null })]);
  chosenMode(false);
  let button = parse(await masechtaView('bava-metzia')).querySelector('button');
  assert.deepEqual(
    ['type', 'class', 'data-action', 'data-kind', 'data-value', 'data-on'].map((name) => button.getAttribute(name)),
    ['button', 'ghost', 'follow', 'masechta', 'bava-metzia', '1'],
  );
  assert.equal(button.textContent, 'עקוב והורד את כל מסכת בבא מציעא (3 זרוולות, \u20661.5 MB\u2069)');
  assert.deepEqual(native.calls.find((call) => call.args.sql === WANTED_SQL).args.params, ['masechta', 'bava-metzia']);

  chosenMode(true);
  button = parse(await masechtaView('bava-metzia')).querySelector('button');
  assert.equal(button.getAttribute('data-on'), '0');
  assert.equal(button.textContent, 'הפסק לעקוב אחרי מסכת בבא מציעא');
});

test('topics: each with its count, percent-encoded links; none gives the empty paragraph', async () => {
  native.query(
    'SELECT t.value AS name, count(*) AS n FROM articles a, json_each(a.topics) t WHERE a.topics IS NOT NULL GROUP BY t.value ORDER BY t.value',
    [
      { name: 'חזקה', n: 3 },
      { name: 'a/b?c', n: 1 },
    ],
  );
  const page = parse(await topicsView());
  assert.equal(page.querySelector('h1').textContent, 'נושאים');
  assert.equal(page.querySelector('p.muted').textContent, 'נושאים שחוצים מסכתות. המספר הוא כמה זרוולות יש בכל נושא.');
  const links = page.querySelectorAll('ul.topic-index a');
  assert.deepEqual(links.map((a) => a.getAttribute('href')), ['#/topics/%D7%97%D7%96%D7%A7%D7%94', '#/topics/a%2Fb%3Fc']);
  assert.deepEqual(links[1].children.map((span) => span.textContent), ['a/b?c', '1']);

  native.query(
    'SELECT t.value AS name, count(*) AS n FROM articles a, json_each(a.topics) t WHERE a.topics IS NOT NULL GROUP BY t.value ORDER BY t.value',
    [],
  );
  const none = parse(await topicsView());
  assert.equal(none.querySelector('p.empty').textContent, 'עדיין אין זרוולות מסווגות לפי נושא. אפשר לגלוש לפי הש"ס או לחפש.');
  assert.equal(none.querySelector('p.empty a').getAttribute('href'), '#/shas');
});

test('a topic page: back link, heading, count with search link, list with main sources', async () => {
  native.query(BY_TOPIC, [articleRow({ main_source: 'כתובות יג.' })]);
  const page = parse(await topicView('a%2Fb%3F%20'));
  assert.deepEqual(native.calls.find((call) => call.args.sql === BY_TOPIC).args.params, ['a/b?']);
  assert.equal(page.querySelector('p.small a.muted').getAttribute('href'), '#/topics');
  assert.equal(page.querySelector('h1').textContent, 'a/b?');
  const count = page.querySelector('p.muted');
  assert.equal(count.textContent, 'זרוולה אחת · חיפוש המילים בתוך הזרוולות');
  assert.equal(count.querySelector('a').getAttribute('href'), '#/search?q=a%2Fb%3F');
  assert.match(page.querySelector('.list .by').textContent, /כתובות יג\./);
  assert.equal(page.querySelector('button'), null);
});

test('a topic page follows by mode; an unknown or empty topic is not found; a broken escape fails', async () => {
  native.query(BY_TOPIC, [articleRow(), articleRow({ id: 2 })]);
  chosenMode(false);
  const button = parse(await topicView('%D7%97%D7%96%D7%A7%D7%94')).querySelector('button');
  assert.equal(button.getAttribute('data-kind'), 'topic');
  assert.equal(button.getAttribute('data-value'), 'חזקה');
  assert.equal(button.textContent, 'עקוב והורד את כל הנושא (2 זרוולות, \u20662 KB\u2069)');
  chosenMode(true);
  assert.equal(parse(await topicView('x')).querySelector('button').textContent, 'הפסק לעקוב אחרי הנושא');

  native.query(BY_TOPIC, []);
  assert.equal(await topicView('gone'), null);
  native.calls.length = 0;
  assert.equal(await topicView('%20'), null);
  assert.deepEqual(native.calls, []);
  await assert.rejects(topicView('%E0%A4%A'), URIError);
});
