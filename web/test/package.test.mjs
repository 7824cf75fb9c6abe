// The npm package against the native tool: the same bytes out for the same
// file and options, the same polylines from the array entry points, the same
// messages for bad input, and no memory left behind by any call.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join as joinPath } from 'node:path';
import { describe, test } from 'node:test';

import { loadPackage, optionSets, random, repo, runTool, toolArguments } from './helpers.mjs';

const polyjoin = await loadPackage();
const outputs = ['wkt', 'geojson', 'csv', 'svg', 'dxf'];

// convert(text) and the tool on the same file, for every output format.
function assertSameAsTool(text, name, from, options) {
  for (const to of outputs) {
    const expected = runTool(text, name, [...toolArguments(options), '--to', to]);
    assert.equal(expected.status, 0, expected.stderr);
    const got = polyjoin.convert(text, { ...options, from, to, name });
    assert.equal(got, expected.stdout, `${name} to ${to} with ${JSON.stringify(options)}`);
  }
}

// Segments on a coarse grid, so that ends meet in chains, loops and
// junctions; some repeated, some of zero length, some off the grid by a
// little (for decimals and tolerance), some far from the origin.
function randomSegments(seed, count) {
  const next = random(seed);
  const point = () => {
    const x = Math.floor(next() * 12) / 4;
    const y = Math.floor(next() * 12) / 4;
    const noise = next() < 0.2 ? (next() - 0.5) * 0.02 : 0;
    const far = next() < 0.1 ? 5e6 : 0;
    return [x + noise + far, y - noise];
  };
  const segments = [];
  for (let i = 0; i < count; ++i) {
    const a = point();
    const roll = next();
    const b = roll < 0.05 ? a.slice() : point();
    segments.push([a, b]);
    if (roll > 0.95) segments.push([b, a]);
  }
  return segments;
}

const wktOf = (segments) =>
  segments.map(([a, b]) => `LINESTRING (${a.join(' ')}, ${b.join(' ')})\n`).join('');

