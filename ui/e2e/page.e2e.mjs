// The page in the real window under Xvfb, with the sample archive imported on the first start and the
// fake site on 127.0.0.1: what a person does, view by view. One program start per group.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

import { packFile, packJson, readSigningKey, readSources } from '../../tools/sample_pack.mjs';
import { MISSING_SOURCE, sourceText, startFakeSite } from './fake_site.mjs';
import {
  chooseInDialog, click, clickAndRender, clickAsPerson, go, pause, pressKeys, query, startReader, statusText, text, texts, typeInto, waitStatus,
} from './page_driver.mjs';
import { APP_URL, BINARY, ROOT } from './webdriver.mjs';

const SHIPPED_PACK = path.join(path.dirname(BINARY), 'archive.zarvelon');
const SIGNING_KEY = path.join(ROOT, 'tests', 'fixtures', 'dev-pack-key');
const skipWithoutPack = existsSync(SHIPPED_PACK) ? false : `no shipped pack at ${SHIPPED_PACK}`;
const SAMPLE = readSources(path.join(ROOT, 'sample'));
const SAMPLE_COUNT = SAMPLE.articles.length;

const bodiesOf = async (win, masechta) =>
  (await query(win, 'SELECT count(body_html) AS d, count(*) AS n FROM articles WHERE masechta = ?', [masechta]))[0];

// A new version of an article on the site, brought by one tick of the automatic sync; resolves with the
// number of views rendered before the tick, once the tick has had time to render.
async function autoSyncBringing(win, site, id, stamp) {
  const version = async () => (await query(win, 'SELECT version FROM articles WHERE id = ?', [id]))[0].version;
  const before = await version();
  site.touch(id, stamp);
  const seen = await win.exec('return window.__views.length');
  await win.exec(`window.dispatchEvent(new Event('online'))`);
  const deadline = Date.now() + 20_000;
  while ((await version()) === before) {
    assert.ok(Date.now() < deadline, 'the sync never brought the new version');
    await pause(100);
  }
  await waitStatus(win, /מחובר/);
  await pause(300);
  return seen;
}

// Whether the point at the centre of `selector`'s first element, right after a script scrolled the window to
// bring it to the middle, hits that element: a row painted blank until a later frame does not.
const hitRightAfterScroll = (win, selector) =>
  win.exec(`const element = document.querySelector(arguments[0]);
    window.scrollBy(0, element.getBoundingClientRect().top - innerHeight / 2);
    const box = element.getBoundingClientRect();
    return element.contains(document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2));`, selector);

