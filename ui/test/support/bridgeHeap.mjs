// Settles many bridge calls in a process of its own and prints how much the heap grew, in bytes. Run
// apart from the test runner, whose own bookkeeping of a long test grows the heap by megabytes on some
// Node.js versions: the figure is the bridge's alone.
//   node --expose-gc test/support/bridgeHeap.mjs <calls>
import v8 from 'node:v8';

const calls = Number(process.argv[2] ?? 100_000);
let lastId = 0;
const ipc = { postMessage: ({ id }) => (lastId = id) };
globalThis.window = { webkit: { messageHandlers: { ipc } } };
const { invoke } = await import('../../src/bridge.js');
const receiver = () => globalThis.window.__zarvelonIpc;

// The ways a call settles: a result, an error text, a result that is not JSON, a host that cannot take it.
async function settleOne(way) {
  const post = ipc.postMessage;
  if (way === 3) {
    ipc.postMessage = () => {
      throw new Error('channel closed');
    };
  }
  const call = invoke('query');
  if (way === 0) receiver().reply(lastId, true, '[]');
  if (way === 1) receiver().reply(lastId, false, 'refused');
  if (way === 2) receiver().reply(lastId, true, 'not JSON');
  await call.catch(() => {});
  ipc.postMessage = post;
}

// The bytes in use on the heap once everything unreachable has been collected.
async function heapInUse() {
  await new Promise((resolve) => setImmediate(resolve));
  globalThis.gc();
  return v8.getHeapStatistics().used_heap_size;
}

for (let i = 0; i < 1000; i++) await settleOne(i % 4);
const before = await heapInUse();
for (let i = 0; i < calls; i++) await settleOne(i % 4);
process.stdout.write(`${(await heapInUse()) - before}\n`);
