// The shipped sample archive: reads the article sources under sample/, checks them, and makes the signed
// pack that the program imports on its first start. Pure functions here; build_sample_pack.mjs is the command.
import { createPrivateKey, createPublicKey, sign, verify } from 'node:crypto';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';

import { normalizeHebrew } from '../ui/src/hebrewNormal.js';
import { footnoteText } from '../ui/src/snippets.js';
import { masechtaByEnglish, masechtaBySlug } from '../ui/src/talmudRefs.js';
import { TYPES } from '../ui/src/renderers.js';

export const PACK_MAGIC = 'ZRVNPK01';
export const PACK_FORMAT = 'zarvelon-pack';
export const PACK_VERSION = 2;

// ---------------------------------------------------------------------------------------------------------
// Reading

// Every sample/articles/<id>.json and sample/meta.json, parsed; a file that does not parse names itself.
export function readSources(dir) {
  const readJson = (path) => {
    try {
      return JSON.parse(readFileSync(path, 'utf8'));
    } catch (error) {
      throw new Error(`${path}: ${error.message}`);
    }
  };
  const articlesDir = join(dir, 'articles');
  const files = readdirSync(articlesDir)
    .filter((name) => name.endsWith('.json'))
    .sort();
  return {
    meta: readJson(join(dir, 'meta.json')),
    articles: files.map((file) => ({ file, article: readJson(join(articlesDir, file)) })),
  };
}

// ---------------------------------------------------------------------------------------------------------
// Checking. Every fault is collected, so one run lists all that is wrong with the sources.

const ARTICLE_KEYS = [
  'id', 'title', 'type', 'author', 'institution', 'main_source', 'main_ref', 'masechta', 'daf_sort', 'topics',
  'summary', 'version', 'responds_to', 'date_hebrew', 'published_at', 'updated_at', 'views', 'body_in_pack',
  'refs', 'body_html',
];
const STAMP = /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/;
const REFERENCE = /^(.+) (\d+)([ab]?)$/;

const isText = (value) => typeof value === 'string' && value.trim() !== '';
const isOptionalText = (value) => value === null || isText(value);
const isCount = (value) => Number.isSafeInteger(value) && value >= 0;

// A reference in the archive's form: a tractate's English name, a blank, a daf within the tractate, an
// optional amud letter. Gives {masechta, daf, amud} or null.
export function parseReference(ref) {
  const found = REFERENCE.exec(ref);
  if (!found) return null;
  const masechta = masechtaByEnglish(found[1]);
  const daf = Number(found[2]);
  if (!masechta || String(daf) !== found[2] || daf < 2 || daf > masechta.lastDaf) return null;
  return { masechta, daf, amud: found[3] || null };
}

export function dafSortOf(reference) {
  return reference.daf * 2 + (reference.amud === 'b' ? 1 : 0);
}