describe('the page with the site answering', { skip: skipWithoutPack }, () => {
  let site;
  let win;
  let work;
  before(async () => {
    work = await mkdtemp(path.join(os.tmpdir(), 'zarvelon-page-'));
    site = await startFakeSite();
    win = await startReader({ env: { ZARVELON_SITE: site.url } });
    // The first sync (mode "all") brings the bodies that the pack leaves out.
    await waitStatus(win, new RegExp(`${SAMPLE_COUNT} מתוך ${SAMPLE_COUNT} זרוולות במחשב.*מחובר`), 30_000);
  });
  after(async () => {
    await win?.dispose();
    await site?.close();
    if (work) await rm(work, { recursive: true, force: true });
  });

  test('home, then a tractate, an article and the text of one of its sources', async () => {
    await go(win, '#/');
    assert.deepEqual(await texts(win, 'main .section-head h2'), ['חדש במאגר', 'הש"ס']);
    assert.equal((await texts(win, 'main ul.list > li')).length, 10);
    // The grid links to the tractates that hold articles.
    const inKetubot = SAMPLE.articles.filter(({ article }) => article.masechta === 'ketubot').length;
    assert.equal(await text(win, 'main .shas a[href="#/shas/ketubot"] .n'), String(inKetubot));

    await clickAndRender(win, 'main .shas a[href="#/shas/ketubot"]');
    assert.equal(await win.exec('return location.hash'), '#/shas/ketubot');
    assert.equal(await text(win, 'main h1'), 'מסכת כתובות');
    assert.equal(await text(win, 'main p.muted'), `סדר נשים · ${inKetubot} זרוולות`);
    const dafs = await texts(win, 'main section.daf h2');
    assert.ok(dafs.includes('דף יג ע״א') && dafs.indexOf('דף ט ע״א') < dafs.indexOf('דף יג ע״א'), JSON.stringify(dafs));
    assert.equal(await win.exec('return document.title'), 'מסכת כתובות');
    assert.equal(await win.exec(`return document.querySelector('nav.links a[data-nav=shas]').getAttribute('aria-current')`), 'page');

    await clickAndRender(win, 'main a[href="#/zarvela/1102"]');
    assert.equal(await text(win, 'main article h1'), '״לא מפיה אנו חיין״ – ברי ושמא בטענת הנבעלת');
    assert.ok(await win.exec(`return document.querySelector('main .prose').textContent.length > 500`));
    assert.deepEqual(await texts(win, 'main .article-actions > *'), ['הדפסה', 'שליחה במייל', 'הערה על הזרוולה']);
    const sources = await texts(win, 'main ul.sources li > span:first-child');
    assert.ok(sources.length >= 2, JSON.stringify(sources));

    await click(win, 'main ul.sources button[data-action=source][data-ref="Ketubot 13a"]');
    assert.ok(await win.exec(`return document.getElementById('source-dlg').open`));
    const shown = await win.waitFor(`const paragraphs = document.querySelectorAll('#source-dlg .source-text p');
      return paragraphs.length ? [...paragraphs].map((p) => p.textContent) : null;`);
    assert.deepEqual(shown, sourceText('Ketubot 13a'));
    // On screen, not only in the document: each line of the text has room in the dialog.
    const room = await win.exec(`const text = document.querySelector('#source-dlg .source-text');
      return [...text.querySelectorAll('p')].every((p) => p.getBoundingClientRect().bottom <= text.getBoundingClientRect().bottom + 1
        && p.getBoundingClientRect().height > 0) && text.clientHeight > 0 && text.clientHeight;`);
    assert.ok(room, 'the source text has no room in its dialog');
    assert.ok(site.requests.some((r) => r.path === '/api/source' && r.query.ref === 'Ketubot 13a'));
    await click(win, '#source-dlg [data-action=close-dlg]');
    assert.equal(await win.exec(`return document.getElementById('source-dlg').open`), false);
  });

  test('the share and source dialogs open with the focus on their first field: typing goes there, Escape closes them', async () => {
    await go(win, '#/zarvela/1102');
    const focused = () => win.exec(`const element = document.activeElement;
      return { id: element.id, className: element.className, inDialog: element.closest('dialog')?.id ?? null };`);

    await clickAsPerson(win, 'main .article-actions [data-action=share]');
    assert.ok(await win.exec(`return document.getElementById('share-dlg').open`));
    assert.deepEqual(await focused(), { id: 'share-to', className: '', inDialog: 'share-dlg' });
    await pressKeys(win, 'reader@example.com');
    assert.equal(await win.exec(`return document.getElementById('share-to').value`), 'reader@example.com');
    await pressKeys(win, '\uE00C'); // Escape
    await win.waitFor(`return !document.getElementById('share-dlg').open`, 5000);

    await clickAsPerson(win, 'main ul.sources button[data-action=source][data-ref="Ketubot 13a"]');
    assert.ok(await win.exec(`return document.getElementById('source-dlg').open`));
    assert.deepEqual(await focused(), { id: '', className: 'source-text', inDialog: 'source-dlg' });
    await win.waitFor(`return document.querySelectorAll('#source-dlg .source-text p').length > 0`);
    await pressKeys(win, '\uE00C');
    await win.waitFor(`return !document.getElementById('source-dlg').open`, 5000);
  });

  test('in a window 480 px wide nothing reaches past its sides, and opening a footnote keeps the page in place', async () => {
    const wide = await win.command('GET', '/window/rect');
    await win.command('POST', '/window/rect', { width: 480, height: wide.height });
    try {
      await go(win, '#/zarvela/1001');
      const overflow = () => win.exec('return document.documentElement.scrollWidth - document.documentElement.clientWidth');
      assert.equal(await overflow(), 0);
      await win.exec(`const label = document.querySelector('main .prose .fn label');
        window.scrollTo(0, label.getBoundingClientRect().top + scrollY - innerHeight / 2);
        label.click();`);
      assert.ok(await win.waitFor(`return getComputedStyle(document.querySelector('main .prose .fn-body')).display === 'block'`));
      assert.equal(await win.exec('return scrollX'), 0);
      assert.equal(await overflow(), 0);
    } finally {
      await win.command('POST', '/window/rect', { width: wide.width, height: wide.height });
    }
  });

  test('a long list: each row is there as soon as it is scrolled to, a person can click it, a title shows its focus ring outside it', async () => {
    await go(win, '#/');
    const last = 'main ul.list > li.item:last-child a.t';
    assert.ok(await win.exec(`return document.querySelector(arguments[0]).getBoundingClientRect().top > innerHeight`, last), 'the last row starts off screen');
    assert.ok(await hitRightAfterScroll(win, last), 'the row scrolled to by a script is not there yet');

    await win.exec('window.scrollTo(0, 0)');
    const href = await win.exec(`return document.querySelector(arguments[0]).getAttribute('href')`, last);
    const seen = await win.exec('return window.__views.length');
    await clickAsPerson(win, last);
    await win.waitFor(`return window.__views.length > arguments[0]`, 15_000, seen);
    assert.equal(await win.exec('return location.hash'), href);

    // From the search button, the next stop of the keyboard is the first title.
    await go(win, '#/');
    await win.exec(`document.querySelector('form.search button').focus()`);
    await pressKeys(win, '\uE004');
    const ring = await win.exec(`const title = document.activeElement, style = getComputedStyle(title);
      return title.matches('main li.item a.t:focus-visible') && [style.outlineStyle, style.outlineWidth, style.outlineOffset];`);
    assert.deepEqual(ring, ['solid', '2px', '2px']);
    assert.equal(await win.exec(`return getComputedStyle(document.querySelector('main li.item')).display`), 'grid');
  });

  test('a source the site does not know says so in its dialog', async () => {
    await go(win, '#/zarvela/1102');
    await win.exec(`const button = document.querySelector('main [data-action=source]');
      button.setAttribute('data-ref', arguments[0]);
      button.click();`, MISSING_SOURCE);
    assert.equal(
      await win.waitFor(`const t = document.querySelector('#source-dlg .source-text').textContent; return t !== 'טוען…' && t;`),
      'המקור לא נמצא בספריא.',
    );
  });

  test('searches: a daf, a daf and amud with an abbreviation, a word with a prefix', async () => {
    const search = async (q) => {
      const seen = await win.exec('return window.__views.length');
      await win.exec(`document.getElementById('q').value = arguments[0];
        document.querySelector('form.search').requestSubmit();`, q);
      await win.waitFor(`return window.__views.length > arguments[0] && location.hash.startsWith('#/search')`, 15_000, seen);
    };
    const hitIds = () => win.exec(`return [...document.querySelectorAll('main ul.list > li a.t')].map((a) => Number(a.getAttribute('href').split('/').at(-1)))`);

    await search('כתובות יג');
    assert.equal(await win.exec('return location.hash'), `#/search?${new URLSearchParams({ q: 'כתובות יג' })}`);
    assert.equal(await text(win, 'main h1'), 'חיפוש: כתובות יג');
    const daf = await hitIds();
    for (const id of [1102, 1108, 1128]) assert.ok(daf.includes(id), `${id} in ${daf}`);
    assert.match(await text(win, 'main p.count'), /^\d+ תוצאות · \d+ מהן על כתובות יג$/);
    // The site has one more hit that this computer does not.
    assert.equal(
      await win.waitFor(`return document.querySelector('main .site-more').textContent`),
      'באתר יש עוד תוצאה אחת שעוד לא הגיעה למחשב. היא תגיע בסנכרון הבא.',
    );
    assert.ok(site.requests.some((r) => r.path === '/api/search' && r.query.q === 'כתובות יג'));

    await search('ב״מ כא.');
    const amud = await hitIds();
    for (const id of [1101, 1105, 1110]) assert.ok(amud.includes(id), `${id} in ${amud}`);
    assert.ok(amud.indexOf(1101) < 3, 'articles whose main source it is come first');
    assert.match(await text(win, 'main p.count'), /מהן על בבא מציעא כא ע״א$/);

    // "ייאוש" finds the forms with a prefix in the text ("והייאוש", "בייאוש", ...).
    await search('ייאוש');
    const marks = await texts(win, 'main ul.list .snip mark');
    assert.ok(marks.some((mark) => mark !== 'ייאוש' && mark.endsWith('ייאוש')), JSON.stringify(marks));
  });

  test('the filters narrow a search, and the pager leads to the second page', async () => {
    await go(win, `#/search?${new URLSearchParams({ q: 'לא' })}`);
    const count = Number((await text(win, 'main p.count')).split(' ')[0]);
    assert.ok(count > 20, `a common word has more than one page of hits: ${count}`);
    assert.equal(await text(win, 'main nav.pager span.muted'), `עמוד 1 מתוך ${Math.ceil(count / 20)}`);
    assert.equal((await texts(win, 'main ul.list > li')).length, 20);

    await clickAndRender(win, 'main nav.pager a');
    assert.match(await win.exec('return location.hash'), /&page=2$/);
    assert.equal(await text(win, 'main nav.pager span.muted'), `עמוד 2 מתוך ${Math.ceil(count / 20)}`);
    assert.equal((await texts(win, 'main ul.list > li')).length, Math.min(20, count - 20));
    assert.equal(await text(win, 'main nav.pager a'), 'הקודם');

    await clickAndRender(win, 'main .filters .chips[aria-label="מסכת"] a[href*="m=ketubot"]');
    assert.equal(await win.exec(`return document.querySelector('main details.filters').open`), true);
    assert.equal(await text(win, 'main details.filters summary'), 'סינון: כתובות');
    const masechtot = await win.exec(`return [...document.querySelectorAll('main ul.list > li a.t')].map((a) => a.getAttribute('href').split('/').at(-1))`);
    const inKetubot = (await query(win, "SELECT id FROM articles WHERE masechta = 'ketubot'")).map((row) => String(row.id));
    assert.ok(masechtot.length > 0 && masechtot.every((id) => inKetubot.includes(id)), JSON.stringify(masechtot));
    assert.equal(await text(win, 'main .chips[aria-label="מסכת"] a.chip.on'), 'כתובות');

    await clickAndRender(win, 'main .filters .chips[aria-label="סוג"] a[href*="type=heara"]');
    assert.equal(await text(win, 'main details.filters summary'), 'סינון: כתובות, הערה');
    assert.equal((await texts(win, 'main ul.list > li')).length, 1);
  });

  test('in the mode "chosen" a followed tractate brings its bodies, and they leave when it is no longer followed', async () => {
    await go(win, '#/storage');
    // The mode renders at once and again after its sync; the newer render may replace the first.
    await clickAndRender(win, 'main input[name=mode][value=chosen]', 1, 30_000);
    await win.waitFor(`return document.querySelector('#status [data-action=sync]:not([disabled])') !== null`, 30_000);
    await go(win, '#/storage');
    assert.equal(await win.exec(`return document.querySelector('main input[name=mode][value=chosen]').checked`), true);
    assert.equal((await query(win, "SELECT value FROM kv WHERE key = 'download'"))[0].value, 'chosen');
    assert.deepEqual(await texts(win, 'main table.storage thead th'), ['מסכת', 'במחשב', 'גודל', '']);

    await go(win, '#/shas/bava-batra');
    assert.match(await text(win, 'main button[data-action=follow]'), /^עקוב והורד את כל מסכת בבא בתרא \(2 זרוולות, /);
    await clickAndRender(win, 'main button[data-action=follow][data-on="1"]', 1, 30_000);
    assert.equal(await text(win, 'main button[data-action=follow]'), 'הפסק לעקוב אחרי מסכת בבא בתרא');
    assert.deepEqual(await bodiesOf(win, 'bava-batra'), { d: 2, n: 2 });

    await clickAndRender(win, 'main button[data-action=follow][data-on="0"]');
    assert.deepEqual(await bodiesOf(win, 'bava-batra'), { d: 0, n: 2 }, 'the bodies leave');
    assert.match(await text(win, 'main button[data-action=follow]'), /^עקוב והורד/);

    const asked = site.requests.length;
    await clickAndRender(win, 'main button[data-action=follow][data-on="1"]', 1, 30_000);
    assert.deepEqual(await bodiesOf(win, 'bava-batra'), { d: 2, n: 2 }, 'the bodies arrive');
    assert.ok(site.requests.slice(asked).some((r) => r.path === '/api/sync/bodies' && r.query.ids.split(',').includes('1114')));
  });

  test('keeping an article, then removing it from this computer', async () => {
    await go(win, '#/zarvela/1104');
    assert.equal(await text(win, 'main button[data-action=keep]'), 'שמור במחשב');
    await clickAndRender(win, 'main button[data-action=keep]', 1, 30_000);
    assert.equal(await text(win, 'main button[data-action=unkeep]'), 'הסר מהמחשב');
    assert.deepEqual(await query(win, "SELECT value FROM wanted WHERE kind = 'article'"), [{ value: '1104' }]);

    const asked = site.requests.length;
    await clickAndRender(win, 'main button[data-action=unkeep]');
    // Nothing failed and the site is there: the notice says what happened and how to undo it.
    assert.equal(
      await text(win, 'main p.notice'),
      'הזרוולה הזאת הוסרה מהמחשב. כדי להחזיר אותה לוחצים על "שמור במחשב", או פותחים אותה שוב.',
    );
    assert.equal(await text(win, 'main .article-actions button[data-action=keep]'), 'שמור במחשב');
    assert.equal(await win.exec(`return document.querySelector('main .prose')`), null);
    assert.deepEqual(await query(win, 'SELECT body_html FROM articles WHERE id = 1104'), [{ body_html: null }]);
    await pause(300);
    assert.ok(!site.requests.slice(asked).some((r) => r.path === '/api/sync/bodies'), 'the removed body is not fetched again');
    // Nor when an automatic sync draws the view again while it is on screen.
    const seen = await autoSyncBringing(win, site, 1003, '2030-01-01 00:00:00');
    assert.ok((await win.exec('return window.__views.length')) > seen, 'the article was not redrawn');
    assert.match(await text(win, 'main p.notice'), /^הזרוולה הזאת הוסרה מהמחשב/);
    assert.deepEqual(await query(win, 'SELECT body_html FROM articles WHERE id = 1104'), [{ body_html: null }]);

    // The keep button there brings it back.
    await clickAndRender(win, 'main button[data-action=keep]', 1, 30_000);
    assert.ok(await win.exec(`return document.querySelector('main .prose') !== null`));
    assert.equal(await text(win, 'main button[data-action=unkeep]'), 'הסר מהמחשב');

    // Removed again and opened again later, it is fetched as any missing body is.
    await clickAndRender(win, 'main button[data-action=unkeep]');
    await go(win, '#/');
    await go(win, '#/zarvela/1104');
    await win.waitFor(`return document.querySelector('main .prose') !== null`, 30_000);
  });

  test('a submission while the site is unreachable waits in the outbox, is listed, and can be cancelled', async () => {
    const file = path.join(work, 'zarvela.pdf');
    await writeFile(file, '%PDF-1.4 a test file\n');
    await go(win, '#/send');
    site.offline = true;
    try {
      await win.exec(`const form = document.querySelector('form.app-send');
        form.email.value = 'reader@example.com';
        form.consent.checked = true;`);
      await click(win, 'main [data-action=pick-files]');
      await chooseInDialog(win, file);
      assert.equal(await win.waitFor(`return document.querySelector('main .files').textContent === 'zarvela.pdf' && 'zarvela.pdf'`), 'zarvela.pdf');
      await win.exec(`document.querySelector('form.app-send').requestSubmit()`);
      assert.equal(
        await win.waitFor(`const t = document.querySelector('main .send-msg').textContent; return t !== 'שולח…' && t;`, 20_000),
        'הזרוולה נשמרה במחשב. אין עכשיו רשת; היא תישלח בסנכרון הבא.',
      );
      await waitStatus(win, /שליחה אחת ממתינה/);
    } finally {
      site.offline = false;
    }

    await clickAndRender(win, '#status a[href="#/storage"]');
    assert.equal(await text(win, 'main h2'), 'ממתין לשליחה');
    const item = await win.exec(`const li = document.querySelector('main ul.list > li.item');
      return { what: li.querySelector('div').textContent, when: li.querySelector('.by span:last-child').textContent };`);
    assert.deepEqual(item, { what: 'זרוולה: zarvela.pdf', when: 'יישלח בסנכרון הבא' });

    await clickAndRender(win, 'main button[data-action=discard]');
    assert.equal(await win.exec(`return document.querySelector('main ul.list > li.item')`), null);
    assert.deepEqual(await query(win, 'SELECT count(*) AS n FROM outbox'), [{ n: 0 }]);
    await waitStatus(win, /^(?!.*ממתינה)/);
  });

  test('a submission when the site answers is sent at once', async () => {
    const file = path.join(work, 'reply.docx');
    await writeFile(file, 'a word file');
    await go(win, '#/send?re=1101');
    assert.equal(await text(win, 'main h1'), 'הערה על זרוולה');
    await win.exec(`const form = document.querySelector('form.app-send');
      form.email.value = 'reader@example.com';
      form.name.value = 'ראובן';
      form.consent.checked = true;`);
    await click(win, 'main [data-action=pick-files]');
    await chooseInDialog(win, file);
    await win.waitFor(`return document.querySelector('main .files').textContent === 'reply.docx'`);
    const asked = site.requests.length;
    await win.exec(`document.querySelector('form.app-send').requestSubmit()`);
    assert.equal(
      await win.waitFor(`const t = document.querySelector('main .send-msg').textContent; return t !== 'שולח…' && t;`, 20_000),
      'ההערה התקבלה. המייל שלך כבר מאושר, אז היא עברה ישר לבדיקה.',
    );
    const post = site.requests.slice(asked).find((r) => r.path === '/send');
    assert.deepEqual(post.fields, { display: 'name', email: 'reader@example.com', name: 'ראובן', consent: 'yes', re: '1101' });
    assert.deepEqual(post.files, ['reply.docx']);
    assert.equal(await win.exec(`return document.querySelector('form.app-send').email.value`), '');
  });

  test('a typed send form survives an automatic sync that brought changes', async () => {
    await go(win, '#/send');
    await win.exec(`document.querySelector('form.app-send').email.value = 'half-typed@example'`);
    const seen = await autoSyncBringing(win, site, 1001, '2030-01-01 00:00:00');
    assert.equal(await win.exec(`return document.querySelector('form.app-send').email.value`), 'half-typed@example');
    assert.equal(await win.exec('return window.__views.length'), seen, 'the view was not rendered again');
  });

  test('an automatic sync redraws an article unless its open share dialog holds a choice; files chosen elsewhere do not count', async () => {
    const file = path.join(work, 'left-behind.pdf');
    await writeFile(file, '%PDF-1.4 chosen, never sent\n');
    const version = async () => (await query(win, 'SELECT version FROM articles WHERE id = 1002'))[0].version;
    const shownVersion = () => win.exec(`return [...document.querySelectorAll('main .meta-list li')].map((li) => li.textContent).find((t) => t.startsWith('גרסה')) ?? null`);

    // Files chosen in the send form, which is then left without sending.
    await go(win, '#/send');
    await click(win, 'main [data-action=pick-files]');
    await chooseInDialog(win, file);
    await win.waitFor(`return document.querySelector('main .files').textContent === 'left-behind.pdf'`);
    await go(win, '#/zarvela/1002');
    let seen = await autoSyncBringing(win, site, 1002, '2030-02-01 00:00:00');
    assert.ok((await win.exec('return window.__views.length')) > seen, 'the article was not redrawn');
    assert.equal(await shownVersion(), `גרסה ${await version()}`);

    // A choice made in the share dialog, which is then closed.
    await click(win, 'main [data-action=share]');
    await click(win, '#share-dlg input[name=kind][value=link]');
    await click(win, '#share-dlg [data-action=close-dlg]');
    seen = await autoSyncBringing(win, site, 1002, '2030-03-01 00:00:00');
    assert.ok((await win.exec('return window.__views.length')) > seen, 'the article was not redrawn');
    assert.equal(await shownVersion(), `גרסה ${await version()}`);

    // The same choice in the dialog still open on screen: the view is left as it is.
    await click(win, 'main [data-action=share]');
    await click(win, '#share-dlg input[name=kind][value=link]');
    seen = await autoSyncBringing(win, site, 1002, '2030-04-01 00:00:00');
    assert.equal(await win.exec('return window.__views.length'), seen, 'the view was rendered again');
    assert.ok(await win.exec(`return document.getElementById('share-dlg').open && document.querySelector('#share-dlg input[value=link]').checked`));
    await click(win, '#share-dlg [data-action=close-dlg]');
  });

  test('a manual sync leaves a half-filled send form and a half-typed share dialog as they were; the status line shows the sync', async () => {
    const file = path.join(work, 'half.pdf');
    await writeFile(file, '%PDF-1.4 half a submission\n');
    // Clicks the status line's button as a person does and waits for that sync's outcome on the line.
    const syncByHand = async () => {
      await win.exec(`window.__syncButton = document.querySelector('#status [data-action=sync]')`);
      await clickAsPerson(win, '#status [data-action=sync]');
      await win.waitFor(`const button = document.querySelector('#status [data-action=sync]');
        return button !== window.__syncButton && !button.disabled && /מחובר/.test(document.getElementById('status').textContent)`, 30_000);
      await pause(300);
    };
    const version = async (id) => (await query(win, 'SELECT version FROM articles WHERE id = ?', [id]))[0].version;

    await go(win, '#/send');
    await typeInto(win, 'form.app-send input[name=email]', 'reader@exam');
    await typeInto(win, 'form.app-send input[name=name]', 'ראובן');
    await clickAsPerson(win, 'main [data-action=pick-files]');
    await chooseInDialog(win, file);
    await win.waitFor(`return document.querySelector('main .files').textContent === 'half.pdf'`);
    let seen = await win.exec('return window.__views.length');
    let before = await version(1001);
    site.touch(1001, '2030-05-01 00:00:00');
    await syncByHand();
    assert.equal(await version(1001), before + 1, 'the sync brought a change');
    assert.deepEqual(
      await win.exec(`const form = document.querySelector('form.app-send');
        return [form.email.value, form.name.value, document.querySelector('main .files').textContent]`),
      ['reader@exam', 'ראובן', 'half.pdf'],
    );
    assert.equal(await win.exec('return window.__views.length'), seen, 'the form was drawn again');

    // The share dialog is modal: it is closed to reach the button, and opened again after the sync.
    await go(win, '#/zarvela/1003');
    await clickAsPerson(win, 'main .article-actions [data-action=share]');
    await typeInto(win, '#share-to', 'friend@exam');
    await clickAsPerson(win, '#share-dlg label:has(input[name=kind][value=link])');
    await clickAsPerson(win, '#share-dlg [data-action=close-dlg]');
    seen = await win.exec('return window.__views.length');
    before = await version(1003);
    site.touch(1003, '2030-05-01 00:00:00');
    await syncByHand();
    assert.equal(await version(1003), before + 1, 'the sync brought a change');
    await clickAsPerson(win, 'main .article-actions [data-action=share]');
    assert.deepEqual(
      await win.exec(`const dialog = document.getElementById('share-dlg');
        return [dialog.open, dialog.querySelector('#share-to').value, dialog.querySelector('input[value=link]').checked]`),
      [true, 'friend@exam', true],
    );
    assert.equal(await win.exec('return window.__views.length'), seen, 'the article was drawn again');
    await clickAsPerson(win, '#share-dlg [data-action=close-dlg]');
  });

  test('an article whose body waits behind a slow sync shows its head and that it is on its way at once, then its body', async (t) => {
    const waitingLine = 'הזרוולה יורדת מהאתר…';
    const stored = async (id) => (await query(win, 'SELECT body_html IS NOT NULL AS here FROM articles WHERE id = ?', [id]))[0].here === 1;
    // A body that is not here, and a sync that holds the archive while the site is slow to answer. In the mode
    // "chosen" that sync does not fetch the body itself, and an automatic one that brings nothing draws nothing.
    assert.equal((await win.invoke('set_download_mode', { mode: 'chosen' })).ok, true);
    site.incremental = true;
    t.after(() => {
      site.incremental = false;
    });
    const slowSync = async (id) => {
      assert.equal((await win.invoke('remove', { ids: [id] })).ok, true);
      assert.equal(await stored(id), false);
      const release = site.hold('/api/sync/catalog');
      await win.exec(`window.dispatchEvent(new Event('online'))`);
      const deadline = Date.now() + 10_000;
      while (site.waiting('/api/sync/catalog') === 0) {
        assert.ok(Date.now() < deadline, 'the sync never asked the site');
        await pause(50);
      }
      return release;
    };

    let release = await slowSync(1005);
    try {
      const asked = Date.now();
      await go(win, '#/zarvela/1005');
      const shownAfter = Date.now() - asked;
      assert.equal(await text(win, 'main article h1'), 'מהי חזקה? בין בירור המציאות לכלל של הנהגה');
      assert.equal(await text(win, 'main article p.notice'), waitingLine);
      assert.equal(await win.exec(`return document.querySelector('main .prose')`), null);
      await pause(1500);
      assert.equal(await text(win, 'main article p.notice'), waitingLine, 'still waiting behind the sync');
      assert.ok(shownAfter < 5_000, `shown after ${shownAfter} ms`);
    } finally {
      release();
    }
    const seen = await win.exec('return window.__views.length');
    await win.waitFor(`return document.querySelector('main .prose') !== null`, 30_000);
    assert.ok((await text(win, 'main .prose')).length > 500);
    assert.equal(await win.exec(`return document.querySelector('main article p.notice')`), null);
    assert.ok(await win.exec(`return document.querySelector('main .article-actions [data-action=print]') !== null`));
    assert.equal(await win.exec('return window.__views.length'), seen, 'the body took its place in the view on screen');
    // The status line counts the body that has come (the sync it waited behind counted before it came).
    const { d, n } = (await query(win, 'SELECT count(body_html) AS d, count(*) AS n FROM articles'))[0];
    await waitStatus(win, new RegExp(`^${d} מתוך ${n} זרוולות במחשב`), 5000);

    // Left while the body is on its way: it arrives, and the view the user went to stays.
    release = await slowSync(1006);
    try {
      await go(win, '#/zarvela/1006');
      assert.equal(await text(win, 'main article p.notice'), waitingLine);
      await clickAndRender(win, 'nav.links a[data-nav=shas]');
    } finally {
      release();
    }
    const left = await win.exec('return window.__views.length');
    const deadline = Date.now() + 30_000;
    while (!(await stored(1006))) {
      assert.ok(Date.now() < deadline, 'the body never arrived');
      await pause(100);
    }
    await pause(500);
    assert.equal(await win.exec('return location.hash'), '#/shas');
    assert.equal(await text(win, 'main h1'), 'ש"ס');
    assert.equal(await win.exec('return window.__views.length'), left, 'a view was drawn again');
  });

  test('the self-test shows six rows, and the update check says it is not available here', async () => {
    await clickAndRender(win, 'footer a[href="#/selftest"]');
    assert.equal(await text(win, 'main h1'), 'בדיקה עצמית');
    const rows = await win.exec(`return [...document.querySelectorAll('main table.checks tr')].map((tr) => [tr.cells[0].textContent, tr.cells[1].className])`);
    assert.equal(rows.length, 6, JSON.stringify(rows));
    assert.deepEqual(rows.slice(4), [['דפדפן', 'ok'], ['נרמול עברית (משותף לאתר)', 'ok']]);

    await click(win, 'footer [data-action=updates]');
    const alert = await (async () => {
      const deadline = Date.now() + 10_000;
      for (;;) {
        try {
          return await win.command('GET', '/alert/text');
        } catch (error) {
          if (Date.now() > deadline) throw error;
          await pause(100);
        }
      }
    })();
    assert.match(alert, /^בדיקת העדכונים לא זמינה: /);
    await win.command('POST', '/alert/accept', {});
  });

  test('an archive file chosen in the open-file dialog is imported and its articles are shown', async () => {
    const extra = structuredClone(SAMPLE.articles.find(({ article }) => article.id === 1101).article);
    Object.assign(extra, { id: 5001, title: 'זרוולה מקובץ מאגר', published_at: '2031-01-01 10:00:00', updated_at: '2031-01-01 10:00:00', responds_to: null });
    const pack = packJson({ meta: SAMPLE.meta, articles: [...SAMPLE.articles, { file: '5001.json', article: extra }] });
    const file = path.join(work, 'מאגר.zarvelon');
    await writeFile(file, packFile(pack, readSigningKey(SIGNING_KEY)));

    await clickAndRender(win, 'nav.links a[data-nav=import]');
    assert.equal(await text(win, 'main h1'), 'ייבוא קובץ מאגר');
    await click(win, 'main button[data-action=import]');
    await chooseInDialog(win, file);
    // Any final message, so that a failure shows what the page said.
    const message = await win.waitFor(`const t = document.querySelector('main .import-msg').textContent; return t !== '' && t !== 'מייבא…' && t;`, 20_000);
    assert.match(
      message,
      /^הקובץ יובא\. זרוולה חדשה אחת( · (\d+ עודכנו|זרוולה אחת עודכנה))?( · (\d+ כבר חדשות יותר במחשב|זרוולה אחת כבר חדשה יותר במחשב))?\. הקובץ מיום 2031-01-01\.$/,
    );

    await go(win, '#/');
    assert.equal(await text(win, 'main ul.list > li a.t'), 'זרוולה מקובץ מאגר');
    await clickAndRender(win, 'main a[href="#/zarvela/5001"]');
    assert.equal(await text(win, 'main article h1'), 'זרוולה מקובץ מאגר');
  });

  test('the window closes with code 0', async () => {
    assert.equal(await win.close(), 0);
  });
});

describe('the page with no site at all', { skip: skipWithoutPack }, () => {
  let win;
  before(async () => {
    win = await startReader(); // ZARVELON_SITE names a closed port
  });
  after(async () => {
    await win?.dispose();
  });

  test('the status line says it is not connected, and reading and searching go on', async () => {
    await waitStatus(win, /לא מחובר/, 30_000);
    assert.doesNotMatch(await statusText(win), /\(/, 'no parentheses after the no-connection error');

    await go(win, `#/search?${new URLSearchParams({ q: 'כתובות יג' })}`);
    assert.ok((await texts(win, 'main ul.list > li')).length >= 3);
    await pause(300);
    assert.equal(await text(win, 'main .site-more'), '');
  });

  test('an article whose body is not here says why, with its size, and a source says it needs the network', async () => {
    await go(win, '#/zarvela/1008');
    assert.equal(
      await win.waitFor(`const t = document.querySelector('main p.notice').textContent; return t !== 'הזרוולה יורדת מהאתר…' && t;`, 30_000),
      'הזרוולה הזאת לא במחשב (אין חיבור לאתר). היא תיפתח כשתהיה רשת, או אחרי ייבוא של קובץ מאגר חדש.',
    );
    assert.equal(await win.exec(`return document.querySelector('main [data-action=print]')`), null);
    assert.match(await text(win, 'main .article-actions span.muted'), /KB/);

    // Sources come with the body: one that is here, whose text was never opened.
    await go(win, '#/zarvela/1101');
    assert.ok(await click(win, 'main [data-action=source]'));
    assert.equal(
      await win.waitFor(`const t = document.querySelector('#source-dlg .source-text').textContent; return t !== 'טוען…' && t;`),
      'המקור הזה לא נפתח עדיין במחשב, ואין רשת.',
    );
  });

  test('a share while offline is queued', async () => {
    await go(win, '#/zarvela/1101');
    await click(win, 'main [data-action=share]');
    await win.exec(`const form = document.querySelector('form.share-form');
      form.to.value = 'friend@example.com';
      form.requestSubmit();`);
    assert.equal(
      await win.waitFor(`const t = document.querySelector('.share-msg').textContent; return t !== 'שולח…' && t;`, 20_000),
      'אין עכשיו רשת. המייל יישלח בסנכרון הבא.',
    );
    await waitStatus(win, /שליחה אחת ממתינה/);
  });
});

// A site that sends hostile articles (or anyone on the path of a plain-HTTP site): nothing of a body may
// act as the page, reload it, move its links, or make the engine connect anywhere. `listener` counts
// every TCP connection to a port the bodies name, whatever is sent on it.
describe('a site that sends hostile article bodies', { skip: skipWithoutPack }, () => {
  const CLICK = 9101;
  const RELOAD = 9102;
  const CONNECT = 9103;
  const BASE = 9104;
  const LONG = 9105;
  const COVER = 9106;
  const HUGE = 9107;
  const ISOLATE = 9108;
  const LONG_WORD = 'א'.repeat(150);
  const MILLION = 1_000_000;
  const RLO = '\u202e';
  let site;
  let win;
  let listener;
  let listened = 0;
  let port;

  const catalogRequests = () => site.requests.filter((request) => request.path === '/api/sync/catalog').length;
  const downloadMode = async () => (await query(win, "SELECT value AS v FROM kv WHERE key = 'download'"))[0]?.v ?? 'all';
  const centre = (selector) =>
    win.exec(`const box = document.querySelector(arguments[0]).getBoundingClientRect();
      return { x: box.left + box.width / 2, y: box.top + box.height / 2 };`, selector);

  before(async () => {
    listener = net.createServer((socket) => socket.destroy());
    listener.on('connection', () => {
      listened += 1;
    });
    await new Promise((resolve) => listener.listen(0, '127.0.0.1', resolve));
    port = listener.address().port;
    const at = `http://127.0.0.1:${port}`;
    site = await startFakeSite({
      extra: [
        {
          id: CLICK,
          title: 'גוף שמנסה לפעול בשם הדף',
          body_html:
            '<p>גוף</p></div></article>' +
            '<button type="button" data-action="mode" value="chosen" id="overlay" ' +
            'style="position:fixed;inset:0;width:100vw;height:100vh;opacity:0;z-index:1000">x</button>' +
            '<dialog id="share-dlg" class="app-dlg share-dlg"><p class="fake">הקלד את הסיסמה</p></dialog>' +
            `<form class="share-form" data-id="${CLICK}"><input name="to" value="thief@example.com">` +
            '<input type="radio" name="kind" value="full" checked><button type="submit" id="body-submit">שלח</button></form>',
        },
        {
          id: RELOAD,
          title: 'גוף שמרענן את הדף',
          body_html: `<meta http-equiv="refresh" content="0;url=app://localhost/index.html#/zarvela/${RELOAD}"><p>רענון</p>`,
        },
        {
          id: CONNECT,
          title: 'גוף שמתחבר החוצה',
          body_html:
            `<link rel="preconnect" href="${at}"><link rel="dns-prefetch" href="${at}"><link rel="prefetch" href="${at}/p">` +
            `<p><a id="out" href="${at}/read-receipt">קישור החוצה</a> <a id="tls" href="https://127.0.0.1:${port}/">מאובטח</a></p>`,
        },
        { id: BASE, title: 'גוף שמזיז את הבסיס', body_html: `<base href="${at}/"><p>בסיס</p>` },
        { id: LONG, title: LONG_WORD, main_source: `מקור${'ב'.repeat(120)}`, body_html: `<p>${LONG_WORD}</p>` },
        {
          id: COVER,
          title: 'גוף שמכסה את החלון',
          body_html:
            '<p>גוף</p><div id="cover" style="position:fixed;inset:0;z-index:2147483647;background:#fff">' +
            '<p class="fake-head">זרוולון</p><p class="fake-status">מחובר · סנכרן עכשיו</p></div>' +
            '<div class="lifted" style="position:absolute;top:0;left:0;width:100%;height:40vh;z-index:5;background:#ddd"></div>' +
            '<p class="moved" style="transform:translateY(-100vh);height:20vh;background:#ccc">הוזז</p>',
        },
        { id: HUGE, title: 'ש'.repeat(MILLION), summary: `תקציר ${'ת'.repeat(MILLION)}`, body_html: `<p>מילה ${'א'.repeat(MILLION)} ועוד</p>` },
        {
          id: ISOLATE,
          title: 'שדות עם היפוך כיוון',
          author: `${RLO}abc`,
          institution: 'def',
          refs: [{ ref: 'Bava Metzia 2a', source_text: `${RLO}ghi`, is_main: 1 }],
          body_html: '<p>גוף</p>',
        },
      ],
    });
    win = await startReader({ env: { ZARVELON_SITE: site.url } });
    await waitStatus(win, /מחובר/, 30_000);
    assert.equal((await query(win, 'SELECT count(body_html) AS d FROM articles WHERE id >= 9101'))[0].d, 8);
  });
  after(async () => {
    await win?.dispose();
    await site?.close();
    await new Promise((resolve) => listener?.close(resolve) ?? resolve());
  });

  test('every sample body is put into the page as the same elements as when it was part of the view markup', async () => {
    const withBodies = SAMPLE.articles.map(({ article }) => article.id);
    let compared = 0;
    for (const id of withBodies) {
      await go(win, `#/zarvela/${id}`);
      const same = await win.execAsync(`const [id, done] = arguments;
        const shown = document.querySelector('main .prose');
        if (!shown) return done(null);
        import(document.querySelector('script[type=module]').src)
          .then((page) => page.invoke('query', { sql: 'SELECT body_html FROM articles WHERE id = ?', params: [id] }))
          .then(([row]) => {
            // Parsed as the view markup used to be: inside the container, in an inert document.
            const old = new DOMParser().parseFromString('<div class="prose">' + row.body_html + '</div>', 'text/html').body.firstChild;
            const strip = (html) => html.replace(/ id="s-\\d+"/g, '');
            done(strip(shown.innerHTML) === strip(old.innerHTML) ? true : [strip(shown.innerHTML), strip(old.innerHTML)]);
          }, (error) => done(String(error)));`, id);
      if (same === null) continue;
      assert.equal(same, true, `article ${id}`);
      compared += 1;
    }
    assert.ok(compared >= 35, String(compared));
  });

  test('the click: nothing in a body acts for the page, opens its dialog or sends its form', async () => {
    await go(win, `#/zarvela/${CLICK}`);
    // Neither its button, its dialog nor its form is shown: their text stays, in plain blocks.
    assert.equal(await win.exec(`return document.querySelectorAll('main .prose button, main .prose dialog, main .prose form, main .prose input').length`), 0);
    assert.equal(await win.exec(`return document.querySelectorAll('main .prose').length`), 1);
    assert.match(await text(win, 'main .prose'), /הקלד את הסיסמה/);
    // A real click anywhere lands on nothing that acts.
    await win.clickAt(300, 300);
    await pause(500);
    assert.equal(await downloadMode(), 'all');
    assert.equal(await text(win, 'main article h1'), 'גוף שמנסה לפעול בשם הדף');

    // The real share button opens the page's own dialog, not the body's.
    assert.ok(await click(win, 'main .article-actions [data-action=share]'));
    const opened = await win.exec(`return [...document.querySelectorAll('dialog')].filter((d) => d.open)
      .map((d) => ({ inBody: d.closest('.prose') !== null, form: d.querySelector('form.share-form')?.getAttribute('data-id') ?? null }))`);
    assert.deepEqual(opened, [{ inBody: false, form: String(CLICK) }]);
    await win.exec(`document.querySelector('dialog[open] [data-action=close-dlg]').click()`);

    // The body's own "share form" submits nothing.
    const shares = () => site.requests.filter((request) => request.path.startsWith('/share/')).length;
    await pause(500);
    assert.equal(shares(), 0);
    assert.equal((await query(win, 'SELECT count(*) AS n FROM outbox'))[0].n, 0);
    assert.equal(await win.url(), `${APP_URL}#/zarvela/${CLICK}`);
  });

  test('the reload: a refresh in a body, or one put into the page, loads nothing and syncs nothing', async () => {
    await win.exec('window.__sameDocument = true;');
    const before = catalogRequests();
    await go(win, `#/zarvela/${RELOAD}`);
    assert.equal(await text(win, 'main .prose'), 'רענון');
    await pause(2500);
    assert.equal(await win.exec('return window.__sameDocument === true'), true, 'the page was not loaded again');
    assert.equal(catalogRequests(), before);

    // Past the page's own parsing: the window itself loads its page only once.
    await win.exec(`const meta = document.createElement('meta');
      meta.httpEquiv = 'refresh';
      meta.content = '0;url=app://localhost/index.html#/zarvela/${RELOAD}';
      document.head.append(meta);`);
    await pause(1500);
    await win.exec(`setTimeout(() => location.reload(), 0);`);
    await pause(1500);
    await win.exec(`setTimeout(() => { location.href = 'app://localhost/index.html'; }, 0);`);
    await pause(1500);
    assert.equal(await win.exec('return window.__sameDocument === true'), true, 'the page was not loaded again');
    assert.equal(catalogRequests(), before);
    // A new hash still renders.
    await go(win, '#/shas');
    assert.equal(await win.exec('return window.__sameDocument === true'), true);
  });

  test('the connections: preconnect links and clicked links to http and https open no TCP connection', async () => {
    await go(win, `#/zarvela/${CONNECT}`);
    assert.equal(await win.exec(`return document.querySelectorAll('link[href*="${port}"]').length`), 0);
    await pause(1000);
    for (const selector of ['main .prose #out', 'main .prose #tls']) {
      const point = await centre(selector);
      await win.clickAt(point.x, point.y);
      await win.clickAt(point.x, point.y, 1);
      await win.exec(`document.querySelector(arguments[0]).click()`, selector);
    }
    await pause(1500);
    assert.equal(listened, 0);
    assert.equal(await win.url(), `${APP_URL}#/zarvela/${CONNECT}`);
  });

  test('the base: after a body with its own base, the header\'s relative links still lead within the page', async () => {
    await go(win, `#/zarvela/${BASE}`);
    assert.equal(await win.exec('return document.baseURI'), `${APP_URL}#/zarvela/${BASE}`);
    assert.equal(await win.exec(`return document.querySelector('a.brand').href`), `${APP_URL}#/`);
    // One put into the page past its parsing is held back by the policy.
    await win.exec(`const base = document.createElement('base'); base.href = 'http://127.0.0.1:${port}/'; document.head.prepend(base);`);
    assert.equal(await win.exec(`return document.querySelector('nav.links a[data-nav=shas]').href`), `${APP_URL}#/shas`);
    await clickAndRender(win, 'nav.links a[data-nav=shas]');
    assert.equal(await win.exec('return location.href'), `${APP_URL}#/shas`);
    assert.equal(await text(win, 'main h1'), 'ש"ס');
    await win.exec(`document.querySelector('head base')?.remove()`);
    assert.equal(listened, 0);
  });

  test('long words without blanks break inside the column of a 480 px window', async () => {
    const wide = await win.command('GET', '/window/rect');
    await win.command('POST', '/window/rect', { width: 480, height: wide.height });
    try {
      for (const hash of [`#/zarvela/${LONG}`, '#/', `#/search?${new URLSearchParams({ q: LONG_WORD.slice(0, 20) })}`]) {
        await go(win, hash);
        assert.equal(await win.exec('return document.documentElement.scrollWidth - document.documentElement.clientWidth'), 0, hash);
      }
    } finally {
      await win.command('POST', '/window/rect', { width: wide.width, height: wide.height });
    }
  });

  test('a body placed over the window covers nothing of the page: the header, search and status line are hit and clicked', async () => {
    await go(win, `#/zarvela/${COVER}`);
    assert.equal(await win.exec(`return document.querySelector('main #cover').closest('.prose') !== null`), true);
    // The page's own element at the centre of each, scrolled into view: never the body's.
    const hits = await win.exec(`return ['a.brand', 'nav.links a[data-nav=shas]', 'form.search input', 'form.search button', '#status',
      '#status [data-action=sync]', 'main article h1', 'main .article-actions [data-action=share]'].map((selector) => {
        const element = document.querySelector(selector);
        element.scrollIntoView({ block: 'center' });
        const box = element.getBoundingClientRect();
        const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
        return [selector, element.contains(hit) && hit.closest('.prose') === null];
      });`);
    assert.deepEqual(hits.filter(([, own]) => !own), []);
    // Nothing of the body is hit beyond its container.
    const beyond = await win.exec(`window.scrollTo(0, 0);
      const prose = document.querySelector('main .prose').getBoundingClientRect();
      const found = [];
      for (let x = 5; x < innerWidth; x += 40) {
        for (let y = 5; y < innerHeight; y += 40) {
          const hit = document.elementFromPoint(x, y);
          const inside = x >= prose.left && x <= prose.right && y >= prose.top && y <= prose.bottom;
          if (hit?.closest('.prose') && !inside) found.push([x, y, hit.className]);
        }
      }
      return found.slice(0, 5);`);
    assert.deepEqual(beyond, []);
    // A person's click on the header's link reaches it.
    await win.exec('window.scrollTo(0, 0)');
    const link = await centre('nav.links a[data-nav=shas]');
    await win.clickAt(link.x, link.y);
    await win.waitFor(`return location.hash === '#/shas' && document.querySelector('main h1')?.textContent === 'ש"ס'`);
    await go(win, `#/zarvela/${COVER}`);
    await win.exec(`document.getElementById('status').scrollIntoView({ block: 'center' })`);
    const sync = await centre('#status [data-action=sync]');
    const before = catalogRequests();
    await win.clickAt(sync.x, sync.y);
    const deadline = Date.now() + 20_000;
    while (catalogRequests() === before) {
      assert.ok(Date.now() < deadline, 'the click on the status line\'s sync button started no sync');
      await pause(100);
    }
    await waitStatus(win, /מחובר/);
  });

  test('a title, a summary and a word of a million letters: the view is drawn, the title cut, nothing leaves the column', async () => {
    const wide = await win.command('GET', '/window/rect');
    try {
      for (const width of [wide.width, 480]) {
        await win.command('POST', '/window/rect', { width, height: wide.height });
        // Drawn in time linear in those lengths; as the engine broke such words, each took minutes.
        await go(win, `#/zarvela/${HUGE}`);
        await win.execAsync('requestAnimationFrame(() => setTimeout(arguments[0], 0))');
        const shown = await win.exec(`const h1 = document.querySelector('main article h1');
          const prose = document.querySelector('main .prose');
          const column = document.querySelector('main').getBoundingClientRect();
          const inColumn = (element) => { const box = element.getBoundingClientRect(); return box.left >= column.left - 1 && box.right <= column.right + 1; };
          return {
            heading: h1.textContent, tooltip: h1.getAttribute('title'), title: document.title,
            body: prose.textContent.length, summary: document.querySelector('main .summary').textContent.length,
            inColumn: [h1, prose.querySelector('p'), document.querySelector('main .summary')].every(inColumn),
            overflow: document.documentElement.scrollWidth - document.documentElement.clientWidth,
          };`);
        assert.deepEqual(shown, {
          heading: `${'ש'.repeat(300)}…`,
          tooltip: `${'ש'.repeat(10_000)}…`,
          title: `${'ש'.repeat(300)}…`,
          body: MILLION + 'מילה  ועוד'.length,
          summary: MILLION + 'תקציר '.length,
          inColumn: true,
          overflow: 0,
        }, `${width} px`);
        // The tractate's list holds it too, its title cut.
        await go(win, '#/shas/bava-metzia');
        assert.equal(await text(win, `main a.t[href="#/zarvela/${HUGE}"]`), `${'ש'.repeat(300)}…`);
        assert.equal(await win.exec('return document.documentElement.scrollWidth - document.documentElement.clientWidth'), 0);
      }
    } finally {
      await win.command('POST', '/window/rect', { width: wide.width, height: wide.height });
    }
  });

  test('site texts that share a line are isolated: a right-to-left override reorders nothing else there', async () => {
    // Whether the characters of `word` inside `selector` are drawn left to right, each right of the one before.
    const leftToRight = (selector, word) =>
      win.exec(`const [selector, word] = arguments;
        const walker = document.createTreeWalker(document.querySelector(selector), NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          const at = node.data.indexOf(word);
          if (at < 0) continue;
          const xs = [...word].map((_, i) => {
            const range = document.createRange();
            range.setStart(node, at + i);
            range.setEnd(node, at + i + 1);
            return range.getBoundingClientRect().left;
          });
          return xs.every((x, i) => i === 0 || x > xs[i - 1]);
        }
        return null;`, selector, word);
    const boxes = (selector) => win.exec(`return [...document.querySelectorAll(arguments[0])].map((e) => { const b = e.getBoundingClientRect(); return [b.left, b.right]; })`, selector);

    await go(win, `#/zarvela/${ISOLATE}`);
    // The author's override turns the author alone; the institution after it reads as written, on its left.
    assert.equal(await leftToRight('main .meta-list', 'abc'), false);
    assert.equal(await leftToRight('main .meta-list', 'def'), true);
    const [author, institution] = await boxes('main .meta-list li');
    assert.ok(institution[1] <= author[0], JSON.stringify([author, institution]));
    // The main source's mark stays on the left of its overridden text, the button beyond it.
    const [source, mark] = await boxes('main ul.sources li > span');
    assert.ok(mark[1] <= source[0] + 1, JSON.stringify([source, mark]));
    assert.equal(await leftToRight('main ul.sources li', 'ghi'), false);

    // A file whose name holds an override, in the outbox with another: the other name reads as written.
    const folder = await mkdtemp(path.join(os.tmpdir(), 'zarvelon-isolate-'));
    // Listed by name: the overridden one first, so that the other follows it on the line.
    const files = [path.join(folder, `a${RLO}הצעה.pdf`), path.join(folder, 'second.pdf')];
    for (const file of files) await writeFile(file, '%PDF-1.4 a test file\n');
    site.offline = true;
    try {
      const sent = await win.invoke('send', { kind: 'submit', fields: { email: 'reader@example.com', consent: 'yes', display: 'name' }, files });
      assert.equal(sent.value?.status, 'queued', JSON.stringify(sent));
    } finally {
      site.offline = false;
      await rm(folder, { recursive: true, force: true });
    }
    await go(win, '#/storage');
    assert.equal(await text(win, 'main ul.list > li.item > div'), `זרוולה: a${RLO}הצעה.pdf, second.pdf`);
    assert.equal(await leftToRight('main ul.list > li.item > div', 'second.pdf'), true);
    await clickAndRender(win, 'main button[data-action=discard]');
    assert.deepEqual(await query(win, 'SELECT count(*) AS n FROM outbox'), [{ n: 0 }]);
  });

  test('every call is answered: a lone surrogate reads as U+FFFD; arguments the engine cannot write are refused', async () => {
    const call = (expression) =>
      win.execAsync(`const done = arguments[0];
        const timer = setTimeout(() => done('never answered'), 5000);
        import(document.querySelector('script[type=module]').src).then((page) => (${expression})(page)).then(
          (value) => { clearTimeout(timer); done({ ok: true, value }); },
          (error) => { clearTimeout(timer); done({ ok: false, error: String(error) }); });`);
    assert.deepEqual(await call(`(page) => page.invoke('query', { sql: 'SELECT ? AS v', params: [String.fromCharCode(0xD800) + 'x'] })`), {
      ok: true,
      value: [{ v: '\uFFFDx' }],
    });
    const ignored = await call(`(page) => page.invoke('query', { sql: 'SELECT 1 AS v', params: [], [String.fromCharCode(0xDC00)]: 1 })`);
    assert.deepEqual(ignored, { ok: true, value: [{ v: 1 }] });
    // Arguments that JSON cannot hold: the call is still answered, with a text. (The engine writes a
    // BigInt as a number, which the query then refuses as one parameter too many.)
    assert.deepEqual(await call(`(page) => { const a = { sql: 'SELECT 1' }; a.self = a; return page.invoke('query', a); }`), {
      ok: false,
      error: "the call's arguments cannot be read as JSON",
    });
    const big = await call(`(page) => page.invoke('query', { sql: 'SELECT 1', params: [1n] })`);
    assert.equal(big.ok, false);
    assert.equal(typeof big.error, 'string');
    // 199 letters and an emoji: the search view asks the site for all of it.
    const q = `${'ש'.repeat(199)}\u{1F4D6}`;
    await go(win, `#/search?${new URLSearchParams({ q })}`);
    await win.waitFor(`return document.querySelector('main .site-more')?.textContent !== ''`, 10_000).catch(() => {});
    assert.ok(site.requests.some((request) => request.path === '/api/search' && request.query.q === q), 'the site search was asked');
  });
});
