import { test } from 'node:test';
import assert from 'node:assert/strict';

import { COMMENT, END, EOF, HtmlTokenizer, RAWTEXT, RCDATA, SCRIPT_DATA, TEXT } from '../src/htmlTokens.js';

// The tokens of `markup` as short strings, raw text read after the tags the tree builder reads it after.
function tokens(markup) {
  const RAW = { script: SCRIPT_DATA, style: RAWTEXT, title: RCDATA, textarea: RCDATA };
  const reader = new HtmlTokenizer(markup);
  const out = [];
  for (let kind = reader.next(); kind !== EOF; kind = reader.next()) {
    const source = markup.slice(reader.from, reader.to);
    if (kind === TEXT) out.push(`text ${source}`);
    else if (kind === COMMENT) out.push(`comment ${source}`);
    else if (kind === END) out.push(`/${reader.name}`);
    else {
      out.push([reader.name, ...reader.attributes.map(([name, value]) => (value === '' ? name : `${name}=${value}`)), ...(reader.selfClosing ? ['/'] : [])].join(' '));
      if (RAW[reader.name]) reader.rawText(RAW[reader.name]);
    }
  }
  return out;
}

test('tokens: tags, attributes and comments end where the engine ends them', () => {
  const cases = [
    ['a<b>c</b>', ['text a', 'b', 'text c', '/b']],
    ['<P Class=x CLASS=y id="a>b" title=\'c"d\' data-x=1>', ['p class=x id=a>b title=c"d data-x=1']],
    ['<b =x a=1/ c / >', ['b =x a=1/ c']],
    ['<b a=1 b c d e f g h i A=2 j>', ['b a=1 b c d e f g h i j']],
    ['<br/><b/>', ['br /', 'b /']],
    ['<b\0 x><b\rx>', ['b\0 x', 'b x']],
    ['a < b <3 <', ['text a < b <3 <']],
    ['<!--a-->b<!-->c<!--->d<!---->e<!--x--!>f', ['comment <!--a-->', 'text b', 'comment <!-->', 'text c', 'comment <!--->', 'text d', 'comment <!---->', 'text e', 'comment <!--x--!>', 'text f']],
    ['<!DOCTYPE html "a>b<!x>c<?y>d</ z>e</>f', ['comment <!DOCTYPE html "a>', 'text b', 'comment <!x>', 'text c', 'comment <?y>', 'text d', 'comment </ z>', 'text e', 'comment </>', 'text f']],
    ['<![CDATA[<b>]]>', ['comment <![CDATA[<b>', 'text ]]>']],
    // Cut off by the end: no token, and nothing after it.
    ['a<b title="x>', ['text a']],
    ['a<!--b', ['text a', 'comment <!--b']],
    ['a<b', ['text a']],
    ['a</', ['text a</']],
  ];
  for (const [markup, expected] of cases) assert.deepEqual(tokens(markup), expected, JSON.stringify(markup));
});

test('tokens: raw text runs to the end tag of its own element, which may carry attributes', () => {
  const cases = [
    ['<title><b>&amp;</title ><p>', ['title', 'text <b>&amp;', '/title', 'p']],
    ['<style></styles></style x=">"><p>', ['style', 'text </styles>', '/style', 'p']],
    ['<textarea></TEXTAREA>', ['textarea', '/textarea']],
    ['<style><p>', ['style', 'text <p>']],
    // "<!--" in a script hides an end tag inside a "<script>"; "-->" ends that.
    ['<script><!--<script></script>x</script>--><p>', ['script', 'text <!--<script></script>x', '/script', 'text -->', 'p']],
    ['<script><!--<script>--></script><p>', ['script', 'text <!--<script>-->', '/script', 'p']],
    ['<script><!--</script><p>', ['script', 'text <!--', '/script', 'p']],
    ['<script><!--<scripts></script><p>', ['script', 'text <!--<scripts>', '/script', 'p']],
    ['<script><!-- --><script></script><p>', ['script', 'text <!-- --><script>', '/script', 'p']],
  ];
  for (const [markup, expected] of cases) assert.deepEqual(tokens(markup), expected, JSON.stringify(markup));
});
