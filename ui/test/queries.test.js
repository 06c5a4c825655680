import { afterEach, beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';

import {
  ARTICLE,
  DATA_VERSION_SQL,
  DOWNLOAD_MODE_SQL,
  WANTED_SQL,
  all,
  allUnlessChanged,
  archiveDb,
  downloadMode,
  escapeHtml,
  first,
  firstUnlessChanged,
  isWanted,
} from '../src/queries.js';
import { fakeNative } from './support/native.js';

const READ_ONLY = 'the archive is read-only here';

let native;
let db;

beforeEach(() => {
  native = fakeNative();
  db = native.archive;
});

afterEach(() => native.restore());

const sent = () => native.calls;

test('the queries module also carries the shared renderers', () => {
  assert.equal(escapeHtml('<'), '&lt;');
});

// The native tests check ARTICLE on the archive's own schema too (tests/db/page_statements_test.cpp).
test('ARTICLE is the base article statement, ready for a clause after one blank', async () => {
  assert.match(ARTICLE, /^SELECT .* FROM articles a LEFT JOIN institutions i ON i\.id = a\.institution_id$/);
  db.article({ id: 3, institution: 'ישיבה', topics: ['חזקה'] });
  db.article({ id: 4, body_html: null });
  const row = await first(`${ARTICLE} WHERE a.id = ?`, 3);
  assert.deepEqual(Object.keys(row), [
    'anonymous',
    'author_name',
    'daf_sort',
    'date_hebrew',
    'downloaded',
    'id',
    'institution',
    'main_ref',
    'main_source',
    'masechta',
    'published_at',
    'responds_to',
    'size',
    'summary',
    'title',
    'topics',
    'type',
    'updated_at',
    'version',
    'views',
  ]);
  assert.deepEqual([row.id, row.institution, row.topics, row.downloaded, row.type], [3, 'ישיבה', '["חזקה"]', 1, 'zarvela']);
  assert.deepEqual(await first(`${ARTICLE} WHERE a.id = ?`, 4).then((other) => [other.institution, other.downloaded]), [null, 0]);
  assert.deepEqual(sent()[0], { cmd: 'query', args: { sql: `${ARTICLE} WHERE a.id = ?`, params: [3] } });
});

test('all sends one query command with the parameters as an array and resolves with its rows', async () => {
  for (const type of ['shiur', 'shiur', 'zarvela']) db.article({ type });
  assert.deepEqual(await all('SELECT id FROM articles WHERE id > ? AND type = ?', 0, 'shiur'), [{ id: 1 }, { id: 2 }]);
  assert.deepEqual(await all('SELECT 1 WHERE 0'), []);
  assert.deepEqual(sent(), [
    { cmd: 'query', args: { sql: 'SELECT id FROM articles WHERE id > ? AND type = ?', params: [0, 'shiur'] } },
    { cmd: 'query', args: { sql: 'SELECT 1 WHERE 0', params: [] } },
  ]);
});

test('first resolves with the first row or null', async () => {
  db.article();
  db.article();
  assert.deepEqual(await first('SELECT id AS n FROM articles WHERE summary IS ? ORDER BY id', null), { n: 1 });
  assert.equal(await first('SELECT id AS n FROM articles WHERE 0'), null);
  assert.deepEqual(sent()[0].args.params, [null]);
});

test('a failing query rejects every reader with the same text', async () => {
  const text = 'no such table: nowhere';
  const readers = [
    () => all('SELECT * FROM nowhere'),
    () => first('SELECT * FROM nowhere'),
    () => downloadMode(),
    () => isWanted('topic', 'x'),
    () => archiveDb.prepare('SELECT * FROM nowhere').all(),
    () => archiveDb.prepare('SELECT * FROM nowhere').first(),
  ];
  native.fail(() => true, text);
  for (const read of readers) await assert.rejects(read(), (error) => error === text);
});

test('archiveDb statements bind afresh and read through the query command', async () => {
  const sql = 'SELECT article_id FROM refs WHERE ref = ? OR ref = ? ORDER BY article_id';
  for (const [id, ref] of [[5, 'Ketubot 13a'], [4, 'Ketubot 13'], [3, 'Ketubot 13b']]) {
    db.insert('refs', { article_id: id, ref, source_text: ref });
  }
  const statement = archiveDb.prepare(sql);
  const bound = statement.bind('Ketubot 13a', 'x').bind('Ketubot 13b', 'Ketubot 13');
  assert.deepEqual(await bound.all(), { results: [{ article_id: 3 }, { article_id: 4 }] });
  assert.deepEqual(await bound.first(), { article_id: 3 });
  await assert.rejects(statement.all(), (error) => error === 'Wrong number of parameters passed to query. Got 0, needed 2');
  assert.deepEqual(
    sent().map(({ args }) => args.params),
    [['Ketubot 13b', 'Ketubot 13'], ['Ketubot 13b', 'Ketubot 13'], []],
  );
  assert.ok(sent().every(({ cmd, args }) => cmd === 'query' && args.sql === sql));
});

test('archiveDb refuses to write without sending a command', async () => {
  await assert.rejects(archiveDb.prepare('DELETE FROM articles').bind(1).run(), { message: READ_ONLY });
  assert.deepEqual(sent(), []);
});

test('downloadMode is "chosen" only for exactly that setting', async () => {
  const cases = [
    ['chosen', 'chosen'],
    [undefined, 'all'],
    [null, 'all'],
    ['CHOSEN', 'all'],
    ['all', 'all'],
    ['chosen ', 'all'],
  ];
  for (const [value, mode] of cases) {
    db.write('DELETE FROM kv');
    db.insert('kv', { key: 'downloads', value: 'chosen' });
    if (value !== undefined) db.insert('kv', { key: 'download', value });
    assert.equal(await downloadMode(), mode, String(value));
  }
  assert.deepEqual(native.paramsOf(DOWNLOAD_MODE_SQL)[0], []);
});

test('isWanted asks for the pair and answers whether a row came back', async () => {
  db.insert('wanted', { kind: 'masechta', value: 'ketubot' });
  db.insert('wanted', { kind: 'topic', value: '12' });
  assert.equal(await isWanted('masechta', 'ketubot'), true);
  assert.equal(await isWanted('article', '12'), false);
  assert.deepEqual(native.paramsOf(WANTED_SQL), [
    ['masechta', 'ketubot'],
    ['article', '12'],
  ]);
});

const COUNT = 'SELECT count(*) AS n FROM articles';
const countReads = () => native.sqls().filter((sql) => sql === COUNT).length;

test('a kept read is read again only after another connection has written', async () => {
  db.article();
  assert.deepEqual(await allUnlessChanged(COUNT), [{ n: 1 }]);
  const kept = await firstUnlessChanged(COUNT);
  assert.deepEqual(kept, { n: 1 });
  assert.throws(() => {
    kept.n = 5; // shared by every reader
  }, TypeError);
  assert.equal(countReads(), 1);
  assert.deepEqual(native.sqls(), [DATA_VERSION_SQL, COUNT, DATA_VERSION_SQL]);

  db.article();
  assert.deepEqual(await firstUnlessChanged(COUNT), { n: 2 });
  assert.deepEqual(await firstUnlessChanged(COUNT), { n: 2 });
  assert.equal(countReads(), 2);
  // Each statement keeps its own answer.
  assert.deepEqual(await firstUnlessChanged('SELECT count(*) AS t FROM topics'), { t: 0 });
});

test('kept reads started together ask for the version once; reads started later ask again', async () => {
  db.article();
  const together = await Promise.all([firstUnlessChanged(COUNT), allUnlessChanged('SELECT count(*) AS t FROM topics')]);
  assert.deepEqual(together, [{ n: 1 }, [{ t: 0 }]]);
  assert.equal(native.sqls().filter((sql) => sql === DATA_VERSION_SQL).length, 1);
  await firstUnlessChanged(COUNT);
  await firstUnlessChanged(COUNT);
  assert.equal(native.sqls().filter((sql) => sql === DATA_VERSION_SQL).length, 3);
});

test('a write between the version and the rows is seen by the next read', async () => {
  db.article();
  let writeOnce = true;
  native.watch((sql) => {
    if (sql !== COUNT || !writeOnce) return;
    writeOnce = false;
    db.article();
  });
  assert.deepEqual(await firstUnlessChanged(COUNT), { n: 2 });
  // The answer was read after the version was asked: nothing was written since, yet it is read once more.
  assert.deepEqual(await firstUnlessChanged(COUNT), { n: 2 });
  assert.equal(countReads(), 2);
  assert.deepEqual(await firstUnlessChanged(COUNT), { n: 2 });
  assert.equal(countReads(), 2);
});

test('a failed read is not kept, and a failed version read rejects without reading', async () => {
  db.article();
  let locked = true;
  native.fail((sql) => sql === COUNT && locked, 'database is locked');
  await assert.rejects(firstUnlessChanged(COUNT), (error) => error === 'database is locked');
  locked = false;
  assert.deepEqual(await firstUnlessChanged(COUNT), { n: 1 });
  assert.equal(countReads(), 2);

  db.article();
  native.fail(DATA_VERSION_SQL, 'disk I/O error');
  await assert.rejects(firstUnlessChanged(COUNT), (error) => error === 'disk I/O error');
  assert.equal(countReads(), 2);
});
