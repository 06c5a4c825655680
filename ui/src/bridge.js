// The page's only way to the native side.
//
// Wire protocol with the window host:
// - the page posts {cmd, id, args} through window.webkit.messageHandlers.ipc;
// - the host answers a command by evaluating window.__zarvelonIpc.reply(id, ok, text), where text is the
//   command's result as JSON text when ok is true and its error text when ok is false;
// - the host runs a registered callback by evaluating window.__zarvelonIpc.callback(callbackId, payload).
// The host's own commands are HOST_COMMANDS below; every other name is one of the program's commands.
//
// Nothing here touches `window` until the first command, so node imports the module without a host.

export const HOST_COMMANDS = Object.freeze({
  appVersion: 'host:app_version',
  listen: 'host:listen',
  unlisten: 'host:unlisten',
  openDialog: 'host:open_dialog',
});

const RECEIVER = '__zarvelonIpc';
const NO_HOST = 'the window host is not available';
export const NOT_JSON = "the command's result is not JSON";

const pending = new Map();
const callbacks = new Map();
let nextId = 1;

function takeReply(id, ok, text) {
  const waiter = pending.get(id);
  if (!waiter) return;
  pending.delete(id);
  if (!ok) {
    waiter.reject(typeof text === 'string' ? text : String(text));
    return;
  }
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    waiter.reject(NOT_JSON);
    return;
  }
  waiter.resolve(value);
}

function runCallback(id, payload) {
  const entry = callbacks.get(id);
  if (!entry) return;
  if (entry.once) callbacks.delete(id);
  entry.fn(payload);
}

function hostChannel() {
  const win = globalThis.window;
  const channel = win?.webkit?.messageHandlers?.ipc;
  if (!channel) return null;
  if (!win[RECEIVER]) {
    Object.defineProperty(win, RECEIVER, { value: Object.freeze({ reply: takeReply, callback: runCallback }) });
  }
  return channel;
}

function postToHost(cmd, args) {
  const channel = hostChannel();
  if (!channel) return Promise.reject(NO_HOST);
  return new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    try {
      channel.postMessage({ cmd, id, args });
    } catch (error) {
      pending.delete(id);
      reject(String(error?.message ?? error));
    }
  });
}

let transport = postToHost;

// Replaces how commands reach the native side (tests answer them in-process); returns the one it replaced.
export function setInvoke(implementation) {
  const previous = transport;
  transport = implementation ?? postToHost;
  return previous;
}

// Resolves with the command's JSON result; rejects with its error text.
export async function invoke(cmd, args = {}) {
  return transport(cmd, args);
}

export function registerCallback(fn, once = false) {
  const id = nextId++;
  callbacks.set(id, { fn, once });
  return id;
}

export async function onEvent(event, handler) {
  const handlerId = registerCallback(handler);
  let listenerId;
  try {
    listenerId = await invoke(HOST_COMMANDS.listen, { event, target: { kind: 'Any' }, handler: handlerId });
  } catch (error) {
    callbacks.delete(handlerId);
    throw error;
  }
  return async () => {
    callbacks.delete(handlerId);
    await invoke(HOST_COMMANDS.unlisten, { event, eventId: listenerId });
  };
}

export function appVersion() {
  return invoke(HOST_COMMANDS.appVersion);
}

// Resolves with null when the user cancels, else one path or a list of paths (`multiple`).
export function openDialog(options = {}) {
  return invoke(HOST_COMMANDS.openDialog, { options: Object.freeze(options) });
}
