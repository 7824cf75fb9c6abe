// The package's polygonize and node: the shared table of polygon cases
// (tests/data/polygon_cases.json, which the tool and the Python module run
// too), a crossing's Z, the options' checks, and no memory left behind.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join as joinPath } from 'node:path';
import { describe, test } from 'node:test';

import { loadPackage, repo } from './helpers.mjs';

const polyjoin = await loadPackage();
const { cases } = JSON.parse(readFileSync(joinPath(repo, 'tests', 'data', 'polygon_cases.json'), 'utf8'));

// The table's option names, as JavaScript spells them.
const camel = (name) => name.replace(/_(.)/g, (_, c) => c.toUpperCase());

// Ragged arrays back to nested lists of [x, y] (or [x, y, z]).
function nested(coords, offsets, dims, from = 0, to = offsets.length - 1) {
  const lines = [];
  for (let i = from; i < to; ++i) {
    const line = [];
    for (let v = offsets[i]; v < offsets[i + 1]; ++v) {
      line.push(Array.from(coords.subarray(dims * v, dims * v + dims)));
    }
    lines.push(line);
  }
  return lines;
}

function polygonsOf(result, dims = 2) {
  const polygons = [];
  for (let p = 0; p + 1 < result.polygonOffsets.length; ++p) {
    polygons.push(nested(result.coords, result.ringOffsets, dims, result.polygonOffsets[p],
                         result.polygonOffsets[p + 1]));
  }
  return polygons;
}

describe('polygonize gives the shared table\'s polygons', () => {
  for (const c of cases) {
    test(c.name, () => {
      const options = {};
      for (const [name, value] of Object.entries(c.options)) {
        if (name !== 'polygons') options[camel(name)] = value;
      }
      if (c.groups) options.groups = Uint32Array.from(c.groups);
      const result = polyjoin.polygonize(Float64Array.from(c.segments.flat()), options);
      assert.deepEqual(polygonsOf(result), c.polygons);
      assert.deepEqual(nested(result.lineCoords, result.lineOffsets, 2), c.lines ?? []);
      assert.deepEqual([result.holes, result.dangles, result.cutEdges],
                       [c.holes, c.dangles, c.cut_edges]);
    });
  }
});

test('a crossing\'s point takes its Z along its own segment', () => {
  const result = polyjoin.polygonize3d(new Float64Array([
    0, 0, 0, 10, 0, 10, 10, 0, 10, 0, 10, 20, 0, 10, 20, 0, 0, 0, 4, -2, 100, 4, 2, 300]),
  { node: 'crossings' });
  assert.deepEqual(polygonsOf(result, 3),
                   [[[[0, 0, 0], [4, 0, 4], [10, 0, 10], [0, 10, 20], [0, 0, 0]]]]);
});

test('node splits where ends lie on others and names each piece\'s origin', () => {
  const segments = new Float64Array([0, 0, 10, 0, 5, 0, 5, 5, 0, 3, 10, 3]);
  const ends = polyjoin.node(segments);
  assert.deepEqual(Array.from(ends.segments), [0, 0, 5, 0, 5, 0, 10, 0, 5, 0, 5, 5, 0, 3, 10, 3]);
  assert.deepEqual(Array.from(ends.origins), [0, 0, 1, 2]);
  const crossings = polyjoin.node(segments, { node: 'crossings' });
  assert.deepEqual(Array.from(crossings.origins), [0, 0, 1, 1, 2, 2]);
  assert.deepEqual(Array.from(crossings.segments.subarray(4 * 2, 4 * 4)), [5, 0, 5, 3, 5, 3, 5, 5]);
});

test('the options are the request\'s, and a join refuses polygons', () => {
  const square = new Float64Array([0, 0, 1, 0, 1, 0, 1, 1, 1, 1, 0, 1, 0, 1, 0, 0]);
  assert.throws(() => polyjoin.polygonize(square, { directed: true }), {
    name: 'RangeError', message: /polygons cannot be given with directed/ });
  assert.throws(() => polyjoin.polygonize(square, { node: 'everywhere' }), {
    name: 'RangeError', message: /node must be "none", "ends" or "crossings"/ });
  assert.throws(() => polyjoin.polygonize(square, { collect: true }), {
    name: 'TypeError', message: /polygonize takes node, .* not collect/ });
  assert.throws(() => polyjoin.join(square, { polygons: true }), {
    name: 'RangeError', message: 'polygons: this call joins lines; polygonize builds polygons' });
  assert.throws(() => polyjoin.convert('0 0 1 0\n', { from: 'txt', to: 'wkt', polygons: true }), {
    message: 'polygons: this call joins lines; polygonize builds polygons' });
});

test('no call leaves memory behind', () => {
  const square = new Float64Array([0, 0, 1, 0, 1, 0, 1, 1, 1, 1, 0, 1, 0, 1, 0, 0]);
  polyjoin.polygonize(square);
  const before = polyjoin.memoryInUse();
  for (let i = 0; i < 3; ++i) {
    polyjoin.polygonize(square, { keepLines: true, node: 'crossings' });
    polyjoin.node(square);
    assert.throws(() => polyjoin.polygonize(square, { directed: true }));
  }
  assert.equal(polyjoin.memoryInUse(), before);
});
