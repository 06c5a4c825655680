#!/usr/bin/env node
// Makes the shipped sample archive from the sources under sample/:
//   node tools/build_sample_pack.mjs --sources sample --key <key file> --out build/archive.zarvelon
//                                    [--public-key <base64>]
//   node tools/build_sample_pack.mjs --sources sample --check
// --check only checks the sources. --public-key is the key the program verifies packs with: a signing
// key that does not match it would make a pack that the program refuses on its first start.
import { renameSync, rmSync, writeFileSync } from 'node:fs';
import { parseArgs } from 'node:util';

import { checkSources, packFile, packJson, publicKeyBase64, readSigningKey, readSources } from './sample_pack.mjs';

const USAGE = 'usage: build_sample_pack.mjs --sources <dir> (--check | --key <file> --out <file> [--public-key <base64>])';

function main() {
  const { values } = parseArgs({
    options: {
      sources: { type: 'string' },
      key: { type: 'string' },
      out: { type: 'string' },
      'public-key': { type: 'string' },
      check: { type: 'boolean', default: false },
    },
  });
  if (!values.sources || (!values.check && (!values.key || !values.out))) {
    console.error(USAGE);
    return 2;
  }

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
  // Written beside the target and renamed, so a failed run never leaves half a pack.
  const temporary = `${values.out}.part`;
  try {
    writeFileSync(temporary, packFile(pack, key));
    renameSync(temporary, values.out);
  } catch (error) {
    rmSync(temporary, { force: true });
    throw error;
  }
  console.log(`sample archive: ${pack.catalog.length} articles, ${pack.bodies.length} bodies -> ${values.out}`);
  return 0;
}

try {
  process.exitCode = main();
} catch (error) {
  console.error(`sample archive: ${error.message}`);
  process.exitCode = 1;
}
