import { afterEach, beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';

import { setInvoke } from '../src/bridge.js';
import { ARTICLE, all, archiveDb, downloadMode, escapeHtml, first, isWanted } from '../src/queries.js';

const READ_ONLY = 'the archive is read-only here';

// A fake native side: records every command and answers `query` with the next queued reply.
let sent;
let replies;
let restore;

beforeEach(() => {
  sent = [];
  replies = [];
  restore = setInvoke(async (cmd, args) => {
    sent.push({ cmd, args });
    const reply = replies.shift() ?? [];
    if (reply instanceof Error) throw reply.message;
    return reply;
  });
});

afterEach(() => setInvoke(restore));

test('the queries module also carries the shared renderers', () => {
  assert.equal(escapeHtml('<'), '&lt;');
});

// What ARTICLE gives is checked on the archive's own schema by the native tests
// (tests/db/page_statements_test.cpp); here, that it takes a clause.
test('ARTICLE is the base article statement, ready for a clause after one blank', async () => {
  assert.match(ARTICLE, /^SELECT .* FROM articles a LEFT JOIN institutions i ON i\.id = a\.institution_id$/);
  replies.push([{ id: 3 }]);
  assert.deepEqual(await first(`${ARTICLE} WHERE a.id = ?`, 3), { id: 3 });
  assert.deepEqual(sent, [{ cmd: 'query', args: { sql: `${ARTICLE} WHERE a.id = ?`, params: [3] } }]);
});

test('all sends one query command with the parameters as an array and resolves with its rows', async () => {
  replies.push([{ id: 1 }, { id: 2 }]);
  assert.deepEqual(await all('SELECT id FROM articles WHERE id > ? AND type = ?', 0, 'shiur'), [{ id: 1 }, { id: 2 }]);
  replies.push([]);
  assert.deepEqual(await all('SELECT 1'), []);
  assert.deepEqual(sent, [
    { cmd: 'query', args: { sql: 'SELECT id FROM articles WHERE id > ? AND type = ?', params: [0, 'shiur'] } },
    { cmd: 'query', args: { sql: 'SELECT 1', params: [] } },
  ]);
});

test('first resolves with the first row or null', async () => {
  replies.push([{ n: 1 }, { n: 2 }], []);
  assert.deepEqual(await first('SELECT n FROM t', null), { n: 1 });
  assert.equal(await first('SELECT n FROM t'), null);
  assert.deepEqual(sent[0].args.params, [null]);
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
  for (const read of readers) {
    replies.push(new Error(text));
    await assert.rejects(read(), (error) => error === text);
  }
});

test('archiveDb statements bind afresh and read through the query command', async () => {
  const sql = 'SELECT * FROM refs WHERE ref = ? OR ref = ?';
  const statement = archiveDb.prepare(sql);
  const bound = statement.bind('Ketubot 13a', 'x').bind('Ketubot 13b', 'Ketubot 13');
  replies.push([{ article_id: 3 }], [{ article_id: 4 }], []);
  assert.deepEqual(await bound.all(), { results: [{ article_id: 3 }] });
  assert.deepEqual(await bound.first(), { article_id: 4 });
  assert.deepEqual(await statement.all(), { results: [] });
  assert.deepEqual(
    sent.map(({ args }) => args.params),
    [['Ketubot 13b', 'Ketubot 13'], ['Ketubot 13b', 'Ketubot 13'], []],
  );
  assert.ok(sent.every(({ cmd, args }) => cmd === 'query' && args.sql === sql));
});

test('archiveDb refuses to write without sending a command', async () => {
  await assert.rejects(archiveDb.prepare('DELETE FROM articles').bind(1).run(), { message: READ_ONLY });
  assert.deepEqual(sent, []);
});

test('downloadMode is "chosen" only for exactly that setting', async () => {
  const cases = [
    [[{ v: 'chosen' }], 'chosen'],
    [[], 'all'],
    [[{ v: null }], 'all'],
    [[{ v: 'CHOSEN' }], 'all'],
    [[{ v: 'all' }], 'all'],
    [[{ v: 'chosen ' }], 'all'],
  ];
  for (const [reply, mode] of cases) {
    replies.push(reply);
    assert.equal(await downloadMode(), mode, JSON.stringify(reply));
  }
  assert.deepEqual(sent[0].args, { sql: 'SELECT value AS v FROM kv WHERE key = \'download\'', params: [] });
});

test('isWanted asks for the pair and answers whether a row came back', async () => {
  replies.push([{ x: 1 }], []);
  assert.equal(await isWanted('masechta', 'ketubot'), true);
  assert.equal(await isWanted('article', '12'), false);
  assert.deepEqual(sent, [
    { cmd: 'query', args: { sql: 'SELECT 1 AS x FROM wanted WHERE kind = ? AND value = ?', params: ['masechta', 'ketubot'] } },
    { cmd: 'query', args: { sql: 'SELECT 1 AS x FROM wanted WHERE kind = ? AND value = ?', params: ['article', '12'] } },
  ]);
});
