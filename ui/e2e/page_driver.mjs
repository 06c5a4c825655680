// Moves through the page as a person would, for the end-to-end tests, the screenshots and the
// benchmark: routes by hash, clicks through the page's own handlers, answers the real open-file
// dialog by typing into it (xdotool on the window's own X display).
import { execFileSync } from 'node:child_process';

import { startWindow } from './webdriver.mjs';

const VIEWS_SEEN = `if (!window.__views) {
  window.__views = [];
  window.addEventListener('view-rendered', (event) => window.__views.push(event.detail.hash));
}`;

// The program with a data folder of its own; once its first view is on screen and the status line
// counts the archive.
export async function startReader({ env = {}, args = [] } = {}) {
  const win = await startWindow({ env, args });
  try {
    await win.exec(VIEWS_SEEN);
    await waitStatus(win, /\d+ מתוך \d+ זרוולות במחשב/, 30_000);
    return win;
  } catch (error) {
    await win.dispose();
    throw error;
  }
}

export const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function statusText(win) {
  return win.exec(`return document.getElementById('status').textContent`);
}

export async function waitStatus(win, pattern, timeoutMs = 15_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const text = await statusText(win);
    if (pattern.test(text)) return text;
    if (Date.now() > deadline) throw new Error(`the status line never matched ${pattern}: ${text}`);
    await pause(50);
  }
}

// Sets the hash and waits for that view to land (the rest of a long list follows in slices).
export async function go(win, hash, timeoutMs = 15_000) {
  const seen = await win.exec(`${VIEWS_SEEN}
    const seen = window.__views.length;
    if (location.hash === arguments[0]) window.dispatchEvent(new HashChangeEvent('hashchange'));
    else location.hash = arguments[0];
    return seen;`, hash);
  await win.waitFor(
    `return window.__views.length > arguments[0] && window.__views.at(-1) === arguments[1]`,
    timeoutMs,
    seen,
    hash,
  );
}

// Clicks the first element that matches; false when there is none.
export function click(win, selector) {
  return win.exec(`const element = document.querySelector(arguments[0]);
    if (!element) return false;
    element.click();
    return true;`, selector);
}

// Clicks and waits until the view has been rendered `times` more.
export async function clickAndRender(win, selector, times = 1, timeoutMs = 15_000) {
  const seen = await win.exec(`${VIEWS_SEEN} return window.__views.length;`);
  if (!(await click(win, selector))) throw new Error(`nothing to click: ${selector}`);
  await win.waitFor(`return window.__views.length >= arguments[0]`, timeoutMs, seen + times);
}

// Clicks the first element that matches as the driver clicks for a person: scrolled into view, at its
// centre, refused when nothing of it is there to click.
export async function clickAsPerson(win, selector) {
  const found = await win.command('POST', '/element', { using: 'css selector', value: selector });
  await win.command('POST', `/element/${Object.values(found)[0]}/click`, {});
}

// Types `text` into the first element that matches, as the driver types for a person: focused, key by key.
export async function typeInto(win, selector, text) {
  const found = await win.command('POST', '/element', { using: 'css selector', value: selector });
  await win.command('POST', `/element/${Object.values(found)[0]}/value`, { text });
}

// Presses keys in the window (WebDriver key values: "\uE004" is Tab).
export async function pressKeys(win, keys) {
  const actions = [...keys].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]);
  await win.command('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  await win.command('DELETE', '/actions');
}

export function text(win, selector) {
  return win.exec(`return document.querySelector(arguments[0])?.textContent ?? null`, selector);
}

export function texts(win, selector) {
  return win.exec(`return [...document.querySelectorAll(arguments[0])].map((element) => element.textContent)`, selector);
}

export async function query(win, sql, params = []) {
  const answer = await win.invoke('query', { sql, params });
  if (!answer.ok) throw new Error(`query failed: ${answer.error}`);
  return answer.value;
}

// Waits for the open-file dialog and types `file` into its location field.
export async function chooseInDialog(win, file, timeoutMs = 10_000) {
  const env = { ...process.env, DISPLAY: win.display };
  const xdotool = (...args) => execFileSync('xdotool', args, { env, stdio: ['ignore', 'pipe', 'ignore'] }).toString().trim();
  const deadline = Date.now() + timeoutMs;
  let dialog = '';
  while (!dialog) {
    try {
      // The main window is titled with the product's Hebrew name; the chooser takes the program's.
      dialog = xdotool('search', '--onlyvisible', '--name', '^zarvelon$').split('\n')[0];
    } catch {
      if (Date.now() > deadline) throw new Error('the open-file dialog did not show');
      await pause(100);
    }
  }
  // A character outside the keyboard's layouts is typed through a key code that xdotool maps for it
  // just before, and the dialog can read the next character's mapping (a loaded machine lost
  // letters of a Hebrew file name so): with a Hebrew layout beside the Latin one, Hebrew letters
  // are typed by their own keys. Other runs outside the layouts still go slowly.
  execFileSync('setxkbmap', ['-layout', 'us,il'], { env });
  xdotool('windowfocus', '--sync', dialog);
  xdotool('key', 'ctrl+l');
  await pause(200);
  for (const run of file.match(/[\x20-\x7e]+|[^\x20-\x7e]+/g) ?? []) {
    xdotool('type', '--delay', /^[\x20-\x7e]/.test(run) ? '5' : '60', run);
  }
  await pause(200);
  xdotool('key', 'Return');
}
