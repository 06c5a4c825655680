// Screenshots of the main views in the real window, light and dark, at the window's own size and
// 480 px wide, for a person to look at:
//   node ui/e2e/screenshots.mjs <folder>       (build first: tools/build.sh)
// Writes <theme>-<width>-<view>.png; prints each file with the page's theme and the widest element.
// The find bar is the window's own, not the page's: <theme>-<width>-find.png is the whole window,
// taken from the X display, with a word found in an article.
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { startFakeSite } from './fake_site.mjs';
import { go, pause, startReader, waitStatus } from './page_driver.mjs';
import { XInput } from './x_input.mjs';

const folder = process.argv[2];
if (!folder) {
  console.error('usage: node ui/e2e/screenshots.mjs <folder>');
  process.exit(2);
}
mkdirSync(folder, { recursive: true });

const VIEWS = [
  ['home', '#/'],
  ['tractate', '#/shas/ketubot'],
  ['article', '#/zarvela/1102'],
  ['search', `#/search?${new URLSearchParams({ q: 'כתובות יג' })}`],
  ['send', '#/send'],
  ['shas', '#/shas'],
  ['topics', '#/topics'],
  ['storage', '#/storage'],
  ['import', '#/import'],
  ['selftest', '#/selftest'],
];
// GTK's dark variant is what the web view reports as prefers-color-scheme: dark.
const THEMES = [
  ['light', { GTK_THEME: 'Adwaita' }],
  ['dark', { GTK_THEME: 'Adwaita:dark' }],
];

const site = await startFakeSite();
try {
  for (const [theme, env] of THEMES) {
    const win = await startReader({ env: { ...env, ZARVELON_SITE: site.url } });
    try {
      await waitStatus(win, /מחובר/, 30_000);
      const defaultRect = await win.command('GET', '/window/rect');
      for (const width of [null, 480]) {
        if (width) await win.command('POST', '/window/rect', { width, height: defaultRect.height });
        for (const [name, hash] of VIEWS) {
          await go(win, hash);
          await win.execAsync('document.fonts.ready.then(() => arguments[0]())');
          await pause(150);
          const facts = await win.exec(`return {
            dark: matchMedia('(prefers-color-scheme: dark)').matches,
            width: document.documentElement.clientWidth,
            scrollWidth: document.documentElement.scrollWidth,
            // Each face by the first range of its subset: "U+0-ff" is the Latin one, "U+307-308" the Hebrew.
            fonts: [...document.fonts].filter((f) => f.status === 'loaded')
              .map((f) => f.family + ' ' + f.weight + ' ' + f.unicodeRange.split(',')[0]).join(', '),
            // Elements that reach past either side of the window (wider than it, or placed outside).
            widest: [...document.querySelectorAll('body *')].filter((e) => {
              const r = e.getBoundingClientRect();
              return r.width > 0 && (r.left < -1 || r.right > document.documentElement.clientWidth + 1);
            }).slice(0, 3).map((e) => e.tagName + '.' + e.className),
          }`);
          const file = path.join(folder, `${theme}-${width ?? defaultRect.width}-${name}.png`);
          writeFileSync(file, await win.screenshot());
          console.log(file, JSON.stringify(facts));
        }
        await go(win, '#/zarvela/1102');
        const input = new XInput(win);
        input.keyboard('us,il');
        await input.key('ctrl+f');
        await input.type('חזקה');
        await input.key('Return');
        await pause(300);
        const file = path.join(folder, `${theme}-${width ?? defaultRect.width}-find.png`);
        execFileSync('import', ['-window', await input.focus(), file], { env: input.env });
        await input.key('Escape');
        console.log(file);
      }
    } finally {
      await win.dispose();
    }
  }
} finally {
  await site.close();
}
