import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';

import { fontCodePoints } from './support/fontCmap.js';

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

// The font packages, their families and the weights the stylesheet uses; each weight ships the
// Hebrew subset and the Latin one (digits, punctuation, the space).
const FAMILIES = [
  { pkg: 'frank-ruhl-libre', family: 'Frank Ruhl Libre', weights: ['400', '500'] },
  { pkg: 'assistant', family: 'Assistant', weights: ['300', '400', '600', '700'] },
];
const SUBSETS = ['hebrew', 'latin'];
const FACES = FAMILIES.flatMap(({ pkg, family, weights }) =>
  weights.flatMap((weight) => SUBSETS.map((subset) => ({ pkg, family, weight, subset }))),
);

let dist;
let files;
before(async () => {
  dist = await mkdtemp(path.join(os.tmpdir(), 'zarvelon-dist-'));
  files = await buildInto(dist);
});
after(async () => {
  await rm(dist, { recursive: true, force: true });
});

// The @font-face rules of the built stylesheet: family, weight, the files in `src` and the range.
async function builtFaces() {
  const stylesheet = files.find((f) => f.endsWith('.css'));
  const css = await readFile(path.join(dist, stylesheet), 'utf8');
  return [...css.matchAll(/@font-face\s*\{([^}]*)\}/g)].map(([, body]) => {
    const value = (name) => new RegExp(`(?:^|;)\\s*${name}:([^;]*)`).exec(body)?.[1].trim();
    return {
      family: value('font-family').replace(/^["']|["']$/g, ''),
      weight: value('font-weight'),
      style: value('font-style'),
      display: value('font-display'),
      urls: [...value('src').matchAll(/url\("?([^)"]*)"?\)/g)].map((m) => m[1]),
      // Without a range a face takes every character.
      range: value('unicode-range') ?? 'U+0-10FFFF',
    };
  });
}

test('the build writes the document, one script, one stylesheet and two font files of each face', async () => {
  assert.equal(files.length, 3 + FACES.length * 2, files.join('\n'));
  const expected = [
    /^\/index\.html$/,
    new RegExp(`^/assets/index-${HASH}\\.js$`),
    new RegExp(`^/assets/index-${HASH}\\.css$`),
    ...FACES.flatMap(({ pkg, weight, subset }) =>
      ['woff2', 'woff'].map((x) => new RegExp(`^/assets/${pkg}-${subset}-${weight}-normal-${HASH}\\.${x}$`)),
    ),
  ];
  for (const pattern of expected) assert.equal(files.filter((f) => pattern.test(f)).length, 1, String(pattern));

  const html = await readFile(path.join(dist, 'index.html'), 'utf8');
  const script = files.find((f) => f.endsWith('.js'));
  const stylesheet = files.find((f) => f.endsWith('.css'));
  assert.ok(html.includes(`<script type="module" crossorigin src="${script}"></script>`));
  assert.ok(html.includes(`<link rel="stylesheet" crossorigin href="${stylesheet}" />`));
  assert.ok(!/<script>|\son[a-z]+=/.test(html), 'no inline script or handler');
});

test('each face names its own woff2 then woff file and the range its package gives the subset', async () => {
  const faces = await builtFaces();
  assert.equal(faces.length, FACES.length);
  const named = faces.flatMap((face) => face.urls);
  assert.deepEqual([...named].sort(), files.filter((f) => /\.woff2?$/.test(f)), 'every font file is named once');
  for (const { pkg, family, weight, subset } of FACES) {
    const prefix = `/assets/${pkg}-${subset}-${weight}-normal-`;
    const face = faces.find((f) => f.urls[0]?.startsWith(prefix));
    assert.ok(face, `no face for ${prefix}`);
    assert.deepEqual(
      { family: face.family, weight: face.weight, style: face.style, display: face.display },
      { family, weight, style: 'normal', display: 'swap' },
      prefix,
    );
    assert.equal(face.urls.length, 2, prefix);
    assert.ok(face.urls[0].endsWith('.woff2') && face.urls[1].startsWith(prefix) && face.urls[1].endsWith('.woff'), prefix);
    const ranges = JSON.parse(await readFile(path.join(ui, 'node_modules', '@fontsource', pkg, 'unicode.json'), 'utf8'));
    assert.equal(face.range.replace(/\s+/g, '').toUpperCase(), ranges[subset], prefix);
  }
});

// "U+0590-05FF,U+20AA" -> [[0x590, 0x5ff], [0x20aa, 0x20aa]]
const parseRange = (text) =>
  text.split(',').map((part) => {
    const [first, last = first] = part.trim().replace(/^U\+/i, '').split('-');
    return [parseInt(first, 16), parseInt(last, 16)];
  });

// What the page draws: the texts of its own sources and the sample archive's articles. Dingbats
// ("✔", "✗", "✕") are symbols that neither family has; the system's symbol font draws them.
async function pageCharacters() {
  const texts = [await readFile(path.join(ui, 'index.html'), 'utf8')];
  const folders = [path.join(ui, 'src'), path.join(ui, '..', 'sample')];
  for (const folder of folders) {
    for (const entry of await readdir(folder, { recursive: true, withFileTypes: true })) {
      if (entry.isFile() && /\.(js|css|json)$/.test(entry.name)) {
        texts.push(await readFile(path.join(entry.parentPath ?? entry.path, entry.name), 'utf8'));
      }
    }
  }
  const characters = new Set();
  for (const text of texts) for (const c of text) characters.add(c.codePointAt(0));
  return [...characters].filter((c) => c >= 0x20 && !(c >= 0x2700 && c <= 0x27bf)).sort((a, b) => a - b);
}

test('every character the page draws is in a file of each weight whose range takes it', async () => {
  const faces = await builtFaces();
  const characters = await pageCharacters();
  for (const character of '0123456789().?…–') assert.ok(characters.includes(character.codePointAt(0)), character);
  for (const { family, weights } of FAMILIES) {
    for (const weight of weights) {
      const own = faces.filter((f) => f.family === family && f.weight === weight);
      for (const extension of ['.woff2', '.woff']) {
        const held = [];
        for (const face of own) {
          const file = face.urls.find((url) => url.endsWith(extension));
          held.push({ ranges: parseRange(face.range), points: fontCodePoints(await readFile(path.join(dist, file))) });
        }
        const missing = characters.filter(
          (c) => !held.some(({ ranges, points }) => points.has(c) && ranges.some(([a, b]) => c >= a && c <= b)),
        );
        assert.deepEqual(
          missing.map((c) => `U+${c.toString(16).toUpperCase()} ${String.fromCodePoint(c)}`),
          [],
          `${family} ${weight} ${extension}`,
        );
      }
    }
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
