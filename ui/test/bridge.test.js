import { afterEach, beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { HOST_COMMANDS, NOT_JSON, appVersion, invoke, onEvent, openDialog, registerCallback } from '../src/bridge.js';

const run = promisify(execFile);

// A stand-in for the window host: keeps what the page posts; the test answers through the receiver.
let posted;

beforeEach(() => {
  posted = [];
  globalThis.window = { webkit: { messageHandlers: { ipc: { postMessage: (message) => posted.push(message) } } } };
});

afterEach(() => {
  delete globalThis.window;
});

const receiver = () => globalThis.window.__zarvelonIpc;
const lastPost = () => posted[posted.length - 1];

test('without a window host a command rejects with a text', async () => {
  delete globalThis.window;
  await assert.rejects(invoke('sync_now'), (error) => typeof error === 'string' && error.length > 0);
});

test('a command is posted with an id and settled by the reply carrying that id', async () => {
  const a = invoke('query', { sql: 'SELECT 1', params: [] });
  const b = invoke('sync_now');
  assert.deepEqual(
    posted.map(({ cmd, args }) => ({ cmd, args })),
    [
      { cmd: 'query', args: { sql: 'SELECT 1', params: [] } },
      { cmd: 'sync_now', args: {} },
    ],
  );
  const [first, second] = posted.map(({ id }) => id);
  assert.notEqual(first, second);

  receiver().reply(second, false, 'no connection');
  receiver().reply(first, true, '[{"1":1}]');
  receiver().reply(first, true, '"late duplicate is ignored"');
  receiver().reply(9999, true, '"unknown id is ignored"');
  assert.deepEqual(await a, [{ 1: 1 }]);
  await assert.rejects(b, (error) => error === 'no connection');
});

test('a result comes as JSON text; one that is not JSON rejects the command', async () => {
  const cases = [
    ['null', null],
    ['"0.1.2"', '0.1.2'],
    ['{"a":[1,"ב",{"c":false}]}', { a: [1, 'ב', { c: false }] }],
  ];
  for (const [text, value] of cases) {
    const call = invoke('query');
    receiver().reply(lastPost().id, true, text);
    assert.deepEqual(await call, value, text);
  }
  for (const text of ['', '[1,', 'undefined', '{a:1}']) {
    const call = invoke('query');
    receiver().reply(lastPost().id, true, text);
    await assert.rejects(call, (error) => error === NOT_JSON, text);
  }
});

test('a host that cannot take the message rejects the command with its text', async () => {
  globalThis.window.webkit.messageHandlers.ipc.postMessage = () => {
    throw new Error('channel closed');
  };
  await assert.rejects(invoke('sync_now'), (error) => error === 'channel closed');
});

test('registered callbacks run when the host calls them; a once callback runs once', () => {
  const seen = [];
  const always = registerCallback((payload) => seen.push(['always', payload]));
  const once = registerCallback((payload) => seen.push(['once', payload]), true);
  invoke('sync_now'); // installs the receiver
  receiver().callback(once, 1);
  receiver().callback(once, 2);
  receiver().callback(always, 3);
  receiver().callback(always, 4);
  assert.deepEqual(seen, [
    ['once', 1],
    ['always', 3],
    ['always', 4],
  ]);
});

test('onEvent subscribes with a handler callback and unsubscribes with the listener id', async () => {
  const events = [];
  const subscribing = onEvent('archive-changed', (payload) => events.push(payload));
  const listen = lastPost();
  assert.equal(listen.cmd, HOST_COMMANDS.listen);
  assert.equal(listen.args.event, 'archive-changed');
  assert.ok(listen.args.target);
  receiver().reply(listen.id, true, '41');
  const unsubscribe = await subscribing;

  receiver().callback(listen.args.handler, { event: 'archive-changed' });
  assert.deepEqual(events, [{ event: 'archive-changed' }]);

  const unsubscribing = unsubscribe();
  const unlisten = lastPost();
  assert.deepEqual({ cmd: unlisten.cmd, args: unlisten.args }, {
    cmd: HOST_COMMANDS.unlisten,
    args: { event: 'archive-changed', eventId: 41 },
  });
  receiver().reply(unlisten.id, true, 'null');
  await unsubscribing;
  receiver().callback(listen.args.handler, {});
  assert.equal(events.length, 1);
});

test('a refused subscription rejects and leaves no handler behind', async () => {
  let called = false;
  const subscribing = onEvent('archive-changed', () => (called = true));
  const listen = lastPost();
  receiver().reply(listen.id, false, 'refused');
  await assert.rejects(subscribing, (error) => error === 'refused');
  receiver().callback(listen.args.handler, {});
  assert.equal(called, false);
});

test('appVersion and openDialog use the host commands', async () => {
  const version = appVersion();
  assert.deepEqual({ cmd: lastPost().cmd, args: lastPost().args }, { cmd: HOST_COMMANDS.appVersion, args: {} });
  receiver().reply(lastPost().id, true, '"0.1.2"');
  assert.equal(await version, '0.1.2');

  const options = { multiple: true, filters: [{ name: 'pdf', extensions: ['pdf'] }] };
  const chosen = openDialog(options);
  assert.equal(lastPost().cmd, HOST_COMMANDS.openDialog);
  assert.equal(lastPost().args.options, options);
  assert.ok(Object.isFrozen(options));
  receiver().reply(lastPost().id, true, 'null');
  assert.equal(await chosen, null);

  const none = openDialog();
  assert.deepEqual(lastPost().args, { options: {} });
  receiver().reply(lastPost().id, true, '"/tmp/a.zarvelon"');
  assert.equal(await none, '/tmp/a.zarvelon');
});

test('settled calls are forgotten: many of them leave the heap as it was', async () => {
  const CALLS = 100_000;
  // Measured in a plain process: inside the test runner the runner's own growth would be counted too.
  const script = fileURLToPath(new URL('./support/bridgeHeap.mjs', import.meta.url));
  const env = { ...process.env };
  delete env.NODE_TEST_CONTEXT;
  delete env.NODE_OPTIONS;
  const { stdout } = await run(process.execPath, ['--expose-gc', script, String(CALLS)], { env });
  const grown = Number(stdout.trim());
  assert.ok(Number.isFinite(grown), `no figure: ${stdout}`);
  // A call kept after it settled costs well over 100 bytes.
  assert.ok(grown < CALLS * 20, `the heap grew by ${grown} bytes`);
});