const VOID_ELEMENTS = new Set(['br', 'hr', 'img', 'input', 'wbr']);
const FORBIDDEN_ELEMENTS = new Set(['script', 'style', 'iframe', 'object', 'embed', 'form', 'link', 'meta']);
const TAG_TOKEN = /<(\/?)([a-zA-Z][a-zA-Z0-9]*)((?:[^>"']|"[^"]*"|'[^']*')*)>/g;
const KNOWN_ENTITY = /^&(?:quot|#39|lt|gt|amp|nbsp|#\d+|#x[0-9a-fA-F]+);/;

// The one footnote form the page reads: the checkbox, its label (the marker), the body, and the body's
// span closing right before the footnote's own.
const FOOTNOTE_START = '<span class="fn">';
const FOOTNOTE = /^<span class="fn"><input type="checkbox" id="([a-z0-9-]+)"><label for="([a-z0-9-]+)">([^<]+)<\/label><span class="fn-body">((?:(?!<\/?span\b)[\s\S])*?)<\/span><\/span>/;

// The faults of one body: unbalanced or forbidden markup, bare ampersands, footnotes off the contract.
export function bodyFaults(html) {
  const faults = [];
  const open = [];
  for (const found of html.matchAll(TAG_TOKEN)) {
    const [, closing, rawName, attributes] = found;
    const name = rawName.toLowerCase();
    if (FORBIDDEN_ELEMENTS.has(name)) faults.push(`element <${name}> is not allowed in a body`);
    if (/\son[a-z]+\s*=/i.test(attributes)) faults.push(`<${name}> carries an event handler`);
    if (VOID_ELEMENTS.has(name)) continue;
    if (!closing) {
      open.push(name);
    } else if (open.at(-1) === name) {
      open.pop();
    } else {
      faults.push(`</${name}> closes <${open.at(-1) ?? 'nothing'}>`);
      break;
    }
  }
  if (open.length > 0 && faults.length === 0) faults.push(`<${open.at(-1)}> is never closed`);
  if (html.replace(TAG_TOKEN, '').includes('<')) faults.push('a "<" that opens no tag (write &lt;)');

  for (let at = html.indexOf('&'); at >= 0; at = html.indexOf('&', at + 1)) {
    if (!KNOWN_ENTITY.test(html.slice(at))) faults.push(`a bare "&" or an unknown entity at offset ${at}`);
  }

  const ids = new Set();
  for (let at = html.indexOf(FOOTNOTE_START); at >= 0; at = html.indexOf(FOOTNOTE_START, at + 1)) {
    const found = FOOTNOTE.exec(html.slice(at));
    if (!found) {
      faults.push(`a footnote at offset ${at} is not checkbox, label, fn-body`);
      continue;
    }
    const [, id, labelFor, , body] = found;
    if (id !== labelFor) faults.push(`footnote label for "${labelFor}" does not name its checkbox "${id}"`);
    if (ids.has(id)) faults.push(`footnote id "${id}" is used twice`);
    ids.add(id);
    if (body.replace(/<[^>]+>/g, '').trim() === '') faults.push(`footnote "${id}" has an empty body`);
  }
  if ((html.match(/class="fn-body"/g) ?? []).length !== html.split(FOOTNOTE_START).length - 1) {
    faults.push('a "fn-body" span stands outside a footnote');
  }
  return faults;
}

// All faults of the sources, as lines "file: fault"; empty when they are sound.
export function checkSources({ meta, articles }) {
  const faults = [];
  const metaFault = (text) => faults.push(`meta.json: ${text}`);

  const topics = new Set();
  if (!Array.isArray(meta.topics)) metaFault('"topics" is not a list');
  for (const topic of meta.topics ?? []) {
    if (!isText(topic)) metaFault(`topic ${JSON.stringify(topic)} is not a text`);
    else if (topics.has(topic)) metaFault(`topic "${topic}" is listed twice`);
    topics.add(topic);
  }
  if (!Array.isArray(meta.abbreviations)) metaFault('"abbreviations" is not a list');
  for (const abbreviation of meta.abbreviations ?? []) {
    const { abbr, expansion, kind } = abbreviation ?? {};
    if (!isText(abbr) || !isText(expansion) || !isText(kind)) {
      metaFault(`abbreviation ${JSON.stringify(abbreviation)} needs the texts abbr, expansion and kind`);
    } else if (normalizeHebrew(abbr).trim() === '' || normalizeHebrew(expansion).trim() === '') {
      metaFault(`abbreviation "${abbr}" is only quote marks`);
    }
  }

  const byId = new Map();
  for (const { file, article } of articles) {
    if (Number.isSafeInteger(article?.id)) {
      if (byId.has(article.id)) faults.push(`${file}: id ${article.id} is also the id of ${byId.get(article.id).file}`);
      else byId.set(article.id, { file, article });
    }
  }

  for (const { file, article } of articles) {
    const fault = (text) => faults.push(`${file}: ${text}`);
    if (article === null || typeof article !== 'object' || Array.isArray(article)) {
      fault('not a JSON object');
      continue;
    }
    for (const key of ARTICLE_KEYS) if (!(key in article)) fault(`"${key}" is missing`);
    for (const key of Object.keys(article)) if (!ARTICLE_KEYS.includes(key)) fault(`unknown key "${key}"`);

    const { id } = article;
    if (!Number.isSafeInteger(id) || id <= 0) fault('"id" is not a positive integer');
    else if (file !== `${id}.json`) fault(`the file of article ${id} is named ${id}.json`);
    if (!isText(article.title)) fault('"title" is empty');
    if (!TYPES.includes(article.type)) fault(`type "${article.type}" is not one of ${TYPES.join(', ')}`);
    for (const key of ['author', 'institution', 'main_source', 'summary', 'date_hebrew']) {
      if (!isOptionalText(article[key])) fault(`"${key}" is neither a text nor null`);
    }
    if (!Number.isSafeInteger(article.version) || article.version < 1) fault('"version" is not 1 or more');
    if (!isCount(article.views)) fault('"views" is not a count');
    if (typeof article.body_in_pack !== 'boolean') fault('"body_in_pack" is not true or false');

    // Tractate, main reference and sort position must tell one story.
    const { main_ref: mainRef, masechta, daf_sort: dafSort } = article;
    if (masechta !== null && !masechtaBySlug(masechta)) fault(`masechta "${masechta}" is no tractate's slug`);
    if (mainRef !== null) {
      const reference = typeof mainRef === 'string' ? parseReference(mainRef) : null;
      if (!reference) {
        fault(`main_ref "${mainRef}" is not a tractate, a daf within it and an optional a or b`);
      } else {
        if (masechta !== reference.masechta.slug) fault(`main_ref "${mainRef}" is in ${reference.masechta.slug}, masechta says ${masechta}`);
        if (dafSort !== dafSortOf(reference)) fault(`daf_sort of "${mainRef}" is ${dafSortOf(reference)}, not ${dafSort}`);
      }
      if (article.main_source === null) fault('a main_ref without its main_source text');
    } else if (dafSort !== null) {
      fault('daf_sort without a main_ref');
    }

    if (!Array.isArray(article.topics)) {
      fault('"topics" is not a list');
    } else {
      for (const topic of article.topics) if (!topics.has(topic)) fault(`topic "${topic}" is not in meta.json`);
      if (new Set(article.topics).size !== article.topics.length) fault('a topic is listed twice');
    }

    for (const key of ['published_at', 'updated_at']) {
      if (typeof article[key] !== 'string' || !STAMP.test(article[key])) fault(`"${key}" is not YYYY-MM-DD HH:MM:SS`);
    }
    if (article.updated_at < article.published_at) fault('updated_at comes before published_at');

    if (article.responds_to !== null) {
      const parent = byId.get(article.responds_to);
      if (article.responds_to === id) fault('an article cannot respond to itself');
      else if (!parent) fault(`responds_to ${article.responds_to}: no such article`);
      else if (parent.article.published_at >= article.published_at) fault(`responds to ${article.responds_to}, published later`);
    }

    if (!Array.isArray(article.refs)) {
      fault('"refs" is not a list');
    } else {
      const mains = article.refs.filter((ref) => ref?.is_main === 1);
      if (mains.length > 1) fault('more than one main reference');
      if (mains.length === 1 && mainRef !== null && mains[0].ref !== mainRef) fault(`the main reference is not main_ref "${mainRef}"`);
      article.refs.forEach((ref, position) => {
        const where = `refs[${position}]`;
        if (ref === null || typeof ref !== 'object') return fault(`${where} is not an object`);
        const keys = Object.keys(ref).sort().join(',');
        if (keys !== 'is_main,ref,source_text') fault(`${where} has the keys ${keys}, not ref, source_text, is_main`);
        if (ref.ref !== null && (typeof ref.ref !== 'string' || !parseReference(ref.ref))) fault(`${where}: "${ref.ref}" is not a reference`);
        if (!isText(ref.source_text)) fault(`${where}: empty source_text`);
        if (ref.is_main !== 0 && ref.is_main !== 1) fault(`${where}: is_main is 0 or 1`);
      });
    }

    if (!isText(article.body_html)) fault('"body_html" is empty');
    else for (const text of bodyFaults(article.body_html)) fault(text);
  }
  return faults;
}

// ---------------------------------------------------------------------------------------------------------
// Deriving what the pack carries beside the sources

const ENTITIES = { quot: '"', '#39': "'", lt: '<', gt: '>', nbsp: '\u00A0' };
function decodeAll(text) {
  return text
    .replace(/&(quot|#39|lt|gt|nbsp);/g, (_, name) => ENTITIES[name])
    .replace(/&#(\d+);/g, (_, code) => String.fromCodePoint(Number(code)))
    .replace(/&#x([0-9a-fA-F]+);/g, (_, code) => String.fromCodePoint(parseInt(code, 16)))
    .replaceAll('&amp;', '&');
}

const FOOTNOTES = /<span class="fn">[\s\S]*?<\/span><\/span>/g;
const BLOCK_END = /<\/(?:p|h[1-6]|li|blockquote|div|tr)>|<br\s*\/?>/gi;

// The body as plain text: one line per block, footnotes left out (the search excerpt adds them itself).
export function bodyText(html) {
  return decodeAll(html.replace(FOOTNOTES, '').replace(BLOCK_END, '\n').replace(/<[^>]+>/g, ''))
    .split('\n')
    .map((line) => line.replace(/\s+/g, ' ').trim())
    .filter((line) => line !== '')
    .join('\n');
}

// The searchable text of a body: its text and its footnotes, in the index's normal form.
export function indexBody(html) {
  return normalizeHebrew([bodyText(html), footnoteText(html)].filter((part) => part !== '').join('\n'));
}

// The catalog half of the search row: the title, and the title with author, institution, source and summary.
export function indexRow(article) {
  const parts = [article.title, article.author, article.institution, article.main_source, article.summary];
  return {
    title: normalizeHebrew(article.title),
    body: normalizeHebrew(parts.filter((part) => typeof part === 'string' && part !== '').join('\n')),
  };
}

export function catalogRow(article) {
  return {
    id: article.id,
    title: article.title,
    type: article.type,
    author: article.author,
    institution: article.institution,
    main_source: article.main_source,
    main_ref: article.main_ref,
    masechta: article.masechta,
    daf_sort: article.daf_sort,
    topics: article.topics,
    summary: article.summary,
    version: article.version,
    responds_to: article.responds_to,
    date_hebrew: article.date_hebrew,
    published_at: article.published_at,
    updated_at: article.updated_at,
    views: article.views,
    size: Buffer.byteLength(article.body_html, 'utf8'),
    index: indexRow(article),
  };
}

export function bodyRow(article) {
  return {
    id: article.id,
    updated_at: article.updated_at,
    body_html: article.body_html,
    body_text: bodyText(article.body_html),
    refs: article.refs.map(({ ref, source_text: sourceText, is_main: isMain }) => ({ ref, source_text: sourceText, is_main: isMain })),
    index_body: indexBody(article.body_html),
  };
}

// The pack of checked sources. Its stamps come from the sources, so the same sources make the same bytes.
export function packJson({ meta, articles }) {
  const sorted = articles.map(({ article }) => article).sort((a, b) => a.id - b.id);
  const latest = sorted.reduce((max, article) => (article.updated_at > max ? article.updated_at : max), '');
  return {
    format: PACK_FORMAT,
    version: PACK_VERSION,
    created: `${latest.replace(' ', 'T')}Z`,
    cursor: latest,
    ids: sorted.map((article) => article.id),
    catalog: sorted.map(catalogRow),
    bodies: sorted.filter((article) => article.body_in_pack).map(bodyRow),
    meta: { topics: meta.topics, abbreviations: meta.abbreviations.map(({ abbr, expansion, kind }) => ({ abbr, expansion, kind })) },
  };
}

// ---------------------------------------------------------------------------------------------------------
// Signing

// An Ed25519 seed as PKCS#8: this fixed prefix, then the 32 bytes.
const PKCS8_ED25519_PREFIX = Buffer.from('302e020100300506032b657004220420', 'hex');

// The key file holds either a PEM private key or the 32-byte seed in standard base64 on one line.
export function readSigningKey(path) {
  const text = readFileSync(path, 'utf8');
  if (text.includes('-----BEGIN')) return createPrivateKey(text);
  const seed = Buffer.from(text.trim(), 'base64');
  if (seed.length !== 32 || seed.toString('base64') !== text.trim()) {
    throw new Error(`${path}: neither a PEM private key nor a 32-byte seed in base64`);
  }
  return createPrivateKey({ key: Buffer.concat([PKCS8_ED25519_PREFIX, seed]), format: 'der', type: 'pkcs8' });
}

export function publicKeyBase64(privateKey) {
  const der = createPublicKey(privateKey).export({ format: 'der', type: 'spki' });
  return der.subarray(der.length - 32).toString('base64');
}

// The file: magic, the signature over the compressed payload, the payload.
export function packFile(json, privateKey) {
  const payload = gzipSync(Buffer.from(JSON.stringify(json), 'utf8'), { level: 9 });
  const signature = sign(null, payload, privateKey);
  return Buffer.concat([Buffer.from(PACK_MAGIC, 'ascii'), signature, payload]);
}

// An Ed25519 public key given as its 32 bytes in standard base64, as the program holds it.
const SPKI_ED25519_PREFIX = Buffer.from('302a300506032b6570032100', 'hex');
function publicKeyFromBase64(base64) {
  const raw = Buffer.from(base64, 'base64');
  if (raw.length !== 32) throw new Error(`the public key ${base64} is not 32 bytes in base64`);
  return createPublicKey({ key: Buffer.concat([SPKI_ED25519_PREFIX, raw]), format: 'der', type: 'spki' });
}

// Whether a pack file made elsewhere (the maker's) would pass the program's first checks: the magic
// and the signature under the program's key.
export function packFileVerifies(file, publicKeyBase64Text) {
  if (file.length < 72 || file.subarray(0, 8).toString('latin1') !== PACK_MAGIC) return false;
  const key = publicKeyFromBase64(publicKeyBase64Text);
  try {
    return verify(null, file.subarray(72), key, file.subarray(8, 72));
  } catch {
    return false; // a signature that is not even well formed
  }
}
