// The archive file failing under the window.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { stat, truncate } from 'node:fs/promises';
import path from 'node:path';

import { BINARY, startWindow } from './webdriver.mjs';

const DATA_FOLDER = 'com.quendral.zarvelon';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

describe('an archive cut short under the window', () => {
  test('the next read is an error text in the page, and the program lives on', async (t) => {
    const pack = path.join(path.dirname(BINARY), 'archive.zarvelon');
    if (!existsSync(pack)) return t.skip(`no shipped pack at ${pack}`);
    const win = await startWindow();
    let writer;
    try {
      const query = (sql) => win.invoke('query', { sql, params: [] });
      const deadline = Date.now() + 30_000;
      while ((await query("SELECT value FROM kv WHERE key = 'bundled_imported'")).value?.length !== 1) {
        if (Date.now() > deadline) throw new Error('the shipped pack was never imported');
        await sleep(100);
      }
      const file = path.join(win.work, 'data', DATA_FOLDER, 'archive.sqlite');
      // Another program holds the archive open after a commit, as a job does while it works: the
      // write-ahead log then tells the page's connection how large the file is.
      writer = spawn('sqlite3', [file], { stdio: ['pipe', 'ignore', 'inherit'] });
      writer.stdin.write("INSERT INTO kv (key, value) VALUES ('e2e', 'x');\nSELECT 1;\n");
      await sleep(500);
      const before = await query('SELECT count(*) AS n FROM articles');
      assert.equal(before.ok, true, before.error);
      assert.ok((await stat(file)).size > 256 * 1024);

      await truncate(file, 64 * 1024);
      // The bodies: pages the connection has not read yet.
      const after = await query('SELECT sum(length(body_html)) AS bytes FROM articles');
      assert.deepEqual(after, { ok: false, error: 'database disk image is malformed' });
      assert.deepEqual(await win.invoke('host:app_version'), { ok: true, value: '0.1.2' });
      assert.equal(await win.close(), 0);
    } finally {
      writer?.stdin.end();
      writer?.kill();
      await win.dispose();
    }
  });
});
