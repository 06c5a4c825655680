import { afterEach, beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';

import {
  SEND_ERRORS,
  chosenFiles,
  emailLooksValid,
  fileName,
  holdsInput,
  left,
  pickFiles,
  sendErrors,
  sendFields,
  sendView,
  sentMessage,
  submitSend,
} from '../src/views/send.js';
import { parse } from './support/dom.js';
import { callOnOwnThread } from './support/ownThread.js';
import { fakeNative } from './support/native.js';

let native;

beforeEach(() => {
  native = fakeNative();
  native.archive.article({ id: 7, title: 'על <חזקה>' });
});

afterEach(() => native.restore());

const view = async (query) => parse(await sendView(new URLSearchParams(query)));
const errorsShown = (form) => Object.fromEntries(form.querySelectorAll('.err').map((slot) => [slot.getAttribute('data-for'), slot.textContent]));

async function filledForm({ query = '', files = ['/home/u/a.docx'], email = 'me@site.org', consent = true } = {}) {
  const root = await view(query);
  const form = root.querySelector('form');
  native.on('host:open_dialog', () => files);
  if (files) await pickFiles(form);
  form.querySelector('#email').value = email;
  form.querySelector('[name="consent"]').checked = consent;
  return form;
}

test('a new submission: heading, no notice, empty data-re, every field in order', async () => {
  const root = await view('');
  assert.equal(root.querySelector('h1').textContent, 'שליחת זרוולה או מאמר');
  assert.equal(root.querySelector('.notice'), null);
  const form = root.querySelector('form');
  assert.equal(form.getAttribute('class'), 'submit app-send');
  assert.equal(form.getAttribute('data-re'), '');
  assert.equal(form.hasAttribute('novalidate'), true); // the form's own messages, not the engine's
  assert.deepEqual(native.calls, []);

  const [file, email, display, name, inst] = form.querySelectorAll('div.field');
  assert.equal(file.querySelector('span.label').textContent, 'הקובץ');
  assert.equal(file.querySelector('p').getAttribute('style'), 'margin:0');
  assert.equal(file.querySelector('[data-action="pick-files"]').textContent, 'בחירת קובץ…');
  assert.equal(file.querySelector('span.files.muted.small').textContent, 'Word, \u200FPDF או צילום, עד 25MB');
  const input = email.querySelector('input');
  assert.deepEqual(['type', 'id', 'name', 'autocomplete'].map((n) => input.getAttribute(n)), ['email', 'email', 'email', 'off']);
  assert.equal(email.querySelector('span.muted.small').textContent, 'אליו יגיע הקישור לאישור, והודעה כשהזרוולה מתפרסמת. הוא לא מוצג באתר.');
  assert.deepEqual(display.querySelectorAll('input').map((radio) => [radio.value, radio.checked]), [
    ['name', true],
    ['anon', false],
  ]);
  assert.equal(name.querySelector('label').textContent, 'שם (לא חובה)');
  assert.equal(inst.querySelector('label').textContent, 'ישיבה או כולל (לא חובה)');
  assert.deepEqual(form.querySelectorAll('label.check').map((label) => label.textContent), [
    ' להציג את המייל שלי ליד הזרוולה, לתגובות',
    ' אני הכותב, ומותר לפרסם את הזרוולה במאגר',
  ]);
  assert.deepEqual(form.querySelectorAll('.err').map((slot) => slot.getAttribute('data-for')), ['file', 'email', 'consent']);
  assert.equal(form.querySelector('p.send-msg').getAttribute('role'), 'status');
  assert.equal(form.querySelector('button[type="submit"]').textContent, 'שליחה');
  assert.equal(
    form.children[form.children.length - 1].textContent,
    'אין רשת? הזרוולה תישמר במחשב ותישלח בסנכרון הבא. עד אז המייל והקובץ שמורים כאן, ונמחקים אחרי השליחה.',
  );
});

test('a response names the answered article and says ההערה', async () => {
  const root = await view('re=7');
  assert.equal(root.querySelector('h1').textContent, 'הערה על זרוולה');
  const notice = root.querySelector('p.notice');
  assert.equal(notice.textContent, 'על: על <חזקה>');
  assert.equal(notice.querySelector('a').getAttribute('href'), '#/zarvela/7');
  assert.equal(root.querySelector('form').getAttribute('data-re'), '7');
  assert.match(root.querySelector('form').textContent, /לפרסם את ההערה במאגר/);
});

test('an answered id that is unknown or not a number gives the new-submission form', async () => {
  for (const query of ['re=99', 're=abc', 're=0']) {
    const root = await view(query);
    assert.equal(root.querySelector('.notice'), null, query);
    assert.equal(root.querySelector('form').getAttribute('data-re'), '');
  }
  assert.deepEqual(native.calls.map((call) => call.args.params), [[99]]);
});

test('picking files: a cancel keeps the choice, a new choice replaces it, names are shown', async () => {
  const form = (await view('')).querySelector('form');
  native.on('host:open_dialog', (args) => {
    assert.deepEqual(args.options, { multiple: true, filters: [{ name: 'זרוולה', extensions: ['doc', 'docx', 'pdf', 'jpg', 'jpeg', 'png', 'heic'] }] });
    return ['/home/u/a.docx', 'C:\\Users\\u\\b.pdf'];
  });
  await pickFiles(form);
  assert.deepEqual(chosenFiles(), ['/home/u/a.docx', 'C:\\Users\\u\\b.pdf']);
  assert.equal(form.querySelector('.files').textContent, 'a.docx, b.pdf');

  native.on('host:open_dialog', () => null);
  await pickFiles(form);
  assert.deepEqual(chosenFiles(), ['/home/u/a.docx', 'C:\\Users\\u\\b.pdf']);

  native.on('host:open_dialog', () => '/tmp/c.png');
  await pickFiles(form);
  assert.deepEqual(chosenFiles(), ['/tmp/c.png']);
  assert.equal(form.querySelector('.files').textContent, 'c.png');
  assert.equal(fileName('plain'), 'plain');

  await sendView(new URLSearchParams(''));
  assert.deepEqual(chosenFiles(), []);
});

test('chosen files hold the form on screen until the view is left, which forgets them', async () => {
  const root = await view('');
  native.on('host:open_dialog', () => ['/home/u/a.pdf']);
  await pickFiles(root.querySelector('form'));
  assert.equal(holdsInput(root), true);
  left();
  assert.deepEqual(chosenFiles(), []);
  assert.equal(holdsInput(root), false);
});

test('fields: trimmed, empty ones left out, re added for a response', () => {
  assert.deepEqual(
    sendFields(
      [
        ['email', ' a@b.cd '],
        ['display', 'name'],
        ['name', '  '],
        ['inst', ''],
        ['consent', 'yes'],
      ],
      '',
    ),
    { email: 'a@b.cd', display: 'name', consent: 'yes' },
  );
  assert.deepEqual(sendFields([['display', 'anon']], '7'), { display: 'anon', re: '7' });
});

test('validation checks the file, the address and the consent at once', () => {
  assert.deepEqual(sendErrors({}, []), SEND_ERRORS);
  const ok = { email: 'a@b.cd', consent: 'yes' };
  assert.deepEqual(sendErrors(ok, ['/a']), {});
  for (const email of ['a b@c.de', 'a@b@c.de', 'a@.bc', 'a@bc.', 'a@bc', '@b.cd']) {
    assert.deepEqual(sendErrors({ ...ok, email }, ['/a']), { email: SEND_ERRORS.email }, email);
  }
  assert.deepEqual(sendErrors({ ...ok, email: 'a@b.c.d' }, ['/a']), {});
});

test('the address check reads an address once, however many periods it holds', async (t) => {
  // The shape as one pattern, fine on short texts.
  const shape = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
  const pieces = ['a', '.', '@', ' ', '\t', 'ש'];
  for (let n = 0; n < 6 ** 5; n++) {
    let text = '';
    for (let rest = n, length = 1 + (n % 5); length > 0; length--, rest = Math.floor(rest / 6)) text += pieces[rest % 6];
    assert.equal(emailLooksValid(text), shape.test(text), JSON.stringify(text));
  }
  // Read again from every period, this took minutes.
  const long = `a@${'.'.repeat(300_000)} `;
  await t.test('a long run of periods', { timeout: 10_000 }, async () => {
    assert.equal(await callOnOwnThread(new URL('../src/views/send.js', import.meta.url), 'emailLooksValid', long), false);
  });
});

test('a form with all three faults shows all three; fixing the address clears only its message', async () => {
  const form = await filledForm({ files: null, email: 'me@site', consent: false });
  await submitSend(form);
  assert.deepEqual(errorsShown(form), SEND_ERRORS);
  form.querySelector('#email').value = 'me@site.org';
  await submitSend(form);
  assert.deepEqual(errorsShown(form), { file: SEND_ERRORS.file, email: '', consent: SEND_ERRORS.consent });
  assert.equal(native.sent('send').length, 0);
});

test('a queued submission resets the form and empties the files', async () => {
  const form = await filledForm();
  form.querySelector('#name').value = '  ראובן ';
  form.querySelector('[value="anon"]').checked = true;
  form.querySelector('[value="name"]').checked = false;
  let buttonWhileSending;
  native.on('send', () => {
    buttonWhileSending = form.querySelector('button[type="submit"]').disabled;
    assert.equal(form.querySelector('.send-msg').textContent, 'שולח…');
    return { status: 'queued' };
  });
  await submitSend(form);
  assert.deepEqual(native.sent('send')[0].args, {
    kind: 'submit',
    fields: { email: 'me@site.org', display: 'anon', name: 'ראובן', consent: 'yes' },
    files: ['/home/u/a.docx'],
  });
  assert.equal(buttonWhileSending, true);
  assert.equal(form.querySelector('button[type="submit"]').disabled, false);
  assert.equal(form.querySelector('.send-msg').innerHTML, '<strong>הזרוולה נשמרה במחשב.</strong> אין עכשיו רשת; היא תישלח בסנכרון הבא.');
  assert.equal(form.querySelector('#email').value, '');
  assert.equal(form.querySelector('[value="name"]').checked, true);
  assert.equal(form.querySelector('[name="consent"]').checked, false);
  assert.equal(form.querySelector('.files').textContent, '');
  assert.deepEqual(chosenFiles(), []);
});

test('the message after a sent submission depends on the site\'s answer', () => {
  assert.equal(sentMessage({ status: 'sent', answer: { sent: 'review' } }, 'ההערה'), '<strong>ההערה התקבלה.</strong> המייל שלך כבר מאושר, אז היא עברה ישר לבדיקה.');
  for (const answer of [{ sent: 'confirm' }, null, 'text']) {
    assert.equal(
      sentMessage({ status: 'sent', answer }, 'הזרוולה'),
      '<strong>הזרוולה התקבלה.</strong> שלחנו מייל עם קישור לאישור. אחרי שתלחץ עליו, היא תעבור לבדיקה.',
    );
  }
});

test('a response carries re and its messages say ההערה', async () => {
  const form = await filledForm({ query: 're=7' });
  native.on('send', () => ({ status: 'sent', answer: { sent: 'review' } }));
  await submitSend(form);
  assert.equal(native.sent('send')[0].args.fields.re, '7');
  assert.match(form.querySelector('.send-msg').innerHTML, /^<strong>ההערה התקבלה\.<\/strong>/);
});

test('a rejection shows the slots it names, clears the message line and keeps values and files', async () => {
  const form = await filledForm();
  native.on('send', () => ({ status: 'rejected', errors: { file: 'הקבצים גדולים מ-25MB', other: 'x' } }));
  await submitSend(form);
  assert.deepEqual(errorsShown(form), { file: 'הקבצים גדולים מ-25MB', email: '', consent: '' });
  assert.equal(form.querySelector('.send-msg').textContent, '');
  assert.equal(form.querySelector('#email').value, 'me@site.org');
  assert.deepEqual(chosenFiles(), ['/home/u/a.docx']);

  native.on('send', () => ({ status: 'rejected', errors: ['not', 'an', 'object'] }));
  await submitSend(form);
  assert.deepEqual(errorsShown(form), { file: '', email: '', consent: '' });
});

test('a failing send shows its escaped text as an error and keeps the form', async () => {
  const form = await filledForm();
  native.on('send', () => new Error('cannot read <a.docx>'));
  await submitSend(form);
  assert.equal(form.querySelector('.send-msg').innerHTML, '<span class="error">cannot read &lt;a.docx&gt;</span>');
  assert.equal(form.querySelector('button[type="submit"]').disabled, false);
  assert.deepEqual(chosenFiles(), ['/home/u/a.docx']);
});
