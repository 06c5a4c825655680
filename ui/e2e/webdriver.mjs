// Drives the real program under Xvfb through WebKitWebDriver, speaking the W3C WebDriver
// protocol over HTTP. No browser-automation package: fetch and child processes only.
//
//   const win = await startWindow({ env: { ZARVELON_SITE: site } });
//   await win.invoke('query', { sql: 'SELECT 1', params: [] });
//   const code = await win.close(); // the program's exit code
//
// Each window gets its own Xvfb display, driver, data folder (XDG_DATA_HOME) and, unless the
// caller gives one, a site address on a closed port of 127.0.0.1, so nothing reaches a network.

import { spawn } from 'node:child_process';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const ROOT = path.resolve(here, '..', '..');
export const BINARY = process.env.ZARVELON_BINARY ?? path.join(ROOT, 'build', 'zarvelon');
const PROGRAM_SCRIPT = path.join(here, 'program.sh');
const REQUEST_TIMEOUT_MS = 30_000;
const SCREEN = '1280x900x24';

export const APP_URL = 'app://localhost/index.html';

// A port on 127.0.0.1 that nothing listens on (it was free a moment ago).
export async function closedPort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

function collect(stream) {
  const chunks = [];
  stream?.on('data', (chunk) => chunks.push(chunk));
  return () => Buffer.concat(chunks).toString('utf8');
}

function stop(child) {
  if (child && child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
}

function exited(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => child.once('exit', resolve));
}

// An X server of our own; the display number comes back on a pipe when it is ready.
export async function startXvfb() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', SCREEN, '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  const stderr = collect(xvfb.stderr);
  const display = await new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => {
      xvfb.kill('SIGKILL');
      reject(new Error(`Xvfb did not start: ${stderr()}`));
    }, 15_000);
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) {
        clearTimeout(timer);
        resolve(`:${text.trim()}`);
      }
    });
    xvfb.once('exit', () => reject(new Error(`Xvfb ended: ${stderr()}`)));
    xvfb.once('error', reject);
  });
  return { process: xvfb, display };
}

async function request(base, method, route, body, describe) {
  let response;
  try {
    response = await fetch(`${base}${route}`, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(REQUEST_TIMEOUT_MS),
    });
  } catch (error) {
    throw new Error(`${method} ${route}: ${error.message}\n${describe()}`);
  }
  const text = await response.text();
  let parsed;
  try {
    parsed = JSON.parse(text);
  } catch {
    throw new Error(`${method} ${route}: not JSON (${response.status}): ${text}\n${describe()}`);
  }
  if (!response.ok) {
    const error = new Error(`${method} ${route}: ${parsed.value?.error}: ${parsed.value?.message}`);
    error.webdriver = parsed.value;
    throw error;
  }
  return parsed.value;
}

async function waitForDriver(base, driver, describe) {
  const deadline = Date.now() + 15_000;
  while (Date.now() < deadline) {
    if (driver.exitCode !== null) throw new Error(`WebKitWebDriver ended\n${describe()}`);
    try {
      const status = await request(base, 'GET', '/status', undefined, describe);
      if (status.ready) return;
    } catch {
      // not listening yet
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`WebKitWebDriver did not answer\n${describe()}`);
}

// Pids of `root` and every process below it.
export function processTree(root) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  const tree = [];
  const queue = [root];
  while (queue.length) {
    const pid = queue.shift();
    tree.push(pid);
    queue.push(...(children.get(pid) ?? []));
  }
  return tree;
}

export class Window {
  constructor(fields) {
    Object.assign(this, fields);
  }

  command(method, route, body) {
    return request(this.base, method, `/session/${this.sessionId}${route}`, body, this.describe);
  }

  // Runs `script` (a function body) in the page; `arguments` holds `args`.
  exec(script, ...args) {
    return this.command('POST', '/execute/sync', { script, args });
  }

  // Runs `script` in the page; it ends by calling the last of `arguments` with its result.
  execAsync(script, ...args) {
    return this.command('POST', '/execute/async', { script, args });
  }

  // A command through the page's own bridge module: {ok, value} or {ok: false, error}.
  invoke(cmd, args = {}) {
    return this.execAsync(
      `const [cmd, args, done] = arguments;
       import(document.querySelector('script[type=module]').src)
         .then((page) => page.invoke(cmd, args))
         .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error) }));`,
      cmd,
      args,
    );
  }

