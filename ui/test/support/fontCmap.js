// The characters a woff or woff2 font file holds: its cmap table, read without a font library.
import { brotliDecompressSync, inflateSync } from 'node:zlib';

// The cmap table's bytes, from a WOFF 1 file (each table zlib-compressed on its own).
function woffCmap(bytes) {
  const tables = bytes.readUInt16BE(12);
  for (let index = 0; index < tables; index++) {
    const entry = 44 + index * 20;
    if (bytes.toString('latin1', entry, entry + 4) !== 'cmap') continue;
    const offset = bytes.readUInt32BE(entry + 4);
    const stored = bytes.readUInt32BE(entry + 8);
    const length = bytes.readUInt32BE(entry + 12);
    const data = bytes.subarray(offset, offset + stored);
    return stored < length ? inflateSync(data) : data;
  }
  throw new Error('no cmap table');
}

// WOFF 2 tags by their index in the format's list of known tables, as far as the cmap needs.
const KNOWN_TAGS = ['cmap', 'head', 'hhea', 'hmtx', 'maxp', 'name', 'OS/2', 'post', 'cvt ', 'fpgm', 'glyf', 'loca', 'prep'];

function base128(bytes, at) {
  let value = 0;
  for (let index = 0; index < 5; index++) {
    const byte = bytes[at.offset++];
    value = value * 128 + (byte & 0x7f);
    if (!(byte & 0x80)) return value;
  }
  throw new Error('bad UIntBase128');
}

// The cmap table's bytes, from a WOFF 2 file (all tables in one brotli stream; cmap is never
// transformed, but the tables before it may be, which changes their length in the stream).
function woff2Cmap(bytes) {
  const tables = bytes.readUInt16BE(12);
  const compressed = bytes.readUInt32BE(20);
  const at = { offset: 48 };
  let start = 0;
  let cmap = null;
  for (let index = 0; index < tables; index++) {
    const flags = bytes[at.offset++];
    const known = flags & 0x3f;
    let tag;
    if (known === 0x3f) {
      tag = bytes.toString('latin1', at.offset, at.offset + 4);
      at.offset += 4;
    } else {
      tag = KNOWN_TAGS[known] ?? `#${known}`;
    }
    const version = flags >> 6;
    let length = base128(bytes, at);
    const transformed = tag === 'glyf' || tag === 'loca' ? version === 0 : version !== 0;
    if (transformed) length = base128(bytes, at);
    if (tag === 'cmap') cmap = { start, length };
    start += length;
  }
  if (!cmap) throw new Error('no cmap table');
  const stream = brotliDecompressSync(bytes.subarray(at.offset, at.offset + compressed));
  return stream.subarray(cmap.start, cmap.start + cmap.length);
}

// The code points a cmap maps to a glyph, from its Unicode subtables (formats 4 and 12).
function codePoints(cmap) {
  const found = new Set();
  const subtables = cmap.readUInt16BE(2);
  for (let index = 0; index < subtables; index++) {
    const platform = cmap.readUInt16BE(4 + index * 8);
    const encoding = cmap.readUInt16BE(6 + index * 8);
    if (!(platform === 0 || (platform === 3 && (encoding === 1 || encoding === 10)))) continue;
    const table = cmap.readUInt32BE(8 + index * 8);
    const format = cmap.readUInt16BE(table);
    if (format === 4) {
      const segments = cmap.readUInt16BE(table + 6) / 2;
      const ends = table + 14;
      const starts = ends + segments * 2 + 2;
      const deltas = starts + segments * 2;
      const rangeOffsets = deltas + segments * 2;
      for (let segment = 0; segment < segments; segment++) {
        const first = cmap.readUInt16BE(starts + segment * 2);
        const last = cmap.readUInt16BE(ends + segment * 2);
        const delta = cmap.readUInt16BE(deltas + segment * 2);
        const rangeOffsetAt = rangeOffsets + segment * 2;
        const rangeOffset = cmap.readUInt16BE(rangeOffsetAt);
        for (let code = first; code <= last && code !== 0xffff; code++) {
          let glyph = code;
          if (rangeOffset !== 0) glyph = cmap.readUInt16BE(rangeOffsetAt + rangeOffset + (code - first) * 2);
          if (rangeOffset === 0 || glyph !== 0) glyph = (glyph + delta) & 0xffff;
          if (glyph !== 0) found.add(code);
        }
      }
    } else if (format === 12) {
      const groups = cmap.readUInt32BE(table + 12);
      for (let group = 0; group < groups; group++) {
        const at = table + 16 + group * 12;
        for (let code = cmap.readUInt32BE(at); code <= cmap.readUInt32BE(at + 4); code++) found.add(code);
      }
    }
  }
  return found;
}

// The code points of a font file, by its signature.
export function fontCodePoints(bytes) {
  const signature = bytes.toString('latin1', 0, 4);
  if (signature === 'wOFF') return codePoints(woffCmap(bytes));
  if (signature === 'wOF2') return codePoints(woff2Cmap(bytes));
  throw new Error(`not a woff or woff2 file: ${JSON.stringify(signature)}`);
}
