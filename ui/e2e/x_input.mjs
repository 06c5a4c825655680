// Real keys and mouse for the window under test: xdotool on the window's own X display, so that
// what reaches the program goes the way a person's input goes (X server, GTK, then the page), and
// the window's own handlers (its context menu, zoom, find bar) see it first.
//
//   const input = new XInput(win);
//   await input.key('ctrl+f');
//   const point = await input.pointAt('main .prose a');
//   await input.click(point, 3);
import { execFileSync } from 'node:child_process';

import { pause } from './page_driver.mjs';

const WINDOW_TITLE = 'זרוולון';

export class XInput {
  constructor(win) {
    this.win = win;
    this.env = { ...process.env, DISPLAY: win.display };
    this.main = null;
  }

  xdotool(...args) {
    return execFileSync('xdotool', args.map(String), { env: this.env, stdio: ['ignore', 'pipe', 'pipe'] })
      .toString()
      .trim();
  }

  // The program's visible X windows: the main window, and a menu while one is open.
  windows() {
    try {
      return this.xdotool('search', '--onlyvisible', '--pid', this.win.programPid()).split('\n').filter(Boolean);
    } catch {
      return []; // xdotool fails when nothing matches
    }
  }

  // The main window (titled with the product's name), focused: keys go to the focused window.
  async focus() {
    if (!this.main) {
      const deadline = Date.now() + 10_000;
      while (!this.main) {
        try {
          const found = this.xdotool('search', '--onlyvisible', '--pid', this.win.programPid(), '--name', `^${WINDOW_TITLE}$`);
          this.main = found.split('\n')[0] || null;
        } catch {
          this.main = null;
        }
        if (!this.main && Date.now() > deadline) throw new Error('the window is not shown');
        if (!this.main) await pause(50);
      }
    }
    this.xdotool('windowfocus', '--sync', this.main);
    return this.main;
  }

  // Keys by xdotool's names, each pressed and released ("ctrl+plus", "shift+F3", "Return").
  async key(...keys) {
    await this.focus();
    for (const key of keys) this.xdotool('key', key);
    await pause(150);
  }

  // The keyboard's layouts, as `setxkbmap -layout` takes them ("us,il"). With a Hebrew layout among
  // them xdotool types Hebrew letters by their own keys; without one it maps a spare key for each
  // letter, and a letter can be lost while the toolkit reads the changed map.
  keyboard(layouts) {
    execFileSync('setxkbmap', ['-layout', layouts], { env: this.env });
  }

  // Types text; a run of letters that the layouts lack goes slowly (see `keyboard`).
  async type(text) {
    await this.focus();
    for (const run of text.match(/[\x20-\x7e]+|[^\x20-\x7e]+/g) ?? []) {
      this.xdotool('type', '--delay', /^[\x20-\x7e]/.test(run) ? 10 : 80, run);
    }
    await pause(150);
  }

  // The window's size in pixels.
  async size() {
    await this.focus();
    const shell = this.xdotool('getwindowgeometry', '--shell', this.main);
    const values = Object.fromEntries(shell.split('\n').map((line) => line.split('=')));
    return { width: Number(values.WIDTH), height: Number(values.HEIGHT) };
  }

  // Where the view sits in the window: its top (below the find bar, when that is open) and its zoom.
  async view() {
    const size = await this.size();
    const inner = await this.win.exec('return { width: innerWidth, height: innerHeight }');
    const zoom = size.width / inner.width;
    return { top: Math.round(size.height - inner.height * zoom), zoom };
  }

  // The centre of the first element that matches, in the window's pixels, once it is scrolled to the
  // middle of the view.
  async pointAt(selector) {
    const page = await this.win.exec(
      `const element = document.querySelector(arguments[0]);
      if (!element) return null;
      element.scrollIntoView({ block: 'center', inline: 'center' });
      const box = element.getBoundingClientRect();
      return { x: box.left + box.width / 2, y: box.top + box.height / 2 };`,
      selector,
    );
    if (!page) throw new Error(`nothing matches ${selector}`);
    const { top, zoom } = await this.view();
    return { x: Math.round(page.x * zoom), y: Math.round(top + page.y * zoom) };
  }

  async click({ x, y }, button = 1, times = 1) {
    await this.focus();
    this.xdotool('mousemove', '--window', this.main, x, y);
    this.xdotool('click', '--repeat', times, '--delay', 80, button);
    await pause(150);
  }

  // Turns the wheel `notches` times over (x, y), up (away from the user) or down, with `modifier`
  // ("ctrl") held if given.
  async wheel({ x, y }, direction, notches = 1, modifier = null) {
    await this.focus();
    this.xdotool('mousemove', '--window', this.main, x, y);
    if (modifier) this.xdotool('keydown', modifier);
    try {
      this.xdotool('click', '--repeat', notches, '--delay', 60, direction === 'up' ? 4 : 5);
    } finally {
      if (modifier) this.xdotool('keyup', modifier);
    }
    await pause(200);
  }

  // Right-clicks at `point`; true once a menu window shows, false when none does.
  async contextMenu(point) {
    const before = this.windows().length;
    await this.click(point, 3);
    const deadline = Date.now() + 1500;
    while (Date.now() < deadline) {
      if (this.windows().length > before) return true;
      await pause(50);
    }
    return false;
  }

  // Moves down the open menu `position` times (around its end) and activates that item.
  async chooseMenuItem(position) {
    for (let i = 0; i < position; i++) this.xdotool('key', 'Down');
    this.xdotool('key', 'Return');
    await pause(300);
  }

  // Closes whatever menu is still open (an item that opens a submenu leaves one).
  async closeMenus() {
    for (let i = 0; i < 5 && this.windows().length > 1; i++) {
      this.xdotool('key', 'Escape');
      await pause(150);
    }
  }
}