describe('convert gives the bytes the tool writes', () => {
  const fixtures = ['txt', 'csv', 'wkt', 'geojson', 'dxf'];
  for (const from of fixtures) {
    test(`the tool's fixture drawing.${from}, every option set`, () => {
      const text = readFileSync(joinPath(repo, 'tests', 'data', `drawing.${from}`), 'utf8');
      for (const options of optionSets) assertSameAsTool(text, `drawing.${from}`, from, options);
    });
  }

  test('random segments as WKT and CSV, every option set', () => {
    for (let seed = 1; seed <= 4; ++seed) {
      const segments = randomSegments(seed, 300);
      const csv = segments.map(([a, b]) => `${a.join(',')},${b.join(',')}\n`).join('');
      for (const options of optionSets) {
        assertSameAsTool(wktOf(segments), `random${seed}.wkt`, 'wkt', options);
        assertSameAsTool(csv, `random${seed}.csv`, 'csv', options);
      }
    }
  });

  test('Z and M, mixed with 2-D lines, keep their values and dimensions', () => {
    const next = random(7);
    let text = '';
    for (let i = 0; i < 200; ++i) {
      const p = () => `${Math.floor(next() * 6)} ${Math.floor(next() * 6)}`;
      const v = () => (next() < 0.1 ? 'NaN' : String(Math.round(next() * 1000) / 7));
      const kind = Math.floor(next() * 4);
      if (kind === 0) text += `LINESTRING (${p()}, ${p()})\n`;
      if (kind === 1) text += `LINESTRING Z (${p()} ${v()}, ${p()} ${v()})\n`;
      if (kind === 2) text += `LINESTRING ZM (${p()} ${v()} ${v()}, ${p()} ${v()} ${v()})\n`;
      if (kind === 3) text += `MULTILINESTRING M ((${p()} ${v()}, ${p()} ${v()}, ${p()} ${v()}))\n`;
    }
    for (const options of [{}, { provenance: true }, { directed: true }]) {
      assertSameAsTool(text, 'zm.wkt', 'wkt', options);
    }
  });

  test('numbers of every magnitude come out as the tool writes them', () => {
    // Random bit patterns: every exponent, subnormals, the edges of the fixed
    // and scientific notations, powers of two.
    const next = random(11);
    const bits = new DataView(new ArrayBuffer(8));
    const values = [0, -0, 1e-4, 9.999999999999999e-5, 1e16, 9999999999999998, 5e-324,
                    1.7976931348623157e308, 2 ** -1022, 2 ** 60, 0.1, 1 / 3,
                    // 17 significant digits, and whole numbers past 2^53.
                    0.30000000000000004, 1.0000000000000002, 2.2250738585072014e-308,
                    4.9406564584124654e-324, 123456789012345680, 9007199254740994, 1e15 + 0.3,
                    -2.2250738585072009e-308, 1e-5, 1e21, 1e22, 1e23];
    // Every power of two, subnormal ones too, with its neighbours: below a
    // power of two the gap to the next double halves, which is where the
    // shortest digits are easiest to get wrong.
    const neighbour = (value, step) => {
      bits.setFloat64(0, value);
      bits.setBigUint64(0, bits.getBigUint64(0) + BigInt(step));
      return bits.getFloat64(0);
    };
    for (let e = -1074; e <= 1023; ++e) {
      values.push(2 ** e, neighbour(2 ** e, 1), -neighbour(2 ** e, -1));
    }
    while (values.length < 12000) {
      bits.setUint32(0, Math.floor(next() * 2 ** 32));
      bits.setUint32(4, Math.floor(next() * 2 ** 32));
      const value = bits.getFloat64(0);
      if (Number.isFinite(value)) values.push(value);
      // Short decimals too, whose neighbours the shortest text must avoid.
      values.push(Number((next() * 10 ** Math.floor(next() * 20 - 8)).toPrecision(1 + Math.floor(next() * 17))));
    }
    let text = '';
    for (let i = 0; i + 3 < values.length; i += 4) {
      text += `LINESTRING (${values[i]} ${values[i + 1]}, ${values[i + 2]} ${values[i + 3]})\n`;
    }
    assertSameAsTool(text, 'numbers.wkt', 'wkt', {});
  });

  test('DXF curves become the same chords: arcs, circles, ellipses, bulges, splines', () => {
    const next = random(13);
    const n = (scale) => String(Math.round((next() - 0.5) * scale * 1000) / 1000);
    const angle = () => String(Math.round(next() * 36000) / 100);
    let entities = '';
    for (let i = 0; i < 40; ++i) {
      entities += `0\nARC\n8\n0\n10\n${n(2000)}\n20\n${n(2000)}\n40\n${Math.abs(n(900)) + 0.1}\n50\n${angle()}\n51\n${angle()}\n`;
      entities += `0\nCIRCLE\n8\n0\n10\n${n(2000)}\n20\n${n(2000)}\n40\n${Math.abs(n(900)) + 0.1}\n`;
      entities += `0\nELLIPSE\n8\n0\n10\n${n(200)}\n20\n${n(200)}\n11\n${n(100)}\n21\n${n(100)}\n40\n${next().toFixed(3)}\n41\n${(next() * 6.28).toFixed(3)}\n42\n${(next() * 6.28).toFixed(3)}\n`;
      entities += `0\nLWPOLYLINE\n8\n0\n90\n3\n70\n${i % 2}\n10\n${n(200)}\n20\n${n(200)}\n42\n${n(6)}\n10\n${n(200)}\n20\n${n(200)}\n42\n${n(2)}\n10\n${n(200)}\n20\n${n(200)}\n42\n${n(2)}\n`;
      const controls = 4 + (i % 5);
      const knots = [0, 0, 0, 0, ...Array.from({ length: controls - 4 }, (_, k) => k + 1)];
      knots.push(...Array(4).fill(controls - 3));
      entities += '0\nSPLINE\n8\n0\n71\n3\n' + knots.map((k) => `40\n${k}\n`).join('');
      for (let k = 0; k < controls; ++k) entities += `10\n${n(200)}\n20\n${n(200)}\n`;
    }
    const text = `0\nSECTION\n2\nENTITIES\n${entities}0\nENDSEC\n0\nEOF\n`;
    for (const options of [{}, { provenance: true }]) {
      assertSameAsTool(text, 'curves.dxf', 'dxf', options);
    }
  });
});

