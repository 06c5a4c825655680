// Small bodies of which the engine's HTML parser builds many elements, each by another rule of its list of
// active formatting elements. The page tests hold the bound on what it builds against them; the window's
// tests also count what the engine really builds.

const each = (count, piece) => Array.from({ length: count }, (_, i) => piece(i)).join('');

// With `keys` formatting elements that differ (so that none counts as a copy of another) and `blocks`
// blocks, into each of which the parser copies those left on its list: of each body it builds about
// keys × blocks elements, 800,000 for the defaults (30 KB of markup).
export function multiplyingBodies(keys = 400, blocks = 2000) {
  const tail = '<div>x</div>'.repeat(blocks);
  return [
    {
      name: 'formatting elements left open, then blocks',
      body: `<div>${each(keys, (i) => `<b data-k="${i}">`)}</div>${tail}`,
    },
    {
      name: 'an end tag that closes a copy the parser dropped from its list (it keeps three alike)',
      body: `<div>${each(keys, (i) => `<b><b><b><b></b></b></b><div><b data-k="${i}"></div></b>`)}</div>${tail}`,
    },
    {
      name: 'an end tag nine blocks from its element (the parser stops adopting after eight)',
      body: `<div>${each(keys, (i) => `<b data-k="${i}">${'<div>'.repeat(9)}</b>${'</div>'.repeat(9)}`)}</div>${tail}`,
    },
    {
      name: 'an end tag inside a select',
      body: `<div>${each(keys, (i) => `<b data-k="${i}"><select></b></select>`)}</div>${tail}`,
    },
    {
      name: 'an end tag inside a table cell',
      body: `<div>${each(keys, (i) => `<b data-k="${i}"><table><td></b></table>`)}</div>${tail}`,
    },
    {
      name: 'a table row that closes what the table holds',
      body: `<table>${each(keys, (i) => `<b data-k="${i}"><tr>x`)}</table>${tail}`,
    },
    {
      name: 'a cell outside a table',
      body: `<div>${each(keys, (i) => `<td><b data-k="${i}"></td>`)}</div>${tail}`,
    },
    {
      name: 'formatting elements inside <noscript>, which the parser reads as markup here',
      body: `<noscript>${each(keys, (i) => `<b data-k="${i}">`)}</noscript>${tail}`,
    },
  ];
}
