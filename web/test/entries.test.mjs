// The package's entries and manifest: a CommonJS project takes it (require()
// gives the same API as import, and TypeScript compiles a CommonJS file
// against its declarations, where an ES-module-only package fails with
// TS1479), it names its license, and inputBuffer reads a file in place.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { loadPackage, packageFolder, repo } from './helpers.mjs';

const polyjoin = await loadPackage();

describe('a CommonJS project', () => {
  let project;
  before(() => {
    // A project of its own, with no "type": its .js and .ts files are CommonJS.
    project = mkdtempSync(join(tmpdir(), 'polyjoin-cjs-'));
    writeFileSync(join(project, 'package.json'), '{ "name": "consumer", "private": true }\n');
    mkdirSync(join(project, 'node_modules'));
    symlinkSync(packageFolder, join(project, 'node_modules', 'polyjoin'), 'dir');
  });
  after(() => rmSync(project, { recursive: true, force: true }));

  test('require() gives the API that import gives, joining alike', () => {
    const script = `
      const polyjoin = require('polyjoin');
      const { join, convert, version } = polyjoin;
      const r = join(new Float64Array([1, 0, 2, 0, 0, 0, 1, 0, 2, 0, 2, 1]), { provenance: true });
      console.log(JSON.stringify({ version, same: polyjoin.default.join === join,
        coords: [...r.coords], offsets: [...r.offsets], segments: [...r.segments],
        wkt: convert('LINESTRING (0 0, 1 1)\\nLINESTRING (1 1, 2 0)\\n', { from: 'wkt', to: 'wkt' }) }));`;
    const run = spawnSync(process.execPath, ['-e', script], { cwd: project, encoding: 'utf8' });
    assert.equal(run.status, 0, run.stderr);
    const got = JSON.parse(run.stdout);
    const expected = polyjoin.join(new Float64Array([1, 0, 2, 0, 0, 0, 1, 0, 2, 0, 2, 1]), { provenance: true });
    assert.deepEqual(got, {
      version: polyjoin.version, same: true, coords: [...expected.coords], offsets: [...expected.offsets],
      segments: [...expected.segments],
      wkt: polyjoin.convert('LINESTRING (0 0, 1 1)\nLINESTRING (1 1, 2 0)\n', { from: 'wkt', to: 'wkt' }) });
  });

  test('TypeScript compiles a CommonJS file that imports it', () => {
    writeFileSync(join(project, 'tsconfig.json'), JSON.stringify({
      compilerOptions: { strict: true, noEmit: true, module: 'Node16', moduleResolution: 'Node16',
                         target: 'ES2022', types: [] },
      files: ['consumer.ts'],
    }));
    writeFileSync(join(project, 'consumer.ts'), `import polyjoin, { join, type JoinResult } from 'polyjoin';
const r: JoinResult = join(new Float64Array(8), { decimals: 2 });
const text: string = polyjoin.convert('', { from: 'wkt', to: 'geojson' });
void [r, text];
`);
    const tsc = join(repo, 'web', 'node_modules', 'typescript', 'bin', 'tsc');
    const run = spawnSync(process.execPath, [tsc, '-p', project], { encoding: 'utf8' });
    assert.equal(run.status, 0, run.stdout + run.stderr);
  });
});

test('the package says its license: none granted, and not to be published by mistake', () => {
  const manifest = JSON.parse(readFileSync(join(packageFolder, 'package.json'), 'utf8'));
  assert.deepEqual([manifest.license, manifest.private], ['UNLICENSED', true]);
});

test('a file written into an inputBuffer joins and converts as its bytes do, and the buffer is freed read or not', () => {
  const text = 'LINESTRING (0 0, 1 1)\nLINESTRING (2 0, 1 1)\nLINESTRING (5 5, 6 5)\n';
  const bytes = new TextEncoder().encode(text);
  const filled = (data) => {
    const buffer = polyjoin.inputBuffer(data.length);
    buffer.write(data.subarray(0, 10));
    buffer.write(data.subarray(10));
    return buffer;
  };
  const calls = () => {
    const buffer = filled(bytes);
    assert.throws(() => buffer.write(new Uint8Array(1)), RangeError, 'past its size');
    const opened = polyjoin.openFile(buffer, { from: 'wkt' });
    try {
      assert.equal(new TextDecoder().decode(opened.write('wkt')), polyjoin.convert(text, { from: 'wkt', to: 'wkt' }));
      const view = opened.drawingView();
      const copy = opened.drawing();
      for (const key of ['segments', 'coords', 'offsets', 'closed', 'closedCount']) {
        assert.deepEqual(view[key], copy[key], key);
      }
    } finally {
      opened.free();
    }
    assert.throws(() => polyjoin.openFile(buffer, { from: 'wkt' }), /was read or freed/);
    assert.equal(polyjoin.convert(filled(bytes), { from: 'wkt', to: 'geojson' }),
                 polyjoin.convert(text, { from: 'wkt', to: 'geojson' }));
    assert.throws(() => polyjoin.convert(filled(bytes), { from: 'wkt', to: 'csv', collect: true }), RangeError);
    assert.throws(() => polyjoin.openFile(filled(new TextEncoder().encode('POINT (1 2) x y z')), { from: 'wkt', name: 'bad.wkt' }),
                  /^Error: bad\.wkt:1:/);
  };
  // Once first: the messages' texts are kept for the next ones.
  calls();
  const before = polyjoin.memoryInUse();
  calls();
  assert.equal(polyjoin.memoryInUse(), before);
});