  // A real pointer click at (x, y) of the viewport (button 1 is the middle one), through the engine's
  // own input path rather than a script's click().
  clickAt(x, y, button = 0) {
    const pointer = [
      { type: 'pointerMove', x: Math.round(x), y: Math.round(y), origin: 'viewport' },
      { type: 'pointerDown', button },
      { type: 'pointerUp', button },
    ];
    return this.command('POST', '/actions', {
      actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: pointer }],
    });
  }

  url() {
    return this.command('GET', '/url');
  }

  navigate(url) {
    return this.command('POST', '/url', { url });
  }

  setTimeouts(timeouts) {
    return this.command('POST', '/timeouts', timeouts);
  }

  // The viewport as PNG bytes (element screenshots come back black: crop this one instead).
  async screenshot() {
    return Buffer.from(await this.command('GET', '/screenshot'), 'base64');
  }

  // Waits until `script` (a function body) returns a truthy value; returns it.
  async waitFor(script, timeoutMs = 10_000, ...args) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const value = await this.exec(script, ...args);
      if (value) return value;
      if (Date.now() > deadline) throw new Error(`timed out waiting for: ${script}`);
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  }

  // The program's pid (a child of the script the driver starts).
  programPid() {
    return processTree(this.driver.pid).find((pid) => {
      try {
        return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0] === this.binary;
      } catch {
        return false;
      }
    });
  }

  // Ends the session (the window closes) and resolves with the program's exit code.
  async close() {
    await request(this.base, 'DELETE', `/session/${this.sessionId}`, undefined, this.describe);
    this.sessionId = null;
    const deadline = Date.now() + 10_000;
    while (Date.now() < deadline) {
      if (existsSync(this.exitFile)) {
        const text = (await readFile(this.exitFile, 'utf8')).trim();
        if (text !== '') return Number(text);
      }
      await new Promise((resolve) => setTimeout(resolve, 25));
    }
    throw new Error(`the program did not end after the session was deleted\n${this.describe()}`);
  }

  // Stops whatever is still running and removes the temporary folders.
  async dispose() {
    if (this.sessionId) {
      await request(this.base, 'DELETE', `/session/${this.sessionId}`, undefined, this.describe).catch(() => {});
      this.sessionId = null;
    }
    stop(this.driver);
    stop(this.xvfb);
    await Promise.all([exited(this.driver), exited(this.xvfb)]);
    await rm(this.work, { recursive: true, force: true });
  }
}

// Starts the program in a window of its own. `env` adds to (a value) or removes from (null) the
// program's environment; `args` are its command-line arguments; `binary` another copy of the
// program (its folder is then the resource folder).
export async function startWindow({ env = {}, args = [], timeouts, binary = BINARY } = {}) {
  if (!existsSync(binary)) throw new Error(`${binary} is not built`);
  const work = await mkdtemp(path.join(os.tmpdir(), 'zarvelon-e2e-'));
  const exitFile = path.join(work, 'exit-code');
  const { process: xvfb, display } = await startXvfb();
  const port = await closedPort();
  const programEnv = {
    ...process.env,
    DISPLAY: display,
    XDG_DATA_HOME: path.join(work, 'data'),
    XDG_RUNTIME_DIR: undefined,
    ZARVELON_SITE: `http://127.0.0.1:${await closedPort()}`,
    ZARVELON_E2E_BINARY: binary,
    ZARVELON_E2E_EXIT_FILE: exitFile,
    WAYLAND_DISPLAY: undefined,
    ...env,
  };
  for (const [key, value] of Object.entries(programEnv)) if (value === undefined || value === null) delete programEnv[key];
  // The driver hands its own environment to the program it starts.
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env: programEnv,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const driverOut = collect(driver.stdout);
  const driverErr = collect(driver.stderr);
  const describe = () => `driver output:\n${driverOut()}${driverErr()}`;
  const base = `http://127.0.0.1:${port}`;
  const fields = { base, driver, xvfb, display, work, exitFile, describe, sessionId: null, env: programEnv, binary };
  try {
    await waitForDriver(base, driver, describe);
    const session = await request(
      base,
      'POST',
      '/session',
      {
        capabilities: {
          alwaysMatch: {
            // Only inside alwaysMatch does the driver start this binary instead of a browser.
            'webkitgtk:browserOptions': { binary: PROGRAM_SCRIPT, args },
            ...(timeouts ? { timeouts } : {}),
          },
        },
      },
      describe,
    );
    fields.sessionId = session.sessionId;
    fields.startedAt = Date.now();
    return new Window(fields);
  } catch (error) {
    await new Window(fields).dispose();
    throw error;
  }
}
