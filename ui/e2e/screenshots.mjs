// Screenshots of the main views in the real window, light and dark, at the window's own size and
// 480 px wide, for a person to look at; then two states: the send form's error messages, and an article
// whose body waits behind a slow sync.
//   node ui/e2e/screenshots.mjs <folder> [width]  (build first: tools/build.sh; width instead of the window's own)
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
const firstWidth = process.argv[3] ? Number(process.argv[3]) : null;
if (!folder || Number.isNaN(firstWidth)) {
  console.error('usage: node ui/e2e/screenshots.mjs <folder> [width]');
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
const WAITING_ID = 1005;
// States reached by acting on a view: [name, what to do; it may return what to do after the screenshot].
const STATES = [
  // The send form sent empty: every error message at once.
  ['send-errors', async (win) => {
    await go(win, '#/send');
    await win.exec(`document.querySelector('form.app-send').requestSubmit()`);
    await win.waitFor(`return document.querySelector('main .err[data-for=consent]').textContent !== ''`);
  }],
  // An article whose body is not here, opened while a sync holds the archive: its head and the line that
  // the body is on its way. (The view is left as it is; `after` lets the sync go.)
  ['article-waiting', async (win, site) => {
    await win.invoke('remove', { ids: [WAITING_ID] });
    const release = site.hold('/api/sync/catalog');
    await win.exec(`window.dispatchEvent(new Event('online'))`);
    while (site.waiting('/api/sync/catalog') === 0) await pause(50);
    await go(win, `#/zarvela/${WAITING_ID}`);
    return release;
  }],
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
      for (const width of [firstWidth, 480]) {
        if (width) await win.command('POST', '/window/rect', { width, height: defaultRect.height });
        for (const [name, reach] of [...VIEWS, ...STATES]) {
          const after = typeof reach === 'string' ? await go(win, reach) : await reach(win, site);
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
          if (typeof after === 'function') after();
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
