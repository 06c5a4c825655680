// A stand-in for the maker's web site on 127.0.0.1, for the end-to-end tests: it serves the sample
// archive's own articles (the bodies left out of the pack too), answers searches and source texts, and
// takes submissions and shares.
//
//   const site = await startFakeSite();
//   site.url            // for ZARVELON_SITE
//   site.offline = true // every request is cut before a status line: the program sees no site
//   site.sendDelay = ms // a submission or a share is answered that much later (once its body is in)
//   site.incremental = true // the catalog holds only the rows changed after `since` (else every row)
//   site.requests       // [{method, path, query, body}] as they came
//   site.connections    // TCP connections accepted so far
//   const release = site.hold('/api/sync/catalog') // a slow site: such requests wait for release()
//   site.waiting('/api/sync/catalog')              // how many are waiting now
//   site.trickle('/api/sync/bodies', 2000)         // a slower one still: its replies come a byte every 2 s
//   await site.close();
import http from 'node:http';
import path from 'node:path';

import { bodyRow, catalogRow, readSources } from '../../tools/sample_pack.mjs';
import { ROOT } from './webdriver.mjs';

// An article id the site has and the sample does not: the search's "more on the site" line counts it.
export const SITE_ONLY_ID = 99_001;
export const MISSING_SOURCE = 'Nowhere 2a';

export function sourceText(ref) {
  return [`מקור לדוגמה: ${ref}`, 'שורה שנייה של המקור.'];
}

function json(response, status, value, gapMs = 0) {
  const text = Buffer.from(JSON.stringify(value));
  response.writeHead(status, { 'content-type': 'application/json; charset=utf-8', 'content-length': text.length });
  if (!gapMs) return response.end(text);
  response.flushHeaders();
  let sent = 0;
  const timer = setInterval(() => {
    if (response.destroyed || sent >= text.length) {
      clearInterval(timer);
      if (!response.destroyed) response.end();
      return;
    }
    response.write(text.subarray(sent, sent + 1));
    sent += 1;
  }, gapMs);
  response.on('close', () => clearInterval(timer));
}

async function readBody(request) {
  const chunks = [];
  for await (const chunk of request) chunks.push(chunk);
  return Buffer.concat(chunks);
}

// The text parts of a multipart/form-data body by name, and the names of its files.
export function multipartFields(body, contentType) {
  const boundary = /boundary=([^;]+)/.exec(contentType ?? '')?.[1];
  const fields = {};
  const files = [];
  if (!boundary) return { fields, files };
  for (const part of body.toString('latin1').split(`--${boundary}`)) {
    const split = part.indexOf('\r\n\r\n');
    if (split < 0) continue;
    const head = part.slice(0, split);
    const name = /name="([^"]*)"/.exec(head)?.[1];
    const file = /filename="([^"]*)"/.exec(head)?.[1];
    const value = Buffer.from(part.slice(split + 4).replace(/\r\n$/, ''), 'latin1').toString('utf8');
    if (file !== undefined) files.push(Buffer.from(file, 'latin1').toString('utf8'));
    else if (name !== undefined) fields[Buffer.from(name, 'latin1').toString('utf8')] = value;
  }
  return { fields, files };
}

