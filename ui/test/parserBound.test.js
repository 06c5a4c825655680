import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { readSources } from '../../tools/sample_pack.mjs';
import { BODY_BUDGET } from '../src/articleBody.js';
import { parserElementBound } from '../src/parserBound.js';
import { parse } from './support/dom.js';
import { multiplyingBodies } from './support/multiplyingBodies.js';

const BUDGET = BODY_BUDGET.elements;
const each = (count, piece) => Array.from({ length: count }, (_, i) => piece(i)).join('');
const MULTIPLYING_BODIES = multiplyingBodies();
const MULTIPLIED = MULTIPLYING_BODIES[0].body;

// Where the engine's count is known, the bound gives it exactly; where the bound cannot follow the
// parser, it gives more, never less.
test("the bound follows the parser's list of formatting elements", () => {
  const cases = [
    // Each element once.
    ['<h2>כותרת</h2><p>a <b>b</b> <a href="#x">c</a><br>d</p>', 4 + 1],
    // Each block after a paragraph that left <b> open gets a copy of it.
    [`<p><b>הערה:</p>${'<p>x</p>'.repeat(100)}`, 2 + 100 * 2],
    // No more than three alike on the list, whatever the attributes' order, case and quotes.
    ['<p><b>x</p>'.repeat(300), 1494],
    [each(300, (i) => (i % 2 ? '<p><b id=y class=x>x</p>' : "<p><B CLASS='x' id=\"y\">x</p>")), 1494],
    // An end tag of a paragraph that is not open makes an empty one.
    ['<p>a<div>b</div></p>'.repeat(300), 900],
    // 400 on the list, copied into each of 2,000 blocks.
    [MULTIPLIED, 802_401],
  ];
  for (const [markup, elements] of cases) assert.equal(parserElementBound(markup), elements, markup.slice(0, 80));
});

test('the bound passes the budget for every body the parser multiplies, and stops there', () => {
  for (const { name, body } of MULTIPLYING_BODIES) {
    const bound = parserElementBound(body, BUDGET);
    assert.ok(bound > BUDGET && bound < 2 * BUDGET, `${name}: ${bound}`);
  }
});

test('markup the parser reads in ways the bound does not follow is counted blindly after it', () => {
  const tail = each(40, (i) => `<b data-k="${i}">`) + '<div>x</div>'.repeat(600);
  for (const before of ['<svg><title>', '<svg><![CDATA[', '<math><mi>', '<select>', '<col><textarea><template>', '<template></template><col>']) {
    assert.ok(parserElementBound(before + tail) > BUDGET, before);
  }
  // Without such a tail they stay small.
  assert.ok(parserElementBound(`<p>x</p><svg><circle r="1"/></svg>${'<p>y</p>'.repeat(100)}`) < 1000);
});

test('the worst markups: raw text, comments and cut-off tags hide what they hold; NUL names no element', () => {
  const cases = [
    ['a million "<"', '<'.repeat(1_000_000), 0],
    ['a tag cut off by the end', `<p>x</p><b title='${MULTIPLIED}`, 1],
    ['a comment cut off by the end', `<p>x</p><!--${MULTIPLIED}`, 1],
    ['a script', `<script>${MULTIPLIED}</script>`, 1],
    ['a script with a script in a comment', `<script><!--<script></script>${MULTIPLIED}</script>--></script>`, 1],
    ['a textarea', `<textarea>${MULTIPLIED}`, 1],
    ['plaintext', `<plaintext>${MULTIPLIED}</plaintext>`, 1],
    ['NUL in the names', MULTIPLIED.replaceAll('<b ', '<b\0 '), 2401],
    // Outside SVG and MathML, CDATA ends at the first ">": here it takes the first <div>, so that nothing
    // closes the <b>.
    ['CDATA', `<![CDATA[${MULTIPLIED}]]>`, 2400],
  ];
  for (const [name, markup, elements] of cases) assert.equal(parserElementBound(markup), elements, name);
  // An end tag in a script's comment ends the script, unless "<script>" came before it there.
  assert.ok(parserElementBound(`<script><!--</script>${MULTIPLIED}`, BUDGET) > BUDGET);
  // 5 MB of start tags: the bound stops at the budget.
  assert.equal(parserElementBound('<b>'.repeat(1_700_000), BUDGET), BUDGET + 1);
});

test("real bodies stay far below the budget: the sample's, and sloppy ones", () => {
  const root = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'sample');
  for (const { article } of readSources(root).articles) {
    const elements = parse(article.body_html).querySelectorAll('*').length;
    const bound = parserElementBound(article.body_html);
    assert.ok(bound <= 2 * elements && bound < BUDGET / 20, `${article.id}: ${bound} for ${elements}`);
  }
  // Elements left open before many paragraphs.
  assert.ok(parserElementBound(`<b><i><u>${'<p>פסקה</p>\n'.repeat(2000)}`) < BUDGET / 2);
  assert.ok(parserElementBound(`<p><b>הערה:</p><p><a href="#a">קישור<p><font color="red">אדום</p>${'<p>פסקה <b>חזקה</b></p>\n'.repeat(2000)}`) < BUDGET / 2);
});
