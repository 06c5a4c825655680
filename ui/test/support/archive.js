// The archive behind the stand-in native side: a SQLite database made by the program's own schema
// batch, read back from the native headers, and the read path of the `query` command over it (JSON values
// bound as the native side binds them, one statement only, the parameter count checked, rows as objects with
// their members in name order, writes refused). A statement SQLite cannot prepare rejects with SQLite's
// message alone: this build does not tell where in the statement the fault lies, which the native side adds.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import sqlite from 'node-sqlite3-wasm';

const { Database } = sqlite;

const NATIVE_DB = new URL('../../../src/db/', import.meta.url);
const header = (name) => readFileSync(new URL(name, NATIVE_DB), 'utf8');

// The text of a raw string literal `name = R"sql(...)sql"`.
function rawString(text, name) {
  const found = new RegExp(`\\b${name} = R"sql\\(([\\s\\S]*?)\\)sql"`).exec(text);
  if (!found) throw new Error(`no raw string ${name} in the native headers`);
  return found[1];
}

// The joined pieces of a literal `name = "..." "...";` (no escapes in the SQL it holds).
function joinedString(text, name) {
  const found = new RegExp(`\\b${name} =((?:\\s*"[^"\\\\]*")+);`).exec(text);
  if (!found) throw new Error(`no string ${name} in the native headers`);
  return [...found[1].matchAll(/"([^"]*)"/g)].map((piece) => piece[1]).join('');
}

export const CREATE_BATCH = rawString(header('schema.hpp'), 'create_batch');
// How the native writers rebuild an article's full-text row from its index columns.
const settings = header('settings.hpp');
const DELETE_FTS_ROW = joinedString(settings, 'delete_fts_row_sql');
const INSERT_FTS_ROW = joinedString(settings, 'insert_fts_row_sql');

export const MULTIPLE_STATEMENTS = 'Multiple statements provided';
const wrongParameterCount = (given, needed) => `Wrong number of parameters passed to query. Got ${given}, needed ${needed}`;

// Where the first statement ends and how many parameters it takes, read as SQLite's tokenizer reads them:
// quoted texts, quoted names and comments hold no semicolon or parameter. A plain ? takes the next index, ?N
// takes N, and every use of one name shares one index; the count is the largest index.
const TOKENS = /'(?:[^']|'')*'|"(?:[^"]|"")*"|`(?:[^`]|``)*`|\[[^\]]*\]|--[^\n]*|\/\*[\s\S]*?(?:\*\/|$)|\?(\d*)|[:@$][\p{L}\p{N}_$]+|;/gu;

function scanStatement(sql) {
  const names = new Map();
  let count = 0;
  for (const token of sql.matchAll(TOKENS)) {
    const [text, number] = token;
    if (text === ';') return { end: token.index, count };
    if (text.startsWith('?')) count = number === '' ? count + 1 : Math.max(count, Number(number));
    else if (/^[:@$]/.test(text) && !names.has(text)) names.set(text, (count += 1));
  }
  return { end: sql.length, count };
}

const ONLY_SEPARATORS = /^(?:\s|;|--[^\n]*|\/\*[\s\S]*?(?:\*\/|$))*$/;

// A JSON parameter as the native side binds it: integers in the signed 64-bit range as INTEGER, other
// numbers as REAL, booleans as 1 and 0, arrays and objects as their compact JSON with keys in order. Bytes,
// which JSON cannot carry, come only from the test's own writes and stay a BLOB.
function bindable(value) {
  if (typeof value === 'boolean') return value ? 1 : 0;
  if (typeof value === 'number' && Number.isInteger(value) && value >= -(2 ** 63) && value < 2 ** 63) return BigInt(value);
  if (value instanceof Uint8Array) return value;
  if (value !== null && typeof value === 'object') return JSON.stringify(sortedKeys(value));
  return value;
}

function sortedKeys(value) {
  if (Array.isArray(value)) return value.map(sortedKeys);
  if (value === null || typeof value !== 'object') return value;
  return Object.fromEntries(Object.keys(value).sort(byteOrder).map((key) => [key, sortedKeys(value[key])]));
}

const byteOrder = (a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b));

