// Builds the page into ../dist: index.html, one script module, one stylesheet and the font files
// the stylesheet names, each but index.html named with an eight-character hash of its content.
import { mkdir, readFile, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';

const here = path.dirname(fileURLToPath(import.meta.url));
// The output folder: ../dist unless one is given.
const dist = path.resolve(process.argv[2] ?? path.join(here, '..', 'dist'));
const assets = path.join(dist, 'assets');
const ASSETS_MARK = '<!-- page-assets -->';

await rm(dist, { recursive: true, force: true });
await mkdir(assets, { recursive: true });

const result = await build({
  absWorkingDir: here,
  entryPoints: ['src/main.js'],
  bundle: true,
  format: 'esm',
  target: ['es2022'],
  minify: true,
  outdir: assets,
  entryNames: 'index-[hash]',
  assetNames: '[name]-[hash]',
  publicPath: '/assets',
  loader: { '.woff2': 'file', '.woff': 'file' },
  metafile: true,
  logLevel: 'warning',
});

const outputs = Object.keys(result.metafile.outputs).map((file) => path.basename(file));
const only = (suffix) => {
  const found = outputs.filter((name) => name.startsWith('index-') && name.endsWith(suffix));
  if (found.length !== 1) throw new Error(`expected one index-*${suffix}, found ${found.length}`);
  return found[0];
};
const script = only('.js');
const stylesheet = only('.css');

const template = await readFile(path.join(here, 'index.html'), 'utf8');
if (!template.includes(ASSETS_MARK)) throw new Error(`index.html lacks ${ASSETS_MARK}`);
const tags = [
  `<script type="module" crossorigin src="/assets/${script}"></script>`,
  `<link rel="stylesheet" crossorigin href="/assets/${stylesheet}" />`,
].join('\n    ');
await writeFile(path.join(dist, 'index.html'), template.replace(ASSETS_MARK, tags));
