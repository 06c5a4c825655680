// The archive file failing the window: a file cut short under the running page, and a start on
// a data folder whose archive cannot be opened.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, rm, stat, truncate, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';

import { BINARY, closedPort, startWindow, startXvfb } from './webdriver.mjs';

const DATA_FOLDER = 'com.quendral.zarvelon';
const START_FAILED_LINE = /^zarvelon: the window application did not start: /;
const DIALOG_TITLE = 'זרוולון לא נפתח';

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
      writer = spawn('sqlite3', [file], { stdio: ['pipe', 'pipe', 'inherit'] });
      const committed = new Promise((resolve) => writer.stdout.once('data', resolve));
      writer.stdin.write("INSERT INTO kv (key, value) VALUES ('e2e', 'x');\nSELECT 'committed';\n");
      await committed;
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

// The program started as from the desktop, with nobody reading standard error.
describe('a start that fails', () => {
  const xdotool = (display, ...args) =>
    execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });

  // Starts the program on the data home `dataHome`; waits for the dialog, clicks its one button.
  async function startAndClose(display, dataHome) {
    const program = spawn(BINARY, [], {
      env: { ...process.env, DISPLAY: display, XDG_DATA_HOME: dataHome, ZARVELON_SITE: `http://127.0.0.1:${await closedPort()}` },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let stderr = '';
    program.stderr.on('data', (chunk) => (stderr += chunk));
    const exited = new Promise((resolve) => program.once('exit', (code, signal) => resolve(signal ?? code)));
    try {
      let dialog;
      const shown = Date.now() + 20_000;
      while (!dialog) {
        try {
          dialog = xdotool(display, 'search', '--onlyvisible', '--pid', String(program.pid), '--name', DIALOG_TITLE).trim().split('\n')[0];
        } catch {
          const code = await Promise.race([exited, sleep(100)]);
          if (code !== undefined) throw new Error(`the program ended with ${code} and no dialog: ${stderr}`);
          if (Date.now() > shown) throw new Error('no dialog was shown');
        }
      }
      // The window of the page has gone; the dialog waits for the user.
      assert.equal(xdotool(display, 'search', '--onlyvisible', '--pid', String(program.pid)).trim(), dialog);
      assert.equal(await Promise.race([exited, sleep(500).then(() => 'waiting')]), 'waiting');
      const geometry = Object.fromEntries(
        xdotool(display, 'getwindowgeometry', '--shell', dialog)
          .trim()
          .split('\n')
          .map((line) => line.split('=').map((part, i) => (i ? Number(part) : part))),
      );
      // The one button runs along the bottom of the dialog.
      xdotool(display, 'mousemove', String(geometry.X + geometry.WIDTH / 2), String(geometry.Y + geometry.HEIGHT - 16), 'click', '1');
      const code = await Promise.race([exited, sleep(10_000).then(() => 'still running after the button')]);
      return { code, lines: stderr.split('\n').filter((line) => line !== '') };
    } finally {
      program.kill('SIGKILL');
    }
  }

  test('shows why in a dialog; its button ends the program with code 101, after one line on stderr', async () => {
    const work = await mkdtemp(path.join(os.tmpdir(), 'zarvelon-e2e-'));
    const { process: xvfb, display } = await startXvfb();
    try {
      const notADatabase = path.join(work, 'not-a-database');
      await mkdir(path.join(notADatabase, DATA_FOLDER), { recursive: true });
      await writeFile(path.join(notADatabase, DATA_FOLDER, 'archive.sqlite'), 'a text file, not an archive\n'.repeat(200));
      const notAFolder = path.join(work, 'not-a-folder');
      await writeFile(notAFolder, 'a file where the data folder should go');
      for (const [dataHome, reason] of [
        [notADatabase, /file is not a database$/],
        [notAFolder, /./],
      ]) {
        const { code, lines } = await startAndClose(display, dataHome);
        assert.equal(code, 101, dataHome);
        assert.equal(lines.length, 1, lines.join('\n'));
        assert.match(lines[0], START_FAILED_LINE);
        assert.match(lines[0], reason);
      }
    } finally {
      xvfb.kill();
      await rm(work, { recursive: true, force: true });
    }
  });
});