// The tool's GeoJSON output with provenance as the arrays join() returns.
function toolArrays(text, name, options, dims) {
  const run = runTool(text, name, [...toolArguments(options), '--provenance', '--to', 'geojson']);
  assert.equal(run.status, 0, run.stderr);
  const coords = [];
  const offsets = [0];
  const closed = [];
  const segments = [];
  const reversed = [];
  for (const feature of JSON.parse(run.stdout).features) {
    for (const position of feature.geometry.coordinates) {
      coords.push(position[0], position[1]);
      if (dims === 3) coords.push(position.length > 2 ? position[2] : NaN);
    }
    offsets.push(coords.length / dims);
    closed.push(feature.properties.closed ? 1 : 0);
    segments.push(...feature.properties.segments);
    reversed.push(...feature.properties.reversed.map(Number));
  }
  return { coords, offsets, closed, segments, reversed };
}

// Equal as numbers (-0 as 0, which the tool's text writes as 0), NaN as NaN.
function assertSameNumbers(got, expected, what) {
  assert.equal(got.length, expected.length, `${what}: length`);
  for (let i = 0; i < got.length; ++i) {
    if (!(got[i] === expected[i] || (Number.isNaN(got[i]) && Number.isNaN(expected[i])))) {
      assert.fail(`${what}[${i}]: ${got[i]} but the tool has ${expected[i]}`);
    }
  }
}

function assertSameArrays(result, expected, provenance, what) {
  assertSameNumbers(result.coords, expected.coords, `${what} coords`);
  assertSameNumbers(result.offsets, expected.offsets, `${what} offsets`);
  assertSameNumbers(result.closed, expected.closed, `${what} closed`);
  if (provenance) {
    assertSameNumbers(result.segments, expected.segments, `${what} segments`);
    assertSameNumbers(result.reversed, expected.reversed, `${what} reversed`);
  } else {
    assert.equal(result.segments, undefined);
  }
}

describe('join and join3d give the tool\'s polylines', () => {
  test('random 2-D segments, every option set', () => {
    for (let seed = 21; seed <= 24; ++seed) {
      const segments = randomSegments(seed, 400);
      const flat = new Float64Array(segments.flat(2));
      for (const options of optionSets) {
        const expected = toolArrays(wktOf(segments), 'r.wkt', options, 2);
        const result = polyjoin.join(flat, options);
        assertSameArrays(result, expected, options.provenance, JSON.stringify(options));
        assert.ok(result.coords instanceof Float64Array && result.offsets instanceof Uint32Array);
        assert.equal(result.sources.length, result.coords.length / 2);
      }
    }
  });

  test('3-D segments take the Z of the end that gave each point, a 2-D end the other\'s', () => {
    const next = random(31);
    const ends = [];
    let text = '';
    for (let i = 0; i < 300; ++i) {
      const a = [Math.floor(next() * 8), Math.floor(next() * 8), next() < 0.2 ? NaN : i];
      const b = [Math.floor(next() * 8), Math.floor(next() * 8), next() < 0.2 ? NaN : -i];
      ends.push(...a, ...b);
      text += `LINESTRING Z (${a.join(' ')}, ${b.join(' ')})\n`;
    }
    for (const options of [{}, { splitAtJunctions: true, provenance: true }]) {
      const expected = toolArrays(text, 'z.wkt', options, 3);
      assertSameArrays(polyjoin.join3d(new Float64Array(ends), options), expected,
                       options.provenance, 'z');
    }
  });

  test('groups keep segments apart', () => {
    const result = polyjoin.join(new Float64Array([0, 0, 1, 0, 1, 0, 2, 0, 2, 0, 3, 0]),
                                 { groups: new Uint32Array([0, 1, 0]) });
    assert.deepEqual([...result.offsets], [0, 2, 4, 6]);
  });
});

