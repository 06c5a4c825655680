// An article as the engine prints it, for a person to look at:
//   node ui/e2e/print.mjs <folder> [article id]      (build first: tools/build.sh)
// The article is rendered in the real window; its document (without scripts) is then printed by
// WebKitGTK's own print operation to <folder>/article.pdf (a small helper, print/print_to_pdf.c,
// compiled here: the driver has no print command), and pdftoppm turns the pages into PNG files.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

import { startFakeSite } from './fake_site.mjs';
import { go, startReader, waitStatus } from './page_driver.mjs';
import { ROOT, startXvfb } from './webdriver.mjs';

const [folder, id = '1102'] = process.argv.slice(2);
if (!folder) {
  console.error('usage: node ui/e2e/print.mjs <folder> [article id]');
  process.exit(2);
}
mkdirSync(folder, { recursive: true });
const here = path.dirname(new URL(import.meta.url).pathname);
const helper = path.join(mkdtempSync(path.join(os.tmpdir(), 'zarvelon-print-')), 'print-to-pdf');
const cflags = execFileSync('pkg-config', ['--cflags', '--libs', 'webkit2gtk-4.1']).toString().trim().split(/\s+/);
execFileSync('cc', ['-O1', '-o', helper, path.join(here, 'print', 'print_to_pdf.c'), ...cflags], { stdio: 'inherit' });

// The rendered article, taken from the window.
const site = await startFakeSite();
let snapshot;
try {
  const win = await startReader({ env: { ZARVELON_SITE: site.url } });
  try {
    await waitStatus(win, /מחובר/, 30_000);
    await go(win, `#/zarvela/${id}`);
    snapshot = await win.exec(`const copy = document.documentElement.cloneNode(true);
      copy.querySelectorAll('script').forEach((script) => script.remove());
      return '<!doctype html>' + copy.outerHTML;`);
  } finally {
    await win.dispose();
  }
} finally {
  await site.close();
}

// Served from 127.0.0.1 beside the built page's assets, which the stylesheet names by absolute path.
const assets = path.join(ROOT, 'dist', 'assets');
const server = http.createServer((request, response) => {
  const url = new URL(request.url, 'http://127.0.0.1');
  if (url.pathname === '/article.html') {
    response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    return response.end(snapshot);
  }
  const name = url.pathname.startsWith('/assets/') ? path.basename(url.pathname) : null;
  if (name && readdirSync(assets).includes(name)) {
    const type = name.endsWith('.css') ? 'text/css' : name.endsWith('.woff2') ? 'font/woff2' : 'font/woff';
    response.writeHead(200, { 'content-type': type });
    return response.end(readFileSync(path.join(assets, name)));
  }
  response.writeHead(404);
  response.end();
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
try {
  const pdf = path.join(folder, 'article.pdf');
  // Not a blocking call: this process serves the page meanwhile.
  const run = (env) =>
    new Promise((resolve, reject) => {
      const child = spawn(helper, [`http://127.0.0.1:${server.address().port}/article.html`, pdf], { env, stdio: 'inherit' });
      child.once('exit', (code) => (code === 0 ? resolve() : reject(new Error(`print_to_pdf ended with ${code}`))));
    });
  const xvfb = await startXvfb();
  try {
    await run({ ...process.env, DISPLAY: xvfb.display });
  } finally {
    xvfb.process.kill();
  }
  execFileSync('pdftoppm', ['-png', '-r', '60', pdf, path.join(folder, 'article-page')]);
  for (const file of readdirSync(folder).filter((name) => name.startsWith('article-page'))) console.log(path.join(folder, file));
  console.log(execFileSync('pdftotext', ['-l', '1', pdf, '-']).toString().slice(0, 400));
} finally {
  server.close();
}
