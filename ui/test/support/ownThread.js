// Runs a pure function of a page module on a thread of its own. A scan that holds the main thread would
// also hold the test runner's timer, so its timeout could not end the test; from here it can, and the thread
// left running does not keep the process alive.
import { Worker } from 'node:worker_threads';

export function callOnOwnThread(moduleUrl, name, ...args) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(
      `const { parentPort, workerData } = require('node:worker_threads');
       import(workerData.url).then((module) => parentPort.postMessage(module[workerData.name](...workerData.args)));`,
      { eval: true, workerData: { url: String(moduleUrl), name, args } },
    );
    worker.unref();
    worker.once('message', (value) => {
      resolve(value);
      worker.terminate();
    });
    worker.once('error', reject);
  });
}