// `extra`: articles the site has beyond the sample's, each given as the fields that differ from the
// sample's first article (at least `id`).
export async function startFakeSite({ sources = path.join(ROOT, 'sample'), extra = [] } = {}) {
  const { meta, articles } = readSources(sources);
  const byId = new Map(articles.map(({ article }) => [article.id, article]));
  const model = articles[0].article;
  for (const fields of extra) byId.set(fields.id, { ...model, responds_to: null, refs: [], topics: [], ...fields });
  const sorted = [...byId.values()].sort((a, b) => a.id - b.id);
  const catalog = (since) => {
    const cursor = sorted.reduce((max, article) => (article.updated_at > max ? article.updated_at : max), '');
    const rows = site.incremental && since ? sorted.filter((article) => article.updated_at > since) : sorted;
    return { version: 2, cursor, rows: rows.map(catalogRow), ids: sorted.map((article) => article.id) };
  };
  const metaReply = { topics: meta.topics, abbreviations: meta.abbreviations.map(({ abbr, expansion, kind }) => ({ abbr, expansion, kind })) };

  // Path -> {released: a promise, waiting: requests held}.
  const holds = new Map();
  // Path -> ms between two bytes of its replies.
  const trickles = new Map();

  const site = {
    offline: false,
    sendDelay: 0,
    incremental: false,
    requests: [],
    connections: 0,
    url: '',
    close: null,
    // A new version of an article: the next sync updates it (and so counts a change).
    touch(id, stamp) {
      const article = byId.get(id);
      article.version += 1;
      article.updated_at = stamp;
    },
    hold(pathname) {
      let release;
      const released = new Promise((resolve) => {
        release = resolve;
      });
      holds.set(pathname, { released, waiting: 0 });
      return () => {
        holds.delete(pathname);
        release();
      };
    },
    waiting: (pathname) => holds.get(pathname)?.waiting ?? 0,
    trickle(pathname, gapMs) {
      trickles.set(pathname, gapMs);
    },
  };

  async function answer(request, response) {
    const url = new URL(request.url, 'http://127.0.0.1');
    const body = request.method === 'POST' ? await readBody(request) : Buffer.alloc(0);
    const entry = { method: request.method, path: url.pathname, query: Object.fromEntries(url.searchParams) };
    if (request.method === 'POST') Object.assign(entry, multipartFields(body, request.headers['content-type']));
    site.requests.push(entry);
    const held = holds.get(url.pathname);
    if (held) {
      held.waiting += 1;
      await held.released;
    }

    if (request.method === 'GET' && url.pathname === '/api/sync/catalog') return json(response, 200, catalog(url.searchParams.get('since')));
    if (request.method === 'GET' && url.pathname === '/api/sync/meta') return json(response, 200, metaReply);
    if (request.method === 'GET' && url.pathname === '/api/sync/bodies') {
      const ids = (url.searchParams.get('ids') ?? '').split(',').map(Number);
      const rows = ids.filter((id) => byId.has(id)).map((id) => bodyRow(byId.get(id)));
      return json(response, 200, { rows }, trickles.get(url.pathname));
    }
    if (request.method === 'GET' && url.pathname === '/api/search') {
      const q = url.searchParams.get('q') ?? '';
      const found = sorted.filter((article) => q !== '' && (article.title.includes(q) || article.body_html.includes(q)));
      const hits = [...found, { id: SITE_ONLY_ID }].map((article) => ({ article: { id: article.id } }));
      return json(response, 200, { hits });
    }
    if (request.method === 'GET' && url.pathname === '/api/source') {
      const ref = url.searchParams.get('ref') ?? '';
      if (ref === MISSING_SOURCE) return json(response, 404, { error: 'not found' });
      return json(response, 200, { ref, text: sourceText(ref) });
    }
    if (request.method === 'POST' && site.sendDelay > 0) await new Promise((resolve) => setTimeout(resolve, site.sendDelay));
    if (request.method === 'POST' && url.pathname === '/send') return json(response, 200, { ok: true, sent: 'review' });
    if (request.method === 'POST' && url.pathname.startsWith('/share/')) {
      return json(response, 200, { ok: true, message: `נשלח אל ${entry.fields?.to ?? ''}.` });
    }
    return json(response, 404, { error: 'no such endpoint' });
  }

  const server = http.createServer((request, response) => {
    if (site.offline) {
      request.socket.destroy(); // no status line: the program takes the site as unreachable
      return;
    }
    answer(request, response).catch((error) => json(response, 500, { error: String(error) }));
  });
  server.on('connection', () => {
    site.connections += 1;
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  site.url = `http://127.0.0.1:${server.address().port}`;
  site.close = () =>
    new Promise((resolve) => {
      server.closeAllConnections?.();
      server.close(() => resolve());
    });
  return site;
}
