// The sample pack maker: the faults it refuses in the sources, the texts it derives, and a file the
// program can verify.
import assert from 'node:assert/strict';
import { createPublicKey, verify } from 'node:crypto';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { gunzipSync } from 'node:zlib';

import {
  bodyFaults, bodyRow, bodyText, catalogRow, checkSources, indexBody, packFile, packFileVerifies, packJson,
  publicKeyBase64, readSigningKey, readSources,
} from './sample_pack.mjs';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..');
const DEV_KEY = join(ROOT, 'tests/fixtures/dev-pack-key');
const DEV_PUBLIC_KEY = 'lepnFQUHb7xWpBXj1WysFy9PLpEc0z4ZVIC0CWGL+LU=';

const footnote = (id, body, label = '1', labelFor = id) =>
  `<span class="fn"><input type="checkbox" id="${id}"><label for="${labelFor}">${label}</label><span class="fn-body">${body}</span></span>`;

function article(changes = {}) {
  return {
    id: 1, title: 'כותרת', type: 'zarvela', author: 'כותב', institution: null,
    main_source: 'כתובות יג ע״א', main_ref: 'Ketubot 13a', masechta: 'ketubot', daf_sort: 26,
    topics: ['חזקה'], summary: 'תקציר', version: 1, responds_to: null, date_hebrew: 'א׳ בניסן תשפ״ו',
    published_at: '2026-03-19 10:00:00', updated_at: '2026-03-19 10:00:00', views: 3, body_in_pack: true,
    refs: [{ ref: 'Ketubot 13a', source_text: 'כתובות יג ע״א', is_main: 1 }, { ref: null, source_text: 'שו״ע', is_main: 0 }],
    body_html: `<h2>פתיחה</h2><p>טקסט${footnote('fn-1', 'הערה')}</p>`,
    ...changes,
  };
}

const sourcesOf = (...articles) => ({
  meta: { topics: ['חזקה'], abbreviations: [{ abbr: 'ב״מ', expansion: 'בבא מציעא', kind: 'abbr' }] },
  articles: articles.map((a) => ({ file: `${a.id}.json`, article: a })),
});

test('sound sources have no faults', () => {
  assert.deepEqual(checkSources(sourcesOf(article(), article({ id: 2, responds_to: 1, published_at: '2026-03-20 10:00:00', updated_at: '2026-03-20 10:00:00' }))), []);
});

test('the shipped sources are sound', () => {
  assert.deepEqual(checkSources(readSources(join(ROOT, 'sample'))), []);
});

test('faults in the catalog fields are named', () => {
  const cases = [
    [{ id: 1 }, 'is also the id of', article()],
    [{ masechta: 'ketubos' }, 'is in ketubot, masechta says ketubos'],
    [{ daf_sort: 27 }, 'daf_sort of "Ketubot 13a" is 26, not 27'],
    [{ main_ref: 'Ketubot 13', daf_sort: 26 }, 'the main reference is not main_ref'],
    [{ main_ref: 'Ketubot 113', daf_sort: 226 }, 'is not a tractate, a daf within it'],
    [{ main_ref: 'Ketuboth 13a' }, 'is not a tractate, a daf within it'],
    [{ main_ref: null, masechta: null }, 'daf_sort without a main_ref'],
    [{ responds_to: 7 }, 'responds_to 7: no such article'],
    [{ responds_to: 1 }, 'cannot respond to itself'],
    [{ topics: ['נושא אחר'] }, 'topic "נושא אחר" is not in meta.json'],
    [{ type: 'post' }, 'type "post" is not one of'],
    [{ version: 0 }, '"version" is not 1 or more'],
    [{ updated_at: '2026-03-18 10:00:00' }, 'updated_at comes before published_at'],
    [{ published_at: '2026-03-19T10:00:00Z' }, 'is not YYYY-MM-DD HH:MM:SS'],
    [{ refs: [{ ref: 'Ketubot 13a', source_text: 'x', is_main: true }] }, 'is_main is 0 or 1'],
    [{ refs: [{ ref: 'Ketubot 200a', source_text: 'x', is_main: 0 }] }, 'is not a reference'],
    [{ extra: 1 }, 'unknown key "extra"'],
  ];
  for (const [changes, fault, other] of cases) {
    const articles = other ? [article(), other] : [article(changes)];
    const faults = checkSources(sourcesOf(...articles));
    assert.ok(faults.some((text) => text.includes(fault)), `${JSON.stringify(changes)}: ${faults.join(' | ')}`);
  }
});

