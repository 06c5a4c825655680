// The stand-in's `query` answers as the native read path does, so a view that passes here sends what the
// program accepts and reads rows shaped as the program gives them.
import { afterEach, beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';

import { all } from '../src/queries.js';
import { MULTIPLE_STATEMENTS } from './support/archive.js';
import { fakeNative } from './support/native.js';

let native;

beforeEach(() => {
  native = fakeNative();
});

afterEach(() => native.restore());

test('rows: members in name order, a repeated name holds its last column, blobs and infinite reals are null', async () => {
  const [row] = await all("SELECT 1 AS b, 2 AS a, 3 AS x, 4 AS x, x'00' AS blob, 1e999 AS inf, 'טקסט' AS t, NULL AS n");
  assert.deepEqual(Object.keys(row), ['a', 'b', 'blob', 'inf', 'n', 't', 'x']);
  assert.deepEqual(row, { a: 2, b: 1, blob: null, inf: null, n: null, t: 'טקסט', x: 4 });
  assert.deepEqual(await all('SELECT 1 AS x WHERE 0'), []);
});

test('parameters bind as the native side binds their JSON', async () => {
  const cases = [
    [true, 'integer', 1],
    [false, 'integer', 0],
    [7, 'integer', 7],
    [2 ** 60, 'integer', 2 ** 60],
    [2 ** 63, 'real', 2 ** 63],
    [2.5, 'real', 2.5],
    ['7', 'text', '7'],
    [null, 'null', null],
    [undefined, 'null', null],
    [[1, 'a'], 'text', '[1,"a"]'],
    [{ b: 1, a: { d: 2, c: 3 } }, 'text', '{"a":{"c":3,"d":2},"b":1}'],
  ];
  for (const [param, type, value] of cases) {
    assert.deepEqual(await all('SELECT typeof(?1) AS type, ?1 AS value', param), [{ type, value }], String(param));
  }
});

test('one statement only, with exactly its parameters', async () => {
  await assert.rejects(all('SELECT 1; SELECT 2'), (error) => error === MULTIPLE_STATEMENTS);
  assert.deepEqual(await all('SELECT 1 AS x; -- done\n;'), [{ x: 1 }]);
  assert.deepEqual(await all("SELECT ';' AS x, '?' AS y /* ? ; */"), [{ x: ';', y: '?' }]);
  const cases = [
    ['SELECT ?', [], 1],
    ['SELECT ?', [1, 2, 3], 1],
    ['SELECT ?1, ?1', [1, 2], 1],
    ['SELECT ?, ?3', [1], 3],
    ['SELECT :a, :a, ?', [1], 2],
  ];
  // A statement SQLite cannot read fails as such, before its parameters are counted.
  await assert.rejects(all('SELEC ?'), (error) => error === 'near "SELEC": syntax error');
  for (const [sql, params, needed] of cases) {
    await assert.rejects(
      all(sql, ...params),
      (error) => error === `Wrong number of parameters passed to query. Got ${params.length}, needed ${needed}`,
      sql,
    );
  }
});

test('the archive cannot be written through query; a statement SQLite refuses rejects with its message', async () => {
  native.archive.article({ id: 1 });
  for (const sql of ['DELETE FROM articles', "INSERT INTO kv (key, value) VALUES ('a', 'b')", 'CREATE TABLE x (y)']) {
    await assert.rejects(all(sql), (error) => error === 'attempt to write a readonly database', sql);
  }
  assert.deepEqual(await all('SELECT id FROM articles'), [{ id: 1 }]);
  await assert.rejects(all('SELECT missing FROM articles'), (error) => error === 'no such column: missing');
});

test('an article gets its full-text row from its index columns, as the native writers build it', async () => {
  native.archive.article({ id: 5, index_title: 'כותרת', index_meta: 'חזקה', index_body: 'גוף' });
  native.archive.article({ id: 6, index_title: 'אחר', index_meta: null, index_body: 'חזקה' });
  assert.deepEqual(await all("SELECT rowid AS id, title, body FROM articles_fts WHERE articles_fts MATCH 'חזקה'"), [
    { id: 5, title: 'כותרת', body: 'חזקה\nגוף' },
  ]);
  native.archive.article({ id: 5, index_title: 'חדש', index_meta: 'x', index_body: null });
  assert.deepEqual(await all('SELECT rowid AS id, title, body FROM articles_fts ORDER BY rowid'), [
    { id: 5, title: 'חדש', body: 'x\n' },
    { id: 6, title: 'אחר', body: null },
  ]);
});
