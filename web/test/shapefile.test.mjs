// The package's own Shapefile reader against the tool, which reads
// Shapefiles through GDAL: the same output, byte for byte, from Shapefiles
// GDAL wrote, of every line shape type, field type and encoding.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { loadPackage, repo, tool, toolArguments } from './helpers.mjs';

const polyjoin = await loadPackage();
const python = '/usr/bin/python3';
// The Shapefiles are made by GDAL's Python bindings and read by the tool
// through GDAL: both must be there (a tool built without GDAL reads no .shp).
const toolReadsShp = /^Formats: [^;]*\bshp\b[^;]* to read;/m.test(spawnSync(tool, ['--help'], { encoding: 'utf8' }).stdout);
const gdalThere = toolReadsShp && spawnSync(python, ['-c', 'from osgeo import ogr'], { stdio: 'ignore' }).status === 0;

// A Shapefile's files as openShapefile takes them, those that are there.
export function shapefileFiles(folder, stem) {
  const files = {};
  for (const part of ['shp', 'dbf', 'cpg', 'prj']) {
    const path = join(folder, `${stem}.${part}`);
    if (existsSync(path)) files[part] = readFileSync(path);
  }
  return files;
}

describe('Shapefiles read by the package as the tool reads them', { skip: !gdalThere && 'needs GDAL: its Python bindings and a tool built with it' }, () => {
  let folder;
  before(() => {
    folder = mkdtempSync(join(tmpdir(), 'polyjoin-shp-'));
    const made = spawnSync(python, [join(repo, 'web', 'test', 'shapefile-fixture.py'), folder], { encoding: 'utf8' });
    assert.equal(made.status, 0, made.stderr);
  });
  after(() => rmSync(folder, { recursive: true, force: true }));

  const stems = ['lines-utf8', 'lines-latin1', 'lines-cp1252', 'linesz-utf8', 'linesm-utf8', 'lineszm-utf8'];
  const optionSets = [{}, { groupBy: 'name' }, { groupBy: 'lanes,oneway', keep: 'first' },
                      { provenance: true, keep: 'first' }, { decimals: 0, splitAtJunctions: true }];
  for (const stem of stems) {
    test(stem, () => {
      for (const options of optionSets) {
        for (const to of ['geojson', 'csv', 'wkt']) {
          const run = spawnSync(tool, [`${stem}.shp`, ...toolArguments(options), '--to', to],
                                { cwd: folder, encoding: 'utf8' });
          assert.equal(run.status, 0, run.stderr);
          const opened = polyjoin.openShapefile(shapefileFiles(folder, stem), { ...options, name: `${stem}.shp` });
          try {
            assert.equal(new TextDecoder().decode(opened.write(to)), run.stdout,
                         `${stem} to ${to} with ${JSON.stringify(options)}`);
          } finally {
            opened.free();
          }
        }
      }
    });
  }
});

describe('openShapefile', () => {
  test('its errors name the input, and no call leaves memory behind', () => {
    const cases = [
      ['no .shp', {}, TypeError, /needs at least its \.shp/],
      ['not a .shp', { shp: new TextEncoder().encode('LINESTRING (0 0, 1 1)'.padEnd(120)) }, Error,
       /^roads\.shp: not a Shapefile's \.shp/],
      ['an option of the join', { shp: new Uint8Array(100) }, RangeError, /^decimals must be 0 to 15/, { decimals: 99 }],
    ];
    const calls = () => {
      for (const [name, files, type, message, options = {}] of cases) {
        assert.throws(() => polyjoin.openShapefile(files, { name: 'roads.shp', ...options }),
                      (error) => error instanceof type && message.test(error.message), name);
      }
    };
    // Once first, for the buffers the module keeps (its last message).
    calls();
    const before = polyjoin.memoryInUse();
    for (let i = 0; i < 100; ++i) calls();
    assert.equal(polyjoin.memoryInUse(), before);
  });
});

describe('an open file\'s gaps, rows and CRS', () => {
  // Three pieces of a road that miss each other by 0.25 and 0.5, and a
  // stub 3 away.
  const text = 'LINESTRING (0 0, 10 0)\nLINESTRING (10.25 0, 20 0)\nLINESTRING (20.5 0, 30 0)\n' +
               'LINESTRING (30 3, 40 3)\n';

  test('the suggested tolerance closes the gaps up to the size asked, as the tool joins them', () => {
    const before = polyjoin.memoryInUse();
    const opened = polyjoin.openFile(text, { from: 'wkt' });
    try {
      const gaps = opened.gaps();
      assert.deepEqual([...gaps.distances].slice(0, 3), [0.25, 0.5, 3]);
      // Every dangling end, each gap's ends among them.
      assert.equal(gaps.lines.length, 8);
      assert.deepEqual([gaps.points[2 * gaps.pairs[0]], gaps.points[2 * gaps.pairs[1]]], [10, 10.25]);
      for (const [below, polylines] of [[0.1, 4], [0.3, 3], [1, 2], [5, 1]]) {
        const tolerance = opened.toleranceClosing(below);
        const run = spawnSync(tool, ['-', '--from', 'wkt', '--tolerance', String(tolerance), '--stats',
                                     '--to', 'wkt', '-o', '/dev/null'], { input: text, encoding: 'utf8' });
        assert.equal(run.status, 0, run.stderr);
        assert.match(run.stderr, new RegExp(`^polylines: ${polylines}$`, 'm'), `below ${below}: ${tolerance}`);
      }
      assert.throws(() => opened.toleranceClosing(-1), RangeError);
    } finally {
      opened.free();
    }
    assert.equal(polyjoin.memoryInUse(), before);
  });

  test('rows give the group values first, and each vertex\'s input end; gaps keep groups apart', () => {
    const geojson = JSON.stringify({ type: 'FeatureCollection', crs: { type: 'name', properties: { name: 'urn:ogc:def:crs:EPSG::25832' } },
      features: [[[0, 0], [1, 0]], [[1, 0], [2, 0]], [[2, 0], [3, 0]]].map((coordinates, i) => ({
        type: 'Feature', properties: { kind: i < 2 ? 'a' : 'b', ref: i }, geometry: { type: 'LineString', coordinates } })) });
    const opened = polyjoin.openFile(geojson, { from: 'geojson', groupBy: 'kind', keep: 'first', provenance: true });
    try {
      assert.deepEqual(opened.crs(), { wkt: '', code: 'EPSG:25832' });
      assert.deepEqual([...opened.lineGroups()], [0, 1]);
      const { fields, groupFields, rows } = opened.lines([1, 0], true);
      assert.deepEqual([fields, groupFields], [['kind', 'ref'], 1]);
      assert.deepEqual(rows.map((row) => [row.line, row.values, row.fids]), [[1, ['b', 2], [2]], [0, ['a', 0], [0, 1]]]);
      assert.deepEqual(rows[1].segments, [{ segment: 0, reversed: false, feature: 0 }, { segment: 1, reversed: false, feature: 1 }]);
      assert.deepEqual(rows[1].sources.map((s) => [s.segment, s.end]), [[0, 0], [0, 1], [1, 1]]);
      assert.throws(() => opened.lines([2]), RangeError);
      // The groups meet at (2, 0) but never join: both their ends there
      // dangle, and no gap runs from one group to the other.
      const gaps = opened.gaps();
      assert.deepEqual([...gaps.lines], [0, 0, 1, 1]);
      assert.deepEqual([...gaps.pairs], [2, 3, 0, 1]);  // b's line is the shorter
    } finally {
      opened.free();
    }
  });
});
