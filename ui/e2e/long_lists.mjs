// An archive with long tractates for the end-to-end tests: synthetic catalog rows without bodies, made
// into a pack signed with the development key and imported by the program's own --import.
import { execFileSync } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';

import { packFile, packJson, readSigningKey } from '../../tools/sample_pack.mjs';
import { MASECHTOT } from '../src/talmudRefs.js';
import { BINARY, ROOT } from './webdriver.mjs';

// One synthetic article of `masechta` (a row of the tractate table) on `daf`, without a body.
export function syntheticArticle(id, masechta, daf) {
  const stamp = `2025-${String(1 + (id % 12)).padStart(2, '0')}-${String(1 + (id % 28)).padStart(2, '0')} 10:00:00`;
  return {
    id,
    title: `זרוולה ${id} על ${masechta.he} ${daf}`,
    type: 'zarvela',
    author: `הרב כותב ${id % 300}`,
    institution: null,
    main_source: `${masechta.he} ${daf}`,
    main_ref: `${masechta.en} ${daf}a`,
    masechta: masechta.slug,
    daf_sort: daf * 2,
    topics: [`נושא ${id % 40}`],
    summary: `סיכום של זרוולה ${id}`,
    version: 1,
    responds_to: null,
    date_hebrew: 'א׳ בניסן תשפ״ה',
    published_at: stamp,
    updated_at: stamp,
    views: id % 1000,
    body_in_pack: false,
    refs: [],
    body_html: '',
  };
}

// A data folder (for XDG_DATA_HOME) whose archive holds `counts[slug]` articles in each named tractate;
// `remove` () deletes it.
export async function longListArchive(counts) {
  const home = await mkdtemp(path.join(os.tmpdir(), 'zarvelon-long-'));
  const articles = [];
  for (const [slug, count] of Object.entries(counts)) {
    const masechta = MASECHTOT.find((row) => row.slug === slug);
    for (let index = 0; index < count; index++) {
      const id = articles.length + 1;
      const daf = 2 + (index % Math.min(60, masechta.lastDaf - 1));
      articles.push({ file: `${id}.json`, article: syntheticArticle(id, masechta, daf) });
    }
  }
  const topics = [...new Set(articles.map(({ article: one }) => one.topics[0]))];
  const pack = packJson({ meta: { topics, abbreviations: [] }, articles });
  const file = path.join(home, 'long.zarvelon');
  await writeFile(file, packFile(pack, readSigningKey(path.join(ROOT, 'tests', 'fixtures', 'dev-pack-key'))));
  execFileSync(BINARY, ['--import', file, path.join(home, 'com.quendral.zarvelon')], { stdio: 'ignore' });
  await rm(file);
  return { home, remove: () => rm(home, { recursive: true, force: true }) };
}
