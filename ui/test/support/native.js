// A stand-in for the native side: answers `query` from tables of rows picked by the SQL text, and any other
// command from a handler the test gives. Every command is recorded.
import { setInvoke } from '../../src/bridge.js';

export function fakeNative() {
  const calls = [];
  const queries = [];
  const commands = new Map();
  const restore = setInvoke(async (cmd, args) => {
    calls.push({ cmd, args });
    if (cmd === 'query') {
      const entry = queries.find(({ match }) => (typeof match === 'string' ? args.sql === match : match.test(args.sql)));
      if (!entry) throw `no such table: the fake has no answer for ${args.sql}`;
      const answer = typeof entry.answer === 'function' ? await entry.answer(args.params, args.sql) : entry.answer;
      if (answer instanceof Error) throw answer.message;
      return structuredClone(answer);
    }
    const handler = commands.get(cmd);
    if (!handler) throw `unknown command ${cmd}`;
    const reply = await handler(args);
    if (reply instanceof Error) throw reply.message;
    return reply;
  });
  return {
    calls,
    // An exact SQL text or a pattern; the latest registered match answers, so a test can override a default.
    query(match, answer) {
      queries.unshift({ match, answer });
      return this;
    },
    on(cmd, handler) {
      commands.set(cmd, handler);
      return this;
    },
    sent: (cmd) => calls.filter((call) => call.cmd === cmd),
    sqls: () => calls.filter((call) => call.cmd === 'query').map((call) => call.args.sql),
    restore: () => setInvoke(restore),
  };
}

// An article row of the base article statement, with defaults a test overrides.
export function articleRow(fields = {}) {
  return {
    id: 1,
    title: 'כותרת',
    type: 'zarvela',
    author_name: 'ראובן',
    anonymous: 0,
    institution: null,
    main_source: null,
    main_ref: null,
    masechta: null,
    daf_sort: null,
    topics: null,
    summary: null,
    version: 1,
    responds_to: null,
    date_hebrew: null,
    published_at: '2024-01-01',
    updated_at: '2024-01-01',
    views: 0,
    size: 1000,
    downloaded: 1,
    ...fields,
  };
}
