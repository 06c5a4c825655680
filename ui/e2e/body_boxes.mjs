// The boxes of every element of each sample article's body in the real window, for comparing two builds
// (a stylesheet change must leave ordinary bodies where they were):
//   node ui/e2e/body_boxes.mjs <out.json>                         this tree's build
//   ZARVELON_BINARY=<other>/build/zarvelon node ui/e2e/body_boxes.mjs <other.json>
//   node ui/e2e/body_boxes.mjs --diff <a.json> <b.json>
// Each element: its path in the body, its border box, its margins, and the boxes of its lines; at the
// window's own width and at 480 px; also what of a body reaches outside its container.
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { readSources } from '../../tools/sample_pack.mjs';
import { startFakeSite } from './fake_site.mjs';
import { go, startReader, waitStatus } from './page_driver.mjs';
import { ROOT } from './webdriver.mjs';

const DUMP = `const prose = document.querySelector('main .prose');
  if (!prose) return null;
  const round = (value) => Math.round(value * 100) / 100;
  const box = (rect) => [rect.left, rect.top, rect.width, rect.height].map(round);
  const outer = prose.getBoundingClientRect();
  const outside = [];
  const elements = [prose, ...prose.querySelectorAll('*')].map((element) => {
    const style = getComputedStyle(element);
    const lines = [...element.getClientRects()];
    for (const rect of lines) {
      if (rect.width > 0 && (rect.left < outer.left - 0.5 || rect.right > outer.right + 0.5 || rect.top < outer.top - 0.5 || rect.bottom > outer.bottom + 0.5)) {
        outside.push(element.tagName + '.' + element.className + ' ' + box(rect).join(','));
      }
    }
    return {
      tag: element.tagName,
      box: box(element.getBoundingClientRect()),
      margin: [style.marginTop, style.marginRight, style.marginBottom, style.marginLeft].join(' '),
      lines: lines.map(box),
    };
  });
  const after = prose.nextElementSibling?.getBoundingClientRect();
  return { elements, outside, next: after ? box(after) : null, scrollWidth: document.documentElement.scrollWidth };`;

async function dump(out) {
  const sample = readSources(path.join(ROOT, 'sample'));
  const site = await startFakeSite();
  const win = await startReader({ env: { ZARVELON_SITE: site.url, GTK_THEME: 'Adwaita' } });
  const result = {};
  try {
    await waitStatus(win, new RegExp(`${sample.articles.length} מתוך ${sample.articles.length} זרוולות במחשב.*מחובר`), 30_000);
    const wide = await win.command('GET', '/window/rect');
    for (const width of [wide.width, 480]) {
      await win.command('POST', '/window/rect', { width, height: wide.height });
      for (const { article } of sample.articles) {
        await go(win, `#/zarvela/${article.id}`);
        await win.execAsync('document.fonts.ready.then(() => arguments[0]())');
        result[`${width} ${article.id}`] = await win.exec(DUMP);
      }
    }
  } finally {
    await win.dispose();
    await site.close();
  }
  writeFileSync(out, JSON.stringify(result));
  const bodies = Object.values(result).filter(Boolean);
  console.log(`${out}: ${bodies.length} bodies, ${bodies.reduce((n, body) => n + body.elements.length, 0)} elements,`,
    `${bodies.reduce((n, body) => n + body.outside.length, 0)} boxes reaching outside their container`);
  for (const [key, body] of Object.entries(result)) if (body?.outside.length) console.log('  outside', key, body.outside.slice(0, 3));
}

function diff(a, b) {
  const left = JSON.parse(readFileSync(a, 'utf8'));
  const right = JSON.parse(readFileSync(b, 'utf8'));
  let compared = 0;
  let differing = 0;
  for (const key of new Set([...Object.keys(left), ...Object.keys(right)])) {
    const x = left[key];
    const y = right[key];
    if (JSON.stringify(x) === JSON.stringify(y)) {
      compared += x?.elements.length ?? 0;
      continue;
    }
    differing += 1;
    if (!x || !y || x.elements.length !== y.elements.length) {
      console.log(key, 'element counts differ', x?.elements.length, y?.elements.length);
      continue;
    }
    x.elements.forEach((element, index) => {
      if (JSON.stringify(element) !== JSON.stringify(y.elements[index])) console.log(key, index, JSON.stringify(element), '->', JSON.stringify(y.elements[index]));
    });
    if (JSON.stringify(x.next) !== JSON.stringify(y.next)) console.log(key, 'next', x.next, '->', y.next);
    if (JSON.stringify(x.outside) !== JSON.stringify(y.outside)) console.log(key, 'outside', x.outside, '->', y.outside);
  }
  console.log(`${compared} element boxes the same; ${differing} bodies differ`);
  return differing === 0;
}

if (process.argv[2] === '--diff') process.exit(diff(process.argv[3], process.argv[4]) ? 0 : 1);
else if (process.argv[2]) await dump(process.argv[2]);
else {
  console.error('usage: node ui/e2e/body_boxes.mjs <out.json> | --diff <a.json> <b.json>');
  process.exit(2);
}
