#!/usr/bin/env node
// Makes the pack that ships beside the executable as "archive.zarvelon".
//   --sources sample --check                        checks the sample's sources only
//   --sources sample --key <file> --out <file>      makes the sample pack, signed with the key
//   --ship <pack> --out <file>                      ships a pack made elsewhere (the maker's) as it is
// With --public-key <base64>, the program's pack key: a sample signed with another key, or a shipped
// pack that does not verify under it, is refused, since the program would refuse it on its first start.
import { readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { parseArgs } from 'node:util';

import {
  checkSources, packFile, packFileVerifies, packJson, publicKeyBase64, readSigningKey, readSources,
} from './sample_pack.mjs';

const USAGE =
  'usage: build_sample_pack.mjs --sources <dir> --check\n' +
  '       build_sample_pack.mjs --sources <dir> --key <file> --out <file> [--public-key <base64>]\n' +
  '       build_sample_pack.mjs --ship <pack> --out <file> [--public-key <base64>]';

// Written beside the target and renamed, so a failed run never leaves half a pack.
function writeWhole(path, bytes) {
  const temporary = `${path}.part`;
  try {
    writeFileSync(temporary, bytes);
    renameSync(temporary, path);
  } catch (error) {
    rmSync(temporary, { force: true });
    throw error;
  }
}

function ship(values) {
  const file = readFileSync(values.ship);
  const expected = values['public-key'];
  if (expected && !packFileVerifies(file, expected)) {
    console.error(`shipped archive: ${values.ship} is not a pack signed for the program's key ${expected}`);
    return 1;
  }
  writeWhole(values.out, file);
  console.log(`shipped archive: ${values.ship} -> ${values.out}`);
  return 0;
}

function makeSample(values) {
  const sources = readSources(values.sources);
  const faults = checkSources(sources);
  if (faults.length > 0) {
    for (const fault of faults) console.error(`${values.sources}/${fault}`);
    console.error(`sample archive: ${faults.length} fault(s) in the sources`);
    return 1;
  }
  const pack = packJson(sources);
  if (values.check) {
    console.log(`sample archive: ${pack.catalog.length} articles, ${pack.bodies.length} bodies, sources sound`);
    return 0;
  }

  const key = readSigningKey(values.key);
  const expected = values['public-key'];
  if (expected && publicKeyBase64(key) !== expected) {
    console.error(`sample archive: the key ${values.key} does not match the program's pack key ${expected}`);
    return 1;
  }
  writeWhole(values.out, packFile(pack, key));
  console.log(`sample archive: ${pack.catalog.length} articles, ${pack.bodies.length} bodies -> ${values.out}`);
  return 0;
}

function main() {
  const { values } = parseArgs({
    options: {
      sources: { type: 'string' },
      key: { type: 'string' },
      out: { type: 'string' },
      ship: { type: 'string' },
      'public-key': { type: 'string' },
      check: { type: 'boolean', default: false },
    },
  });
  if (values.ship && values.out) return ship(values);
  if (values.sources && (values.check || (values.key && values.out))) return makeSample(values);
  console.error(USAGE);
  return 2;
}

try {
  process.exitCode = main();
} catch (error) {
  console.error(`sample archive: ${error.message}`);
  process.exitCode = 1;
}