describe('joinGeoJSON carries properties as the tool does', () => {
  const next = random(41);
  const kinds = ['road', 'path', null, 'road '];
  const features = [];
  for (let i = 0; i < 300; ++i) {
    const p = () => [Math.floor(next() * 6), Math.floor(next() * 6)];
    features.push({
      type: 'Feature',
      properties: { kind: kinds[Math.floor(next() * kinds.length)], id: i, width: next() * 3, ok: next() < 0.5 },
      geometry: next() < 0.8 ? { type: 'LineString', coordinates: [p(), p()] }
                             : { type: 'MultiLineString', coordinates: [[p(), p(), p()], [p(), p()]] },
    });
  }
  const collection = { type: 'FeatureCollection', features };
  const cases = [
    { name: 'plain', options: {} },
    { name: 'grouped', options: { groupBy: 'kind' } },
    { name: 'grouped by two, first feature kept', options: { groupBy: ['kind', 'ok'], keep: 'first' } },
    { name: 'kept with provenance', options: { keep: 'first', provenance: true, decimals: 0 } },
    { name: 'collected by group', options: { groupBy: 'kind', collect: true } },
  ];
  for (const { name, options } of cases) {
    test(name, () => {
      const run = runTool(JSON.stringify(collection), 'f.geojson', [...toolArguments(options), '--to', 'geojson']);
      assert.equal(run.status, 0, run.stderr);
      assert.deepEqual(polyjoin.joinGeoJSON(collection, options), JSON.parse(run.stdout));
    });
  }
});

describe('the group rule, the tool\'s', () => {
  // The shared table of cases; GeoJSON holds no NaN, so those cases are the
  // other front ends' to show.
  const table = JSON.parse(readFileSync(joinPath(repo, 'tests', 'data', 'group_rule_cases.json'), 'utf8'));
  const camel = (name) => name.replace(/_(.)/g, (_, c) => c.toUpperCase());
  for (const c of table.cases.filter((k) => !k.values.includes('NaN'))) {
    test(c.name, () => {
      // Written by hand, so that a -0.0 keeps its sign.
      const valueText = (g) => (Object.is(g, -0) ? '-0.0' : JSON.stringify(g));
      const features = c.values.map((g, i) =>
        `{"type":"Feature","properties":{"g":${valueText(g)}},` +
        `"geometry":{"type":"LineString","coordinates":[[${i},0],[${i + 1},0]]}}`);
      const withSigns = `{"type":"FeatureCollection","features":[${features.join(',')}]}`;
      for (const set of table.option_sets) {
        const options = Object.fromEntries(Object.entries(set).map(([k, v]) => [camel(k), v]));
        const expected = runTool(withSigns, 'cases.geojson', [...toolArguments({ ...options, groupBy: 'g' }), '--to', 'geojson']);
        assert.equal(expected.status, 0, expected.stderr);
        const got = polyjoin.convert(withSigns, { ...options, groupBy: 'g', from: 'geojson', to: 'geojson', name: 'cases.geojson' });
        assert.equal(got, expected.stdout);
        if (!set.split_at_junctions) assert.equal(JSON.parse(got).features.length, c.lines);
      }
    });
  }
});

