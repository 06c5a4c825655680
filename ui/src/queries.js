// The page's read access to the archive: every read is one `query` command.
import { invoke } from './bridge.js';

export * from './renderers.js';

export const ARTICLE = 'SELECT a.id, a.title, a.type, a.author_name, a.anonymous, i.name AS institution, a.main_source, a.main_ref, a.masechta, a.daf_sort, a.topics, a.summary, a.version, a.responds_to, a.date_hebrew, a.published_at, a.updated_at, a.views, a.size, a.body_html IS NOT NULL AS downloaded FROM articles a LEFT JOIN institutions i ON i.id = a.institution_id';

export const DOWNLOAD_MODE_SQL = 'SELECT value AS v FROM kv WHERE key = \'download\'';
export const WANTED_SQL = 'SELECT 1 AS x FROM wanted WHERE kind = ? AND value = ?';
export const READ_ONLY_MESSAGE = 'the archive is read-only here';

export async function all(sql, ...params) {
  return invoke('query', { sql, params });
}

export async function first(sql, ...params) {
  const rows = await all(sql, ...params);
  return rows.length > 0 ? rows[0] : null;
}

// The read connection's data version: it changes whenever another connection has committed since it was
// last asked, and the page's own connection cannot write.
export const DATA_VERSION_SQL = 'PRAGMA data_version';

// Answers of reads that take no parameters, kept with the data version they were read under. Counts over
// every article scan the whole table, and the status line asks after every view: while nothing has been
// written, one small read answers instead. The version is asked before the rows are read, so a commit in
// between leaves the kept answer under a version that no longer holds, and it is read again next time.
const keptAnswers = new Map();

// Reads started together (a view's reads go out at once) share one question for the version: it is asked
// after all of them began, so it holds for each.
let versionAsked = null;

function dataVersion() {
  if (versionAsked === null) {
    versionAsked = first(DATA_VERSION_SQL).then((row) => row?.data_version);
    queueMicrotask(() => {
      versionAsked = null;
    });
  }
  return versionAsked;
}

export async function allUnlessChanged(sql) {
  const version = await dataVersion();
  const kept = keptAnswers.get(sql);
  if (kept !== undefined && version !== undefined && kept.version === version) return kept.rows;
  // Every caller shares the kept rows: frozen, so that none can change what the next one reads.
  const rows = Object.freeze((await all(sql)).map((row) => Object.freeze(row)));
  if (version !== undefined) keptAnswers.set(sql, { version, rows });
  return rows;
}

export async function firstUnlessChanged(sql) {
  const rows = await allUnlessChanged(sql);
  return rows.length > 0 ? rows[0] : null;
}

class Statement {
  #sql;
  #params;

  constructor(sql, params) {
    this.#sql = sql;
    this.#params = params;
  }

  bind(...params) {
    return new Statement(this.#sql, params);
  }

  async all() {
    return { results: await all(this.#sql, ...this.#params) };
  }

  first() {
    return first(this.#sql, ...this.#params);
  }

  async run() {
    throw new Error(READ_ONLY_MESSAGE);
  }
}

// Prepared-statement adapter for the search code, which reads the archive without knowing about commands.
export const archiveDb = Object.freeze({
  prepare: (sql) => new Statement(sql, []),
});

export async function downloadMode() {
  const row = await first(DOWNLOAD_MODE_SQL);
  return row !== null && row.v === 'chosen' ? 'chosen' : 'all';
}

export async function isWanted(kind, value) {
  return (await first(WANTED_SQL, kind, value)) !== null;
}