// A result value as the page reads it from the command's JSON: BLOBs and infinite reals are null, and an
// integer beyond what a JS number holds exactly arrives rounded, as JSON.parse gives it.
function jsonValue(value) {
  if (typeof value === 'bigint') return Number(value);
  if (value instanceof Uint8Array) return null;
  if (typeof value === 'number' && !Number.isFinite(value)) return null;
  return value;
}

// One archive per process, emptied for each test: making the schema costs far more than emptying it.
let shared = null;

export function emptyArchive() {
  shared ??= new Archive();
  shared.empty();
  return shared;
}

class Archive {
  // A file with two connections, as the program has: the tests write through one, the page reads through the
  // other, which sees the writes as another connection's commits (its data version moves).
  #folder = mkdtempSync(path.join(os.tmpdir(), 'zarvelon-page-archive-'));
  #writer;
  #db;

  constructor() {
    const file = path.join(this.#folder, 'archive.sqlite');
    process.once('exit', () => rmSync(this.#folder, { recursive: true, force: true }));
    this.#writer = new Database(file);
    // A test's writes need not survive a crash.
    this.#writer.exec('PRAGMA journal_mode = MEMORY; PRAGMA synchronous = OFF');
    // The program's writers open with foreign keys off (this build has them on): REFERENCES only declare.
    this.#writer.exec('PRAGMA foreign_keys = OFF');
    this.#writer.exec(CREATE_BATCH);
    this.#db = new Database(file, { readOnly: true });
  }

  // Every row of every table goes; the full-text table's own storage is emptied through it.
  empty() {
    const tables = this.#writer.all(
      "SELECT name FROM pragma_table_list WHERE schema = 'main' AND type IN ('table', 'virtual') AND name NOT LIKE 'sqlite_%'",
    );
    for (const { name } of tables) this.write(`DELETE FROM ${name}`);
  }

  // The `query` command, its checks in the native side's order: the rows, or a throw of its error text.
  query(sql, params = []) {
    const sent = JSON.parse(JSON.stringify(params));
    const { end, count } = scanStatement(sql);
    let statement;
    try {
      statement = this.#db.prepare(sql.slice(0, end));
    } catch (error) {
      throw error.message;
    }
    try {
      if (!ONLY_SEPARATORS.test(sql.slice(end))) throw MULTIPLE_STATEMENTS;
      if (sent.length !== count) throw wrongParameterCount(sent.length, count);
      const rows = statement.all(sent.map(bindable));
      return rows.map((row) => Object.fromEntries(Object.keys(row).sort(byteOrder).map((name) => [name, jsonValue(row[name])])));
    } catch (error) {
      throw typeof error === 'string' ? error : error.message;
    } finally {
      try {
        statement.finalize();
      } catch {
        // Finalizing repeats the error of a failed step, which is thrown already.
      }
    }
  }

  // Writes as the program's writers make them: the test plays the sync, the import and the commands.
  write(sql, params = []) {
    return this.#writer.run(sql, params.map(bindable));
  }

  // One row; its rowid back. `verb` may replace a row with the same key.
  insert(table, row, verb = 'INSERT') {
    const names = Object.keys(row);
    const sql = `${verb} INTO ${table} (${names.join(', ')}) VALUES (${names.map(() => '?').join(', ')})`;
    return Number(this.write(sql, names.map((name) => row[name])).lastInsertRowid);
  }

  // One article with what a catalog entry and a stored body give it, replacing one with the same id;
  // `institution` names its institution. Its full-text row is rebuilt as the native writers rebuild it.
  article(fields = {}) {
    const { institution = null, ...own } = fields;
    const row = {
      title: 'כותרת',
      author_name: 'ראובן',
      published_at: '2024-01-01',
      updated_at: '2024-01-01',
      size: 1000,
      body_html: '<p>גוף</p>',
      ...own,
    };
    if (institution !== null) {
      this.write('INSERT OR IGNORE INTO institutions (name) VALUES (?)', [institution]);
      row.institution_id = this.#writer.get('SELECT id FROM institutions WHERE name = ?', [institution]).id;
    }
    const id = this.insert('articles', row, 'INSERT OR REPLACE');
    this.write(DELETE_FTS_ROW, [id]);
    this.write(INSERT_FTS_ROW, [id]);
    return id;
  }
}
