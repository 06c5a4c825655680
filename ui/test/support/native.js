// A stand-in for the native side: answers `query` from an empty archive made by the program's own schema,
// which each test seeds with rows, and any other command from a handler the test gives. Every command is recorded.
import { setInvoke } from '../../src/bridge.js';
import { emptyArchive } from './archive.js';

// A statement is picked by its exact text, a pattern, or a test of the text.
function matches(match, sql) {
  if (typeof match === 'string') return sql === match;
  return match instanceof RegExp ? match.test(sql) : match(sql);
}

export function fakeNative() {
  const archive = emptyArchive();
  const calls = [];
  const failures = [];
  const watchers = [];
  const commands = new Map();
  const restore = setInvoke(async (cmd, args) => {
    calls.push({ cmd, args });
    if (cmd === 'query') {
      for (const watch of watchers) await watch(args.sql, args.params);
      const failure = failures.find(({ match }) => matches(match, args.sql));
      if (failure) throw failure.text;
      return archive.query(args.sql, args.params);
    }
    const handler = commands.get(cmd);
    if (!handler) throw `unknown command ${cmd}`;
    const reply = await handler(args);
    if (reply instanceof Error) throw reply.message;
    return reply;
  });
  return {
    archive,
    calls,
    // A statement that fails with `text`, as a locked or broken archive would.
    fail(match, text) {
      failures.unshift({ match, text });
      return this;
    },
    // Runs before every `query` is answered, with its SQL and parameters; may wait.
    watch(fn) {
      watchers.push(fn);
      return this;
    },
    on(cmd, handler) {
      commands.set(cmd, handler);
      return this;
    },
    sent: (cmd) => calls.filter((call) => call.cmd === cmd),
    sqls: () => calls.filter((call) => call.cmd === 'query').map((call) => call.args.sql),
    paramsOf: (sql) => calls.filter((call) => call.cmd === 'query' && matches(sql, call.args.sql)).map((call) => call.args.params),
    restore: () => setInvoke(restore),
  };
}
