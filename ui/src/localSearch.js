// Local search: reference hits and full-text hits from the archive, merged and paged.
// Reads only through a database object with the `prepare` interface of `archiveDb`.
import { buildMatch } from './fullTextMatch.js';
import { normalizeHebrew, tokenize } from './hebrewNormal.js';
import { footnoteText, makeSnippet } from './snippets.js';
import { firstChars } from './renderers.js';
import { parseRef } from './talmudRefs.js';

export const ABBREVIATIONS_MAX_AGE_MS = 60_000;
export const PER_PAGE = 20;
export const FTS_FAILED = 'fts query failed';

export const ABBREVIATIONS_SQL = 'SELECT abbr, expansion FROM abbreviations';
export const REF_HITS_SQL =
  "SELECT DISTINCT a.id FROM refs r JOIN articles a ON a.id = r.article_id WHERE a.status = 'published' AND r.ref IN (?, ?, ?)";
const REF_HITS_ORDER = ' ORDER BY r.is_main DESC, a.published_at DESC LIMIT 200';
// Joined on the full-text row key, which is the article id: the unindexed article_id column
// would make SQLite read each hit's whole stored text just to reach it.
export const FTS_HITS_SQL =
  "SELECT a.id FROM articles_fts JOIN articles a ON a.id = articles_fts.rowid WHERE articles_fts MATCH ? AND a.status = 'published'";
const FTS_HITS_ORDER = ' ORDER BY bm25(articles_fts, 4.0, 1.0) LIMIT 500';
// An excerpt is looked for in the first this many characters of each of a hit's texts: a body of any
// length costs the search no more than a long article does. A word only further on (or only in the site's
// index text) gives the text's start as the excerpt.
export const EXCERPT_SOURCE_CHARS = 50_000;
// Every column of an article but the three full-text columns, which are as long as the body and which the
// page never reads, and whether its body is stored. Of the body only the part an excerpt reads leaves the
// archive.
export const HIT_ROWS_SQL =
  'SELECT a.id, a.title, a.type, a.author_name, a.anonymous, a.institution_id, a.main_source, a.main_ref, a.masechta, ' +
  'a.daf_sort, a.topics, a.summary, a.version, a.responds_to, a.date_hebrew, a.published_at, a.updated_at, a.views, ' +
  `a.size, a.status, substr(a.body_html, 1, ${EXCERPT_SOURCE_CHARS}) AS body_html, ` +
  `substr(a.body_text, 1, ${EXCERPT_SOURCE_CHARS}) AS body_text, a.body_updated_at, a.body_html IS NOT NULL AS downloaded, ` +
  'i.name AS institution FROM articles a LEFT JOIN institutions i ON i.id = a.institution_id WHERE a.id IN (';

// One cache for the page's life; a sync or an import does not clear it, it simply ages out.
let abbreviationCache = null;

export function clearAbbreviationCache() {
  abbreviationCache = null;
}

export async function loadAbbreviations(db, now = Date.now()) {
  if (abbreviationCache && now - abbreviationCache.at < ABBREVIATIONS_MAX_AGE_MS) return abbreviationCache.list;
  const { results } = await db.prepare(ABBREVIATIONS_SQL).all();
  const list = results.map((row) => ({ from: normalizeHebrew(row.abbr), to: normalizeHebrew(row.expansion) }));
  abbreviationCache = { at: now, list };
  return list;
}

export function filterSql(filters = {}, alias = 'a') {
  const clauses = [];
  const binds = [];
  if (filters.masechta) {
    clauses.push(`${alias}.masechta = ?`);
    binds.push(filters.masechta);
  }
  if (filters.type) {
    clauses.push(`${alias}.type = ?`);
    binds.push(filters.type);
  }
  return { sql: clauses.length === 0 ? '' : ` AND ${clauses.join(' AND ')}`, binds };
}

export const placeholders = (count) => Array.from({ length: count }, () => '?').join(',');

async function ids(db, sql, params) {
  const { results } = await db.prepare(sql).bind(...params).all();
  return results.map((row) => row.id);
}

// A daf without an amud finds both amudim and references to the whole daf.
function refParams(ref) {
  return ref.amud ? [ref.ref, ref.ref, ref.ref] : [ref.ref, `${ref.ref}a`, `${ref.ref}b`];
}

function excerptText(row) {
  return [row.summary, row.body_text, footnoteText(row.body_html)]
    .filter((part) => typeof part === 'string' && part !== '')
    .map((part) => firstChars(part, EXCERPT_SOURCE_CHARS))
    .join('\n');
}

export async function localSearch(db, query, filters = {}, page = 1, perPage = PER_PAGE) {
  const ref = parseRef(query);
  const pairs = await loadAbbreviations(db);
  const match = buildMatch(query, pairs);
  const filter = filterSql(filters);

  // The reference hits and the text hits are asked for together.
  const refHits = ref ? ids(db, REF_HITS_SQL + filter.sql + REF_HITS_ORDER, [...refParams(ref), ...filter.binds]) : [];
  const textHits = match
    ? ids(db, FTS_HITS_SQL + filter.sql + FTS_HITS_ORDER, [match.match, ...filter.binds]).catch((error) => {
        // FTS5 refuses some expressions; the reference hits still stand.
        console.error(FTS_FAILED, match.match, error);
        return [];
      })
    : [];
  const [byRef, byText] = await Promise.all([refHits, textHits]);

  const merged = new Map();
  for (const id of byRef) if (!merged.has(id)) merged.set(id, true);
  for (const id of byText) if (!merged.has(id)) merged.set(id, false);
  const entries = [...merged].map(([id, bySource]) => ({ id, bySource }));
  const total = entries.length;

  const shown = entries.slice((page - 1) * perPage, page * perPage);
  if (shown.length === 0) return { hits: [], total, ref, page, perPage };

  const { results } = await db
    .prepare(`${HIT_ROWS_SQL}${placeholders(shown.length)})`)
    .bind(...shown.map((entry) => entry.id))
    .all();
  const rows = new Map(results.map((row) => [row.id, row]));
  const terms = match ? match.terms : tokenize(query);

  const hits = [];
  for (const entry of shown) {
    const article = rows.get(entry.id);
    if (!article) continue; // removed between the two reads; the total still counts it
    hits.push({ article, bySource: entry.bySource, snippet: makeSnippet(excerptText(article), terms) });
  }
  return { hits, total, ref, page, perPage };
}
