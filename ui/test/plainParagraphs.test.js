import { test } from 'node:test';
import assert from 'node:assert/strict';

import { plainParagraphs } from '../src/plainParagraphs.js';

test('plain paragraphs: blocks and line breaks end them; text stays markup text with no tag in it', () => {
  const cases = [
    ['<h2>כותרת</h2>a <b>b</b><i></i>c<br>d<div>e<p>f</div>', ['כותרת', 'a bc', 'd', 'e', 'f']],
    ['<p>a &amp; &lt;b&gt; 5 < 6</p>', ['a &amp; &lt;b&gt; 5 &lt; 6']],
    ['<p>a</p><script>"<p>x</p>"</script><style>p{}</style><title>t</title><textarea>v</textarea><noscript>n</noscript>', ['a']],
    ['<xmp><b>&amp;</b></xmp><plaintext><i>x</i> &lt;', ['&lt;b>&amp;amp;&lt;/b>', '&lt;i>x&lt;/i> &amp;lt;']],
    ['<p> \n\t a \n b </p><p> </p>', ['a b']],
  ];
  for (const [markup, expected] of cases) assert.deepEqual(plainParagraphs(markup), expected, markup);
});
