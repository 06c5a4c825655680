import { afterEach, beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';

import {
  ABBREVIATIONS_SQL,
  FTS_FAILED,
  FTS_HITS_SQL,
  HIT_ROWS_SQL,
  REF_HITS_SQL,
  clearAbbreviationCache,
  filterSql,
  loadAbbreviations,
  localSearch,
} from '../src/localSearch.js';
import { archiveDb } from '../src/queries.js';
import { KNOWN_SQL, countLine, searchHref, searchState, searchView, siteMore } from '../src/views/search.js';
import { parse } from './support/dom.js';
import { fakeNative } from './support/native.js';

let native;
let db;
let consoleError;
let logged;

beforeEach(() => {
  clearAbbreviationCache();
  native = fakeNative();
  db = native.archive;
  logged = [];
  consoleError = console.error;
  console.error = (...args) => logged.push(args);
});

afterEach(() => {
  native.restore();
  console.error = consoleError;
});

// An article whose search row holds `words` (as the site prepares the catalog text), after `title` words in
// its title part; `filler` more words make its row longer, so it ranks below a shorter one.
function byText(id, words, { title = '', filler = 0, ...fields } = {}) {
  const meta = [words, ...Array.from({ length: filler }, () => 'מילה')].join(' ');
  return db.article({ id, title: `t${id}`, index_title: title || null, index_meta: meta, ...fields });
}

// A source reference of an article.
const byRef = (id, ref, isMain = 0) => db.insert('refs', { article_id: id, ref, source_text: ref, is_main: isMain, position: 0 });

const startsWith = (sql) => (text) => text.startsWith(sql);
const paramsOf = (sql) => native.paramsOf(startsWith(sql));

test('filterSql appends the tractate, then the type', () => {
  assert.deepEqual(filterSql({}), { sql: '', binds: [] });
  assert.deepEqual(filterSql({ masechta: 'ketubot' }), { sql: ' AND a.masechta = ?', binds: ['ketubot'] });
  assert.deepEqual(filterSql({ masechta: 'ketubot', type: 'shiur' }, 'x'), {
    sql: ' AND x.masechta = ? AND x.type = ?',
    binds: ['ketubot', 'shiur'],
  });
});

test('a daf without an amud looks up the daf and both amudim; with an amud only that one', async () => {
  const refs = [
    [1, 'Ketubot 13'],
    [2, 'Ketubot 13a'],
    [3, 'Ketubot 13b'],
    [4, 'Ketubot 14a'],
  ];
  for (const [id, ref] of refs) {
    db.article({ id, masechta: 'ketubot', type: 'heara' });
    byRef(id, ref);
  }
  const found = async (query, filters) => (await localSearch(archiveDb, query, filters)).hits.map((hit) => hit.article.id).sort();
  assert.deepEqual(await found('כתובות יג'), [1, 2, 3]);
  assert.deepEqual(await found('כתובות יג.', { masechta: 'ketubot', type: 'heara' }), [2]);
  const [open, withAmud] = paramsOf(REF_HITS_SQL);
  assert.deepEqual(open, ['Ketubot 13', 'Ketubot 13a', 'Ketubot 13b']);
  assert.deepEqual(withAmud, ['Ketubot 13a', 'Ketubot 13a', 'Ketubot 13a', 'ketubot', 'heara']);
});

test('both reads keep the tractate and the type filter, and only published articles', async () => {
  const cases = [
    [1, 'ketubot', 'heara', 'published', true],
    [2, 'ketubot', 'shiur', 'published', false],
    [3, 'gittin', 'heara', 'published', false],
    [4, 'ketubot', 'heara', 'draft', false],
  ];
  for (const [id, masechta, type, status] of cases) {
    byText(id, 'כתובות יג', { masechta, type, status });
    byRef(id, 'Ketubot 13a');
  }
  const kept = cases.filter((row) => row[4]).map((row) => row[0]);
  const filters = { masechta: 'ketubot', type: 'heara' };
  const both = await localSearch(archiveDb, 'כתובות יג', filters);
  assert.deepEqual(both.hits.map((hit) => [hit.article.id, hit.bySource]), kept.map((id) => [id, true]));
  const textOnly = await localSearch(archiveDb, 'כתובות', filters);
  assert.deepEqual(textOnly.hits.map((hit) => [hit.article.id, hit.bySource]), kept.map((id) => [id, false]));
});

test('reference hits: the main source first, then the newest; at most 200', async () => {
  for (let id = 1; id <= 205; id++) {
    db.article({ id, published_at: `2024-01-01 ${String(id).padStart(5, '0')}` });
    byRef(id, 'Ketubot 13a', id === 3 ? 1 : 0);
  }
  const result = await localSearch(archiveDb, 'כתובות יג.', {}, 1, 1000);
  assert.equal(result.total, 200);
  assert.deepEqual(result.hits.slice(0, 3).map((hit) => hit.article.id), [3, 205, 204]);
  assert.equal(result.hits.at(-1).article.id, 7);
});

test('text hits: a word in the title outranks it in the text; a shorter row outranks a longer one; at most 500', async () => {
  byText(1, 'חזקה', { filler: 3 });
  byText(2, 'מילה', { title: 'חזקה', filler: 3 });
  byText(3, 'חזקה', { filler: 1 });
  for (let id = 4; id <= 510; id++) byText(id, 'חזקה', { filler: 20 });
  const result = await localSearch(archiveDb, 'חזקה', {}, 1, 1000);
  assert.equal(result.total, 500);
  assert.deepEqual(result.hits.slice(0, 3).map((hit) => hit.article.id), [2, 3, 1]);
});

test('reference hits come first; an article found both ways is listed once, as a reference hit', async () => {
  // 8 has a word in its title part, 9 both words in its text: 8 ranks first.
  for (const id of [3, 5, 8]) byText(id, 'כתובות', { title: 'יג', published_at: `2024-01-0${id}` });
  byText(9, 'כתובות יג');
  byRef(3, 'Ketubot 13b');
  byRef(5, 'Ketubot 13a');
  byRef(10, 'Ketubot 14a');
  const result = await localSearch(archiveDb, 'כתובות יג');
  assert.equal(result.total, 4);
  assert.deepEqual(
    result.hits.map((hit) => [hit.article.id, hit.bySource]),
    [
      [5, true],
      [3, true],
      [8, false],
      [9, false],
    ],
  );
  assert.equal(result.ref.ref, 'Ketubot 13');
  assert.deepEqual(paramsOf(HIT_ROWS_SQL), [[5, 3, 8, 9]]);
});

test("a hit's article is its row without the full-text columns, with its institution and whether it is stored", async () => {
  byText(1, 'חזקה', { institution: 'ישיבה', summary: 'סיכום' });
  byText(2, 'חזקה', { body_html: null, filler: 3 });
  const result = await localSearch(archiveDb, 'חזקה');
  const columns = db.query("SELECT name FROM pragma_table_info('articles')").map((row) => row.name);
  const expected = [...columns.filter((name) => !name.startsWith('index_')), 'institution', 'downloaded'].sort();
  for (const hit of result.hits) assert.deepEqual(Object.keys(hit.article).sort(), expected);
  const [first, second] = result.hits.map((hit) => hit.article);
  assert.deepEqual([first.id, first.institution, first.summary, first.downloaded], [1, 'ישיבה', 'סיכום', 1]);
  assert.deepEqual([second.id, second.institution, second.body_html, second.downloaded], [2, null, null, 0]);
});

test('pages of 20: the second page of 25 hits holds 5; beyond the last page nothing more is read', async () => {
  for (let id = 1; id <= 25; id++) byText(id, 'חזקה', { filler: id });
  const second = await localSearch(archiveDb, 'חזקה', {}, 2);
  assert.deepEqual(second.hits.map((hit) => hit.article.id), [21, 22, 23, 24, 25]);
  assert.deepEqual({ total: second.total, page: second.page, perPage: second.perPage }, { total: 25, page: 2, perPage: 20 });

  native.calls.length = 0;
  const beyond = await localSearch(archiveDb, 'חזקה', {}, 3);
  assert.deepEqual(beyond.hits, []);
  assert.equal(beyond.total, 25);
  assert.deepEqual(paramsOf(HIT_ROWS_SQL), []);
});

test('a full-text expression that FTS5 refuses costs only the full-text hits, and is logged', async () => {
  byText(4, 'כתובות יג');
  byRef(4, 'Ketubot 13');
  native.fail(startsWith(FTS_HITS_SQL), 'fts5: syntax error near "*"');
  const result = await localSearch(archiveDb, 'כתובות יג');
  assert.deepEqual(result.hits.map((hit) => hit.article.id), [4]);
  assert.equal(logged.length, 1);
  assert.equal(logged[0][0], FTS_FAILED);
  assert.match(logged[0][1], /כתובות/);
});

test('a hit whose row has gone is left out but still counted; excerpts come from summary, text and footnotes', async () => {
  byText(1, 'חזקה');
  byText(2, 'חזקה', {
    summary: 'תקציר',
    body_text: 'גוף עם חזקה בתוכו',
    body_html: '<p>x<span class="fn"><input type="checkbox"><label>1</label><span class="fn-body">הערה</span></span></p>',
  });
  // The sync removes the first article between the two reads.
  native.watch((sql) => {
    if (sql.startsWith(HIT_ROWS_SQL)) db.write('DELETE FROM articles WHERE id = 1');
  });
  const result = await localSearch(archiveDb, 'חזקה');
  assert.equal(result.total, 2);
  assert.equal(result.hits.length, 1);
  assert.equal(result.hits[0].snippet, 'תקציר גוף עם <mark>חזקה</mark> בתוכו הערה');
});

test('abbreviations are read once a minute and widen the match', async () => {
  db.insert('abbreviations', { abbr: 'ב"מ', expansion: 'בבא מציעא', kind: 'masechta' });
  byText(1, 'בבא מציעא');
  assert.deepEqual((await localSearch(archiveDb, 'במ')).hits.map((hit) => hit.article.id), [1]);
  await localSearch(archiveDb, 'במ');
  const abbreviationReads = () => native.sqls().filter((sql) => sql === ABBREVIATIONS_SQL).length;
  assert.equal(abbreviationReads(), 1);
  assert.match(paramsOf(FTS_HITS_SQL)[0][0], /"בבא מציעא"/);
  assert.deepEqual(await loadAbbreviations(archiveDb, Date.now() + 61_000), [{ from: 'במ', to: 'בבא מציעא' }]);
  assert.equal(abbreviationReads(), 2);
});

test('the view reads q, m, type and page, ignoring values it does not know', () => {
  const state = (query) => searchState(new URLSearchParams(query));
  assert.deepEqual(state('q=%20a%20&m=ketubot&type=shiur&page=3'), { q: 'a', m: 'ketubot', type: 'shiur', page: 3 });
  assert.deepEqual(state('q=a&m=nowhere&type=poem&page=x'), { q: 'a', m: null, type: null, page: 1 });
  assert.deepEqual(state('page=-2'), { q: '', m: null, type: null, page: 1 });
  assert.equal(state(`q=${'א'.repeat(250)}`).q.length, 200);
  // 199 letters and an emoji are 200 characters; the cut never leaves half of the emoji's pair.
  const emoji = '\u{1F4D6}';
  assert.equal(state(new URLSearchParams({ q: `${'א'.repeat(199)}${emoji}` }).toString()).q, `${'א'.repeat(199)}${emoji}`);
  assert.equal(state(new URLSearchParams({ q: `${'א'.repeat(200)}${emoji}` }).toString()).q, 'א'.repeat(200));
  assert.equal(state(new URLSearchParams({ q: emoji.repeat(201) }).toString()).q, emoji.repeat(200));
});

test('search links keep q, m and type in order, drop empty ones, and add the page last', () => {
  const state = { q: 'ב"מ כא', m: 'bava-metzia', type: null, page: 1 };
  assert.equal(searchHref(state), '#/search?q=%D7%91%22%D7%9E+%D7%9B%D7%90&m=bava-metzia');
  assert.equal(searchHref(state, { m: null, type: 'heara' }), '#/search?q=%D7%91%22%D7%9E+%D7%9B%D7%90&type=heara');
  assert.equal(searchHref(state, { page: 2 }), '#/search?q=%D7%91%22%D7%9E+%D7%9B%D7%90&m=bava-metzia&page=2');
});

test('the count line counts all hits and the reference hits of this page', () => {
  const ref = { he: 'כתובות יג' };
  assert.equal(countLine(0, ref, 0), '<p class="count">לא נמצאו תוצאות</p>');
  assert.equal(countLine(1, ref, 1), '<p class="count">תוצאה אחת · על כתובות יג</p>');
  assert.equal(countLine(1, null, 0), '<p class="count">תוצאה אחת</p>');
  assert.equal(countLine(35, ref, 3), '<p class="count">35 תוצאות · 3 מהן על כתובות יג</p>');
  assert.equal(countLine(35, ref, 0), '<p class="count">35 תוצאות</p>');
});

test('an empty query shows the help and sends nothing', async () => {
  const markup = await searchView(new URLSearchParams('q=%20%20'));
  assert.equal(
    markup,
    '<h1>חיפוש</h1><p class="muted">אפשר לחפש מקור ("כתובות יג", "ב״מ כא."), נושא ("חזקה דמעיקרא") או מילים מתוך הזרוולה. החיפוש מוצא גם צורות עם ו, ה, ב, כ, ל, מ, ש בתחילת המילה, ולא משנה אם יש ניקוד או איזה גרשיים.</p>',
  );
  assert.deepEqual(native.calls, []);
});

test('the search view: heading, filters, count, coverage, site paragraph, hits and pager', async () => {
  // 25 hits in Ketubot, two of them by reference; 30 articles, 12 of them stored; three tractates present.
  for (let id = 1; id <= 25; id++) {
    const stored = id === 1 || (id >= 3 && id <= 8);
    byText(id, 'כתובות יג x', { masechta: 'ketubot', type: 'heara', filler: id, body_html: stored ? '<p>גוף</p>' : null });
  }
  byRef(1, 'Ketubot 13a');
  byRef(2, 'Ketubot 13b');
  const others = [
    [26, 'niddah'],
    [27, 'not-a-slug'],
    [28, 'ketubot'],
    [29, null],
    [30, null],
  ];
  for (const [id, masechta] of others) db.article({ id, masechta });
  const root = parse(await searchView(new URLSearchParams('q=כתובות יג <x>&m=ketubot&type=heara')));

  assert.equal(root.querySelector('h1').textContent, 'חיפוש: כתובות יג <x>');
  const details = root.querySelector('details.filters');
  assert.equal(details.hasAttribute('open'), true);
  assert.equal(details.querySelector('summary').textContent, 'סינון: כתובות, הערה');
  const [tractates, types] = details.querySelectorAll('.chips');
  assert.equal(tractates.getAttribute('aria-label'), 'מסכת');
  assert.deepEqual(tractates.children.map((chip) => chip.textContent), ['כל הש"ס', 'כתובות', 'נדה']);
  assert.deepEqual(tractates.children.map((chip) => chip.getAttribute('class')), ['chip', 'chip on', 'chip']);
  assert.equal(tractates.children[0].getAttribute('href'), '#/search?q=%D7%9B%D7%AA%D7%95%D7%91%D7%95%D7%AA+%D7%99%D7%92+%3Cx%3E&type=heara');
  assert.deepEqual(types.children.map((chip) => chip.textContent), ['הכל', 'זרוולה', 'מאמר', 'שיעור', 'קובץ', 'הערה']);
  assert.deepEqual(types.querySelectorAll('.on').map((chip) => chip.textContent), ['הערה']);

  assert.equal(root.querySelector('.count').textContent, '25 תוצאות · 2 מהן על כתובות יג');
  assert.equal(
    root.querySelector('p.muted.small').textContent,
    'החיפוש בתוך הטקסט כולל 12 מתוך 30 זרוולות — אלה שבמחשב. את השאר הוא מוצא רק לפי כותרת, כותב, ישיבה ומקור.',
  );
  assert.equal(root.querySelector('.site-more').getAttribute('data-q'), 'כתובות יג <x>');
  assert.equal(root.querySelector('.site-more').textContent, '');
  const items = root.querySelectorAll('li.item');
  assert.equal(items.length, 20);
  assert.deepEqual(items.slice(0, 2).map((item) => item.getAttribute('class')), ['item', 'item absent']);
  assert.equal(root.querySelector('.empty'), null);

  const pager = root.querySelector('nav.pager');
  assert.equal(pager.getAttribute('aria-label'), 'עמודים');
  assert.equal(pager.children[0].tagName, 'SPAN');
  assert.equal(pager.children[0].textContent, '');
  assert.equal(pager.children[1].textContent, 'עמוד 1 מתוך 2');
  assert.equal(pager.children[2].textContent, 'הבא');
  assert.match(pager.children[2].getAttribute('href'), /&m=ketubot&type=heara&page=2$/);
});

test('no filter: the filters are closed, the first chips are on, and full coverage hides its paragraph', async () => {
  byText(1, 'חזקה', { masechta: 'ketubot' });
  for (const id of [2, 3, 4]) db.article({ id });
  const root = parse(await searchView(new URLSearchParams('q=חזקה')));
  const details = root.querySelector('details');
  assert.equal(details.hasAttribute('open'), false);
  assert.equal(details.querySelector('summary').textContent, 'סינון');
  assert.deepEqual(details.querySelectorAll('.on').map((chip) => chip.textContent), ['כל הש"ס', 'הכל']);
  assert.equal(root.querySelector('.count').textContent, 'תוצאה אחת');
  assert.equal(root.querySelectorAll('p.muted.small').length, 1); // the site paragraph only
  assert.equal(root.querySelector('nav.pager'), null);
});

test('no tractate present: only the type chips', async () => {
  byText(1, 'חזקה');
  const root = parse(await searchView(new URLSearchParams('q=חזקה')));
  assert.deepEqual(root.querySelectorAll('.chips').map((chips) => chips.getAttribute('aria-label')), ['סוג']);
});

test('nothing found: the empty paragraph offers the tractate of a parsed reference', async () => {
  byText(1, 'חזקה');
  const root = parse(await searchView(new URLSearchParams('q=כתובות יג')));
  assert.equal(root.querySelector('.count').textContent, 'לא נמצאו תוצאות');
  assert.equal(root.querySelector('ul.list'), null);
  const empty = root.querySelector('p.empty');
  assert.equal(empty.textContent, 'אפשר לנסות מילה אחרת או פחות מילים. או לראות את כל הזרוולות על מסכת כתובות.');
  assert.equal(empty.querySelector('a').getAttribute('href'), '#/shas/ketubot');

  const plain = parse(await searchView(new URLSearchParams('q=שלום')));
  assert.equal(plain.querySelector('p.empty').textContent, 'אפשר לנסות מילה אחרת או פחות מילים.');
});

test('a page beyond the last shows the count and the pager, but no list and no empty paragraph', async () => {
  for (let id = 1; id <= 25; id++) byText(id, 'חזקה');
  const root = parse(await searchView(new URLSearchParams('q=חזקה&page=4')));
  assert.equal(root.querySelector('.count').textContent, '25 תוצאות');
  assert.equal(root.querySelector('ul.list'), null);
  assert.equal(root.querySelector('.empty'), null);
  const pager = root.querySelector('nav.pager');
  assert.equal(pager.children[0].textContent, 'הקודם');
  assert.match(pager.children[0].getAttribute('href'), /&page=3$/);
  assert.equal(pager.children[1].textContent, 'עמוד 4 מתוך 2');
  assert.equal(pager.children[2].tagName, 'SPAN');
});

function siteParagraph(q) {
  return parse(`<p class="muted small site-more" data-q="${q}"></p>`).querySelector('p');
}

test('siteMore counts the site\'s hits that are not here yet', async () => {
  const cases = [
    [[1, 2, 3, 4, 5], [1, 2, 3], 'באתר יש עוד 2 תוצאות שעוד לא הגיעו למחשב. הן יגיעו בסנכרון הבא.'],
    [[1, 2], [1], 'באתר יש עוד תוצאה אחת שעוד לא הגיעה למחשב. היא תגיע בסנכרון הבא.'],
    [[1, 2], [1, 2], ''],
  ];
  for (const [siteIds, localIds, text] of cases) {
    native.on('site_search', () => ({ hits: siteIds.map((id) => ({ article: { id } })) }));
    db.write('DELETE FROM articles');
    for (const id of localIds) db.article({ id });
    const element = siteParagraph('חזקה &amp; x');
    await siteMore(element);
    assert.equal(element.textContent, text);
  }
  assert.deepEqual(native.sent('site_search')[0].args, { q: 'חזקה & x' });
  assert.deepEqual(paramsOf(KNOWN_SQL)[0], [1, 2, 3, 4, 5]);
});

test('siteMore swallows every failure and asks nothing when the site has no hits', async () => {
  for (const reply of [new Error('אין חיבור לאתר.'), { nothing: true }, { hits: [] }]) {
    native.calls.length = 0;
    native.on('site_search', () => reply);
    const element = siteParagraph('x');
    await siteMore(element);
    assert.equal(element.textContent, '');
    assert.deepEqual(paramsOf(KNOWN_SQL), []);
  }
  assert.equal(logged.length, 0);
});