test('faults in a body are named', () => {
  const cases = [
    ['<p>open', 'is never closed'],
    ['<p><h2>x</p></h2>', 'closes <h2>'],
    ['<p>a & b</p>', 'a bare "&"'],
    ['<p>a &nbsp b</p>', 'a bare "&"'],
    ['<p>a < b</p>', 'opens no tag'],
    ['<p onclick="x()">a</p>', 'event handler'],
    ['<script>x</script>', 'not allowed'],
    [`<p>${footnote('fn-1', 'a', '1', 'fn-2')}</p>`, 'does not name its checkbox'],
    [`<p>${footnote('fn-1', 'a')}${footnote('fn-1', 'b')}</p>`, 'is used twice'],
    [`<p>${footnote('fn-1', ' ')}</p>`, 'empty body'],
    ['<p><span class="fn"><label>1</label><span class="fn-body">a</span></span></p>', 'is not checkbox, label, fn-body'],
    [`<p>${footnote('fn-1', 'a <span>b</span> c')}</p>`, 'is not checkbox, label, fn-body'],
    ['<p><span class="fn-body">a</span></p>', 'outside a footnote'],
  ];
  for (const [html, fault] of cases) {
    const faults = bodyFaults(html);
    assert.ok(faults.some((text) => text.includes(fault)), `${html}: ${faults.join(' | ')}`);
  }
  assert.deepEqual(bodyFaults(`<h2>של ר&#39; יוחנן</h2><p>a &amp; &lt;b&gt; <strong>c</strong><br>${footnote('fn-1', '<em>d</em>')}</p>`), []);
});

test('body text is the blocks without footnotes; the index adds the footnotes, in normal form', () => {
  const html = `<h2>דברי ר&#39; יוחנן</h2><p>שְׁנַיִם   אוחזין${footnote('fn-1', 'ב״מ &amp; עוד')}</p><p>a &lt; b<br>סוף</p>`;
  assert.equal(bodyText(html), "דברי ר' יוחנן\nשְׁנַיִם אוחזין\na < b\nסוף");
  assert.equal(indexBody(html), 'דברי ר יוחננ\nשנימ אוחזינ\na < b\nסופ\nבמ & עוד');
});

test('catalog and body rows carry the derived fields', () => {
  const row = catalogRow(article({ author: 'הרב כהן', summary: 'על חזקה' }));
  assert.equal(row.size, Buffer.byteLength(article().body_html));
  assert.deepEqual(row.index, { title: 'כותרת', body: 'כותרת\nהרב כהנ\nכתובות יג עא\nעל חזקה' });
  assert.deepEqual(Object.keys(row), ['id', 'title', 'type', 'author', 'institution', 'main_source', 'main_ref', 'masechta',
    'daf_sort', 'topics', 'summary', 'version', 'responds_to', 'date_hebrew', 'published_at', 'updated_at', 'views', 'size', 'index']);
  const body = bodyRow(article());
  assert.deepEqual(Object.keys(body), ['id', 'updated_at', 'body_html', 'body_text', 'refs', 'index_body']);
  assert.equal(body.body_text, 'פתיחה\nטקסט');
  assert.equal(body.index_body, 'פתיחה\nטקסט\nהערה');
});

test('the pack lists every article and carries only the bodies meant for it', () => {
  const pack = packJson(sourcesOf(
    article({ id: 2, updated_at: '2026-03-21 08:00:00' }),
    article({ id: 1, body_in_pack: false }),
  ));
  assert.equal(pack.format, 'zarvelon-pack');
  assert.equal(pack.version, 2);
  assert.equal(pack.created, '2026-03-21T08:00:00Z');
  assert.equal(pack.cursor, '2026-03-21 08:00:00');
  assert.deepEqual(pack.ids, [1, 2]);
  assert.deepEqual(pack.catalog.map((row) => row.id), [1, 2]);
  assert.deepEqual(pack.bodies.map((row) => row.id), [2]);
  assert.deepEqual(Object.keys(pack), ['format', 'version', 'created', 'cursor', 'ids', 'catalog', 'bodies', 'meta']);
});

test('the file is magic, a signature the program key verifies, and the gzip of the JSON', () => {
  const key = readSigningKey(DEV_KEY);
  assert.equal(publicKeyBase64(key), DEV_PUBLIC_KEY);
  const json = packJson(sourcesOf(article()));
  const file = packFile(json, key);
  assert.equal(file.subarray(0, 8).toString('ascii'), 'ZRVNPK01');
  const payload = file.subarray(72);
  assert.ok(verify(null, payload, createPublicKey(key), file.subarray(8, 72)));
  assert.deepEqual(JSON.parse(gunzipSync(payload).toString('utf8')), json);
  // The same sources make the same bytes.
  assert.deepEqual(packFile(json, key), file);
});

test('a pack made elsewhere ships only when the program key verifies it', () => {
  const file = packFile(packJson(sourcesOf(article())), readSigningKey(DEV_KEY));
  assert.ok(packFileVerifies(file, DEV_PUBLIC_KEY));
  const changed = Buffer.from(file);
  changed[100] ^= 0xff;
  assert.ok(!packFileVerifies(changed, DEV_PUBLIC_KEY));
  const foreignMagic = Buffer.concat([Buffer.from('zrvnpk01'), file.subarray(8)]);
  assert.ok(!packFileVerifies(foreignMagic, DEV_PUBLIC_KEY));
  assert.ok(!packFileVerifies(file.subarray(0, 71), DEV_PUBLIC_KEY));
  const otherKey = publicKeyBase64(readSigningKey(DEV_KEY)).replace(/^./, (c) => (c === 'A' ? 'B' : 'A'));
  assert.ok(!packFileVerifies(file, otherKey));
});