describe('errors', () => {
  // Bad files: the message is the tool's, with the line and column.
  const badFiles = [
    ['wkt', 'LINESTRING (0 0, 1 1)\nLINESTRING (0 0, 1\n'],
    ['wkt', 'LINESTRING (0 0, inf 1)\n'],
    ['wkt', 'POINT (1 2)\n', { strict: true }],
    ['txt', '0 0 1 1\n0 0 x 1\n'],
    ['csv', 'x0,y0,x1,y1\n1,2,3\n'],
    ['geojson', '{"type":"FeatureCollection","features":[{"type":"Feature","geometry":{"type":"LineString","coordinates":[[0,0],[1]]}}]}'],
    ['geojson', '{"type": "FeatureCollection", "features": [\n'],
    ['dxf', '0\nSECTION\n2\nENTITIES\n0\nLINE\n10\n0\n20\nzero\n0\nENDSEC\n0\nEOF\n'],
    ['dxf', '0\nSECTION\n2\nENTITIES\n'],
  ];
  test('bad files fail with the tool\'s message, naming line and column', () => {
    for (const [from, text, options = {}] of badFiles) {
      const name = `bad.${from}`;
      const run = runTool(text, name, [...toolArguments(options), '--to', 'wkt']);
      assert.equal(run.status, 2, `the tool accepted ${JSON.stringify(text)}`);
      const message = run.stderr.trim().split('\n')[0].replace(/^polyjoin: /, '');
      assert.throws(() => polyjoin.convert(text, { ...options, from, to: 'wkt', name }),
                    (error) => error instanceof Error && error.message === message,
                    `${name}: ${message}`);
    }
  });

  test('what the tool warns of reaches onWarning', () => {
    const warnings = [];
    const text = 'POINT (1 2)\nLINESTRING M (0 0 1, 1 1 2)\nPOLYGON ((0 0, 1 0, 1 1, 0 0))\n';
    polyjoin.convert(text, { from: 'wkt', to: 'geojson', name: 'w.wkt', onWarning: (w) => warnings.push(w) });
    assert.deepEqual(warnings, [
      'w.wkt: skipped what is not a line: 1 POINT, 1 POLYGON (strict makes this an error)',
      "geojson has no M: the input's M values are not written",
    ]);
  });

  test('the reader\'s warnings reach onWarning as the tool prints them', () => {
    const text = '0\nSECTION\n2\nENTITIES\n0\nTEXT\n10\n0\n20\n0\n1\nhi\n0\nLINE\n10\n0\n20\n0\n11\n1\n21\n0\n0\nENDSEC\n0\nEOF\n';
    const run = runTool(text, 'w.dxf', ['--to', 'wkt']);
    assert.equal(run.status, 0, run.stderr);
    const expected = run.stderr.split('\n').filter(Boolean).map((line) => line.replace(/^polyjoin: /, ''));
    assert.ok(expected.length > 0, 'the tool warns of the TEXT');
    const warnings = [];
    polyjoin.convert(text, { from: 'dxf', to: 'wkt', name: 'w.dxf', onWarning: (w) => warnings.push(w) });
    assert.deepEqual(warnings, expected);
  });

  test('a group field the input lacks names the fields it has', () => {
    const text = readFileSync(joinPath(repo, 'tests', 'data', 'drawing.geojson'), 'utf8');
    const run = runTool(text, 'd.geojson', ['--group-by', 'nope']);
    const tail = run.stderr.split('\n')[0].replace(/^polyjoin: --group-by: /, '');
    assert.throws(() => polyjoin.convert(text, { from: 'geojson', to: 'wkt', groupBy: 'nope' }),
                  { message: `groupBy: ${tail}` });
  });

  const badCalls = [
    ['not an array', () => polyjoin.join([0, 0, 1, 1]), TypeError, /Float64Array/],
    ['half a segment', () => polyjoin.join(new Float64Array(6)), RangeError, /4 numbers per segment/],
    ['a non-finite x', () => polyjoin.join(new Float64Array([0, NaN, 1, 1])), Error, /segment 0 has a non-finite/],
    ['decimals and tolerance', () => polyjoin.join(new Float64Array(4), { decimals: 1, tolerance: 1 }), RangeError, /cannot be given together/],
    ['decimals 16', () => polyjoin.join(new Float64Array(4), { decimals: 16 }), RangeError, /0 to 15/],
    ['negative tolerance', () => polyjoin.join(new Float64Array(4), { tolerance: -1 }), RangeError, /finite number >= 0/],
    ['an unknown option', () => polyjoin.join(new Float64Array(4), { split: true }), TypeError, /unknown option 'split'/],
    ['a flag not boolean', () => polyjoin.join(new Float64Array(4), { directed: 1 }), TypeError, /directed must be/],
    ['groups of the wrong length', () => polyjoin.join(new Float64Array(8), { groups: new Uint32Array(1) }), TypeError, /one group per segment/],
    ['an unknown input format', () => polyjoin.convert('', { from: 'shp', to: 'wkt' }), RangeError, /unknown input format 'shp'/],
    ['an unknown output format', () => polyjoin.convert('', { from: 'wkt', to: 'txt' }), RangeError, /unknown output format 'txt'/],
    ['collect into CSV', () => polyjoin.convert('', { from: 'wkt', to: 'csv', collect: true }), RangeError, /no multi-part lines/],
    ['keep other than first', () => polyjoin.convert('', { from: 'wkt', to: 'wkt', keep: 'all' }), RangeError, /keep must be "first"/],
    ['more segments than the module can join', () => polyjoin.join(new Float64Array(4 * 2 ** 27)), RangeError,
      /^segments: 134217728 segments are more than the WebAssembly module can join in its 4 GiB of memory \(about \d+ million at most\)$/],
    ['an inputBuffer larger than the module', () => polyjoin.inputBuffer(2 ** 33), RangeError, /8589934592 bytes .*at most \d+/],
    ['joinGeoJSON with a format', () => polyjoin.joinGeoJSON({}, { to: 'wkt' }), TypeError, /unknown option 'to'/],
    ['joinGeoJSON of a non-line', () => polyjoin.joinGeoJSON({ type: 'Point', coordinates: [0, 0] }, { strict: true }), Error, /POINT|Point/],
  ];
  for (const [name, call, type, message] of badCalls) {
    test(name, () => assert.throws(call, (error) => error instanceof type && message.test(error.message)));
  }
});

