import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';

const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const HASH = '[A-Za-z0-9_-]{8}';

async function buildInto(dir) {
  await promisify(execFile)(process.execPath, [path.join(ui, 'build.mjs'), dir], { cwd: ui });
  const files = [];
  for (const entry of await readdir(dir, { recursive: true, withFileTypes: true })) {
    if (entry.isFile()) files.push('/' + path.relative(dir, path.join(entry.parentPath ?? entry.path, entry.name)));
  }
  return files.sort();
}

test('the build writes the document, one script, one stylesheet and twelve Hebrew font files', async () => {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'zarvelon-dist-'));
  try {
    const files = await buildInto(dir);
    assert.equal(files.length, 15, files.join('\n'));
    const expected = [
      /^\/index\.html$/,
      new RegExp(`^/assets/index-${HASH}\\.js$`),
      new RegExp(`^/assets/index-${HASH}\\.css$`),
      ...['300', '400', '600', '700'].flatMap((w) =>
        ['woff2', 'woff'].map((x) => new RegExp(`^/assets/assistant-hebrew-${w}-normal-${HASH}\\.${x}$`)),
      ),
      ...['400', '500'].flatMap((w) =>
        ['woff2', 'woff'].map((x) => new RegExp(`^/assets/frank-ruhl-libre-hebrew-${w}-normal-${HASH}\\.${x}$`)),
      ),
    ];
    for (const pattern of expected) assert.equal(files.filter((f) => pattern.test(f)).length, 1, String(pattern));

    const html = await readFile(path.join(dir, 'index.html'), 'utf8');
    const script = files.find((f) => f.endsWith('.js'));
    const stylesheet = files.find((f) => f.endsWith('.css'));
    assert.ok(html.includes(`<script type="module" crossorigin src="${script}"></script>`));
    assert.ok(html.includes(`<link rel="stylesheet" crossorigin href="${stylesheet}" />`));
    assert.ok(!/<script>|\son[a-z]+=/.test(html), 'no inline script or handler');

    // The stylesheet names every font file, woff2 before woff of the same face.
    const css = await readFile(path.join(dir, stylesheet), 'utf8');
    for (const font of files.filter((f) => /\.woff2?$/.test(f))) assert.ok(css.includes(font), font);
    for (const match of css.matchAll(/src:([^;}]*)/g)) {
      const urls = [...match[1].matchAll(/url\("?([^)"]*)"?\)/g)].map((m) => m[1]);
      assert.equal(urls.length, 2);
      assert.ok(urls[0].endsWith('.woff2') && urls[1].endsWith('.woff'), urls.join(' '));
    }
    assert.equal((css.match(/@font-face/g) ?? []).length, 6);
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
});

test('a build of the same sources gives the same names', async () => {
  const a = await mkdtemp(path.join(os.tmpdir(), 'zarvelon-dist-'));
  const b = await mkdtemp(path.join(os.tmpdir(), 'zarvelon-dist-'));
  try {
    assert.deepEqual(await buildInto(a), await buildInto(b));
  } finally {
    await rm(a, { recursive: true, force: true });
    await rm(b, { recursive: true, force: true });
  }
});
