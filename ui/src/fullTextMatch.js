// The full-text (FTS5 MATCH) expression of a search text: every word, also behind the Hebrew prefixes and
// as its abbreviation or expansion, as a prefix search. Pure functions, no DOM and no commands.
import { tokenize } from './hebrewNormal.js';

const HEBREW_LETTER = /^[\u05D0-\u05EA]$/;

export const PREFIXES = Object.freeze(['ו', 'ה', 'ב', 'כ', 'ל', 'מ', 'ש', 'וה', 'וב', 'וכ', 'ול', 'ומ', 'וש', 'כש', 'וכש', 'שה', 'מה', 'שב', 'של', 'דה', 'ד', 'וד']);

const MAX_QUERY_TOKENS = 12;

export function prefixVariants(token) {
  return HEBREW_LETTER.test(token.charAt(0)) ? [token, ...PREFIXES.map((prefix) => prefix + token)] : [token];
}

// An abbreviation side of blanks only would be the empty phrase, which matches no article (and, ANDed with
// the other words, empties the whole search), and its empty piece, as a term, would mark every word of an
// excerpt.
const isBlank = (text) => typeof text !== 'string' || text.trim() === '';

function writeVariant(variant) {
  const phrase = `"${variant.replaceAll('"', '')}"`;
  return variant.includes(' ') ? phrase : `${phrase} *`;
}

export function buildMatch(query, abbreviations = []) {
  const tokens = tokenize(query).slice(0, MAX_QUERY_TOKENS);
  if (tokens.length === 0) return null;

  const terms = new Set();
  const groups = tokens.map((token) => {
    const variants = new Set(prefixVariants(token));
    for (const { from, to } of abbreviations) {
      if (from === token && !isBlank(to)) variants.add(to);
      if (to === token && !isBlank(from)) variants.add(from);
    }
    for (const variant of variants) {
      for (const piece of variant.split(' ')) if (piece !== '') terms.add(piece);
    }
    const written = [...variants].map(writeVariant);
    return written.length > 1 ? `(${written.join(' OR ')})` : written[0];
  });

  return { match: groups.join(' AND '), terms: [...terms] };
}