test('the format lists are the format table\'s, in the types too', () => {
  const native = (way) => polyjoin.formats.filter((f) => f[way] === 'native').flatMap((f) => [f.name, ...f.aliases]);
  assert.deepEqual(polyjoin.readFormats, native('read'));
  assert.deepEqual(polyjoin.writeFormats, native('write'));
  assert.ok(polyjoin.readFormats.includes('geojsonl'), 'GeoJSON sequences are read natively');
  const types = readFileSync(joinPath(repo, 'web', 'npm', 'index.d.ts'), 'utf8');
  const union = (name) => [...types.match(new RegExp(`type ${name} = ([^;]*);`))[1].matchAll(/'([^']*)'/g)]
    .map((m) => m[1]);
  assert.deepEqual(union('ReadFormat'), polyjoin.readFormats);
  assert.deepEqual(union('WriteFormat'), polyjoin.writeFormats);
  // The tool lists the same formats (and, built with GDAL, those of GDAL).
  const help = runTool('', 'x', ['--help']).stdout;
  const listed = (what) => help.match(new RegExp(`Formats: ([^;]*) to read; ([^;.]*) to write`))[what === 'read' ? 1 : 2]
    .split(', ');
  for (const way of ['read', 'write']) {
    const mains = polyjoin.formats.filter((f) => f[way] === 'native').map((f) => f.name);
    assert.deepEqual(listed(way).filter((name) => mains.includes(name)), mains);
  }
});

test('memory stays the same over 1,000 calls, failing ones too', () => {
  const segments = new Float64Array(randomSegments(51, 50).flat(2));
  const text = wktOf(randomSegments(52, 50));
  const calls = () => {
    polyjoin.join(segments, { provenance: true });
    polyjoin.join3d(new Float64Array(12), { decimals: 2 });
    polyjoin.convert(text, { from: 'wkt', to: 'geojson', provenance: true });
    assert.throws(() => polyjoin.convert(`${text}LINESTRING (0 0, 1\n`, { from: 'wkt', to: 'svg' }));
    assert.throws(() => polyjoin.join(new Float64Array([0, 0, Infinity, 0])));
    assert.throws(() => polyjoin.convert(text, { from: 'wkt', to: 'wkt', groupBy: 'x' }));
  };
  calls();
  const before = polyjoin.memoryInUse();
  for (let i = 0; i < 1000; ++i) calls();
  assert.equal(polyjoin.memoryInUse(), before);
});
