// Scans of markup from the site (article bodies) that read it once, in time linear in its length. A lazy
// pattern such as /<h2>([\s\S]*?)<\/h2>/g reads on to the end of the text from every start that has no end,
// so a body of many starts and no end would hold the page's only thread for minutes. Pure functions, no DOM.

// The first occurrence of `needle` at or after a position, for positions that never go back: an answer
// still ahead is kept, and "none" stays none, so the text is read at most once for each needle.
function forwardFinder(text, needle) {
  let found = -2; // not looked for yet
  return (from) => {
    if (found === -1 || found >= from) return found;
    found = text.indexOf(needle, from);
    return found;
  };
}

// The elements written as `open` … `close` in `text`, left to right and without overlap, as the lazy pattern
// `open([\s\S]*?)close` (one alternative per kind, tried at each position) finds them: each start takes the
// nearest end of its own kind after it, a start without one is passed over. `kinds` are {open, close};
// the result lists {kind, start, end, contentStart, contentEnd} with `end` just past the close.
export function enclosedRuns(text, kinds) {
  const opens = kinds.map((kind) => forwardFinder(text, kind.open));
  const closes = kinds.map((kind) => forwardFinder(text, kind.close));
  const runs = [];
  for (let from = 0; ; ) {
    let start = -1;
    let which = -1;
    kinds.forEach((kind, index) => {
      const at = opens[index](from);
      if (at !== -1 && (start === -1 || at < start)) {
        start = at;
        which = index;
      }
    });
    if (start === -1) return runs;
    const kind = kinds[which];
    const contentStart = start + kind.open.length;
    const contentEnd = closes[which](contentStart);
    if (contentEnd === -1) {
      from = start + 1;
      continue;
    }
    const end = contentEnd + kind.close.length;
    runs.push({ kind, start, end, contentStart, contentEnd });
    from = end;
  }
}

// `text` with every tag ("<", one or more characters other than ">", ">") taken out, as
// text.replace(/<[^>]+>/g, '') gives it without reading the rest of the text again for every "<".
export function withoutTags(text) {
  const kept = [];
  let written = 0;
  for (let at = text.indexOf('<'); at !== -1; ) {
    const close = text.indexOf('>', at + 1);
    if (close === -1) break; // no tag can end any more
    if (close === at + 1) {
      at = text.indexOf('<', close); // "<>" is no tag
      continue;
    }
    kept.push(text.slice(written, at));
    written = close + 1;
    at = text.indexOf('<', written);
  }
  kept.push(text.slice(written));
  return kept.join('');
}
