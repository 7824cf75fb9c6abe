// What a GIS user expects of the page, in headless Chromium, each with its
// own small input: Shapefiles and zips dropped, GeoJSON sequences, the CRS
// and the aspect of longitude and latitude, group colours with their legend
// and table, identifying a line by a click, the gaps and the tolerance that
// closes them, the command line that gives the page's result with the tool,
// rings that scale with zoom, keyboard and pinch zoom, and cancelling.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { serve } from '../tools/serve.mjs';
import { dropFile, launchChromium } from './browser.mjs';
import { repo, runTool, tool } from './helpers.mjs';

const site = process.env.POLYJOIN_SITE ?? join(repo, 'build', 'wasm', 'web', 'site');
// A picture of the page with a grouped road network is taken here.
const screenshot = process.env.POLYJOIN_GIS_SCREENSHOT ?? join(repo, 'build', 'wasm', 'web', 'gis-page.png');
const python = '/usr/bin/python3';
// The Shapefiles are made by GDAL's Python bindings and read by the tool
// through GDAL: both must be there (a tool built without GDAL reads no .shp).
const toolReadsShp = /^Formats: [^;]*\bshp\b[^;]* to read;/m.test(spawnSync(tool, ['--help'], { encoding: 'utf8' }).stdout);
const gdalThere = toolReadsShp && spawnSync(python, ['-c', 'from osgeo import ogr'], { stdio: 'ignore' }).status === 0;

function toolCounts(folder, file, args = []) {
  const run = spawnSync(tool, [file, ...args, '--stats', '--to', 'wkt', '-o', '/dev/null'],
                        { cwd: folder, encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  const value = (key) => Number(new RegExp(`^${key}: (\\d+)$`, 'm').exec(run.stderr)[1]);
  return { segments: value('segments read'), polylines: value('polylines'), closed: value('loops') };
}

// Drops files of these names and bytes on the page together, as a user's
// drag of several files would.
async function dropFiles(page, files) {
  await page.evaluate((list) => {
    const transfer = new DataTransfer();
    for (const { name, base64 } of list) {
      transfer.items.add(new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], name));
    }
    for (const type of ['dragover', 'drop']) {
      document.dispatchEvent(new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }
  }, files.map(({ name, bytes }) => ({ name, base64: Buffer.from(bytes).toString('base64') })));
}

// A line of WKT per [[x, y], ...].
const wkt = (lines) => lines.map((line) => `LINESTRING (${line.map((p) => p.join(' ')).join(', ')})\n`).join('');

describe('the page as a GIS user uses it', () => {
  let server;
  let browser;
  let page;
  let folder;
  const downloads = mkdtempSync(join(tmpdir(), 'polyjoin-gis-downloads-'));

  before(async () => {
    folder = mkdtempSync(join(tmpdir(), 'polyjoin-gis-'));
    server = await serve(site);
    browser = await launchChromium();
    page = await browser.newPage();
    await page.setViewport({ width: 1100, height: 900 });
    const session = await page.createCDPSession();
    await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
    await page.goto(`http://127.0.0.1:${server.address().port}/`, { waitUntil: 'load' });
  });
  after(async () => {
    await browser?.close();
    server?.close();
    rmSync(folder, { recursive: true, force: true });
    rmSync(downloads, { recursive: true, force: true });
  });

  // Runs `action` and waits for the page to settle: joined, refused, failed
  // or cancelled; then, once joined, for its gaps and table.
  async function settled(action) {
    await page.evaluate(() => {
      for (const key of ['state', 'gaps', 'rows']) delete document.body.dataset[key];
    });
    await action();
    await page.waitForSelector('body[data-state]', { timeout: 60000 });
    const state = await page.evaluate(() => document.body.dataset.state);
    if (state === 'joined') await page.waitForSelector('body[data-gaps][data-rows]', { timeout: 60000 });
    return state;
  }
  async function joined(action) {
    const state = await settled(action);
    assert.equal(state, 'joined', await page.$eval('#status', (e) => e.textContent));
    return page.evaluate(() => Object.fromEntries(
        ['segments', 'polylines', 'closed'].map((id) => [id, Number(document.getElementById(id).textContent)])));
  }
  const text = (selector) => page.$eval(selector, (e) => e.textContent);
  async function setOptions({ match = 'exact', value, flags = [], groupBy = '' } = {}) {
    await page.evaluate((chosen) => {
      document.querySelector(`input[name=match][value=${chosen.match}]`).checked = true;
      if (chosen.value !== undefined) document.getElementById(chosen.match).value = chosen.value;
      for (const id of ['directed', 'splitAtJunctions', 'provenance', 'strict', 'keepFirst']) {
        document.getElementById(id).checked = chosen.flags.includes(id);
      }
      document.getElementById('groupBy').value = chosen.groupBy;
    }, { match, value, flags, groupBy });
  }
  async function downloaded(format) {
    const seen = new Set(readdirSync(downloads));
    await page.select('#format', format);
    await page.click('#download');
    for (let wait = 0; wait < 200; ++wait) {
      const fresh = readdirSync(downloads).filter((f) => !seen.has(f) && !f.endsWith('.crdownload'));
      if (fresh.length) return readFileSync(join(downloads, fresh[0]), 'utf8');
      await new Promise((done) => setTimeout(done, 50));
    }
    throw new Error(`no ${format} download`);
  }
  // The canvas's pixels that `kind` picks ('ink': any drawn, 'black', 'red'):
  // how many, and their bounding box in canvas pixels.
  const pixels = (kind) => page.evaluate(async (which) => {
    await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
    const canvas = document.getElementById('view');
    const { width, height } = canvas;
    const data = canvas.getContext('2d').getImageData(0, 0, width, height).data;
    const picks = {
      ink: (r, g, b, a) => a > 0,
      black: (r, g, b, a) => a > 200 && r < 60 && g < 60 && b < 60,
      red: (r, g, b, a) => a > 200 && r > 180 && g < 60 && b < 60,
    };
    const pick = picks[which];
    let count = 0, minX = Infinity, minY = Infinity, maxX = -Infinity, maxY = -Infinity;
    for (let i = 0; i < data.length; i += 4) {
      if (!pick(data[i], data[i + 1], data[i + 2], data[i + 3])) continue;
      ++count;
      const x = (i / 4) % width, y = Math.floor(i / 4 / width);
      minX = Math.min(minX, x); maxX = Math.max(maxX, x); minY = Math.min(minY, y); maxY = Math.max(maxY, y);
    }
    return { count, width: maxX - minX, height: maxY - minY, minX, minY };
  }, kind);
  // Where the world point (x, y) is on the screen, the view fitted to
  // `bounds` as the page fits it (20 pixels of margin, centred, y up).
  const screenOf = (bounds, [x, y]) => page.evaluate((b, px, py) => {
    const canvas = document.getElementById('view');
    const box = canvas.getBoundingClientRect();
    const scale = Math.min((canvas.width - 40) / (b.maxX - b.minX), (canvas.height - 40) / (b.maxY - b.minY));
    const left = (b.minX + b.maxX) / 2 - canvas.width / 2 / scale;
    const bottom = (b.minY + b.maxY) / 2 - canvas.height / 2 / scale;
    return { x: box.left + (px - left) * scale, y: box.top + canvas.height - (py - bottom) * scale };
  }, bounds, x, y);

  describe('Shapefiles', { skip: !gdalThere && 'needs GDAL: its Python bindings and a tool built with it' }, () => {
    let shapes;
    before(() => {
      shapes = join(folder, 'shapes');
      spawnSync('mkdir', ['-p', shapes]);
      const made = spawnSync(python, [join(repo, 'web', 'test', 'shapefile-fixture.py'), shapes], { encoding: 'utf8' });
      assert.equal(made.status, 0, made.stderr);
      // A zip of one, in a folder, deflated, as people send them.
      const zipped = spawnSync(python, ['-c', `
import sys, zipfile
with zipfile.ZipFile(sys.argv[1] + '/roads.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    for part in ['shp', 'shx', 'dbf', 'prj', 'cpg']:
        z.write(sys.argv[1] + '/lines-latin1.' + part, 'roads/lines-latin1.' + part)
`, shapes], { encoding: 'utf8' });
      assert.equal(zipped.status, 0, zipped.stderr);
    });
    const filesOf = (stem, parts) => parts.map((part) => ({ name: `${stem}.${part}`, bytes: readFileSync(join(shapes, `${stem}.${part}`)) }));

    test('dropped as its files: the tool\'s counts and output, its CRS, drawn for its latitude', async () => {
      await setOptions({ groupBy: 'name' });
      const counts = await joined(() => dropFiles(page, filesOf('lines-utf8', ['shp', 'dbf', 'prj', 'cpg', 'shx'])));
      assert.deepEqual(counts, toolCounts(shapes, 'lines-utf8.shp', ['--group-by', 'name']));
      assert.match(await text('#crs'), /^GCS_WGS_1984; x drawn × cos \d+\.\d°$/);
      const run = spawnSync(tool, ['lines-utf8.shp', '--group-by', 'name', '--to', 'geojson'], { cwd: shapes, encoding: 'utf8' });
      assert.equal(await downloaded('geojson'), run.stdout);
      // The group values, through the .dbf and its encoding, in the legend.
      assert.deepEqual(await page.$$eval('#legend .groupValues', (items) => items.map((e) => e.textContent)),
                       ['Straße', 'Elm é', 'NULL']);
    });

    test('dropped as a zip: the same lines; the command line unzips it first', async () => {
      await setOptions();
      await page.select('#format', 'wkt');
      const counts = await joined(() => dropFiles(page, [{ name: 'roads.zip', bytes: readFileSync(join(shapes, 'roads.zip')) }]));
      assert.deepEqual(counts, toolCounts(shapes, 'lines-latin1.shp'));
      const line = await text('#commandLine');
      assert.match(line, /^unzip -o roads\.zip && polyjoin roads\/lines-latin1\.shp .* -o lines-latin1-joined\.wkt$/);
      // Run as it is given, with the tool in place of polyjoin.
      const run = mkdtempSync(join(tmpdir(), 'polyjoin-unzip-'));
      try {
        writeFileSync(join(run, 'roads.zip'), readFileSync(join(shapes, 'roads.zip')));
        const ran = spawnSync('sh', ['-c', line.replace('&& polyjoin ', `&& '${tool}' `)], { cwd: run, encoding: 'utf8' });
        assert.equal(ran.status, 0, ran.stderr);
        assert.equal(readFileSync(join(run, 'lines-latin1-joined.wkt'), 'utf8'), await downloaded('wkt'));
      } finally {
        rmSync(run, { recursive: true, force: true });
      }
    });
  });

  test('a .dbf without its .shp, and a zip without one, say so', async () => {
    const cases = [
      [[{ name: 'roads.dbf', bytes: Buffer.alloc(40) }, { name: 'roads.prj', bytes: Buffer.from('GEOGCS["x"]') }],
       /^roads\.dbf, roads\.prj: a Shapefile needs its \.shp$/],
      [[{ name: 'empty.zip', bytes: Buffer.from('PK\x05\x06' + '\0'.repeat(18), 'latin1') }], /^empty\.zip: holds no \.shp$/],
      [[{ name: 'broken.zip', bytes: Buffer.from('not a zip at all, not at all') }], /^broken\.zip: not a zip/],
    ];
    for (const [files, message] of cases) {
      assert.equal(await settled(() => dropFiles(page, files)), 'error');
      assert.match(await text('#status'), message);
      assert.equal(await text('#polylines'), '0');
    }
  });

  test('GeoJSON sequences, by either of their extensions', async () => {
    const features = [[[0, 0], [1, 0]], [[1, 0], [1, 1]], [[5, 5], [6, 6]]].map((coordinates) =>
      JSON.stringify({ type: 'Feature', properties: {}, geometry: { type: 'LineString', coordinates } }));
    const sequence = features.map((f) => `\x1e${f}\n`).join('');
    for (const name of ['roads.geojsons', 'roads.geojsonl']) {
      assert.deepEqual(await joined(() => dropFile(page, name, sequence)), runCounts(sequence, name));
    }
  });
  function runCounts(content, name, args = []) {
    const run = runTool(content, name, [...args, '--stats', '--to', 'wkt', '-o', '/dev/null']);
    assert.equal(run.status, 0, run.stderr);
    const value = (key) => Number(new RegExp(`^${key}: (\\d+)$`, 'm').exec(run.stderr)[1]);
    return { segments: value('segments read'), polylines: value('polylines'), closed: value('loops') };
  }

  test('longitude and latitude are drawn with the aspect of their middle latitude', async () => {
    await setOptions();
    const square = [[10, 59.5], [11, 59.5], [11, 60.5], [10, 60.5], [10, 59.5]];
    const cases = [
      // GeoJSON is longitude and latitude when it names no CRS.
      ['square.geojson', JSON.stringify({ type: 'LineString', coordinates: square }), Math.cos(Math.PI / 3), /cos 60\.0°/],
      ['square.wkt', wkt([square]), 1, /^none$/],
    ];
    for (const [name, content, aspect, crs] of cases) {
      await joined(() => dropFile(page, name, content));
      const ink = await pixels('ink');
      assert.ok(Math.abs(ink.width / ink.height - aspect) < 0.02, `${name}: ${JSON.stringify(ink)}`);
      assert.match(await text('#crs'), crs, name);
    }
  });

  // Two groups of lines, a and b, in rows y = 0..5, 60 lines each (so that
  // the table has pages), with a gap in the middle of row 2.
  const groupRows = [];
  for (let row = 0; row < 6; ++row) {
    for (let i = 0; i < 20; ++i) {
      groupRows.push({ kind: row % 2 ? 'b' : 'a', ref: `${row}-${i}`, coordinates: [[2 * i, row], [2 * i + 1, row]] });
    }
  }
  const grouped = JSON.stringify({ type: 'FeatureCollection', crs: { type: 'name', properties: { name: 'urn:ogc:def:crs:EPSG::25832' } },
    features: groupRows.map(({ kind, ref, coordinates }) => ({ type: 'Feature', properties: { kind, ref }, geometry: { type: 'LineString', coordinates } })) });
  const groupedBounds = { minX: 0, minY: 0, maxX: 39, maxY: 5 };

  test('groups: one colour each, a legend, and a table a page at a time', async () => {
    await setOptions({ groupBy: 'kind', flags: ['keepFirst'] });
    await joined(() => dropFile(page, 'grouped.geojson', grouped));
    assert.equal(await text('#crs'), 'EPSG:25832');
    assert.deepEqual(await page.$$eval('#legend li', (items) => items.map((e) => e.textContent)),
                     ['a 60 lines', 'b 60 lines']);
    // The colour of a line in the middle of each row: a's rows alike, b's alike, a's not b's.
    const colours = [];
    for (let row = 0; row < 4; ++row) {
      const at = await screenOf(groupedBounds, [20.5, row]);
      // The most opaque pixel across the line, its edges being blended.
      colours.push(await page.evaluate(({ x, y }) => {
        const canvas = document.getElementById('view');
        const box = canvas.getBoundingClientRect();
        const data = canvas.getContext('2d').getImageData(Math.round(x - box.left), Math.round(y - box.top) - 3, 1, 7).data;
        let best = 0;
        for (let i = 4; i < data.length; i += 4) if (data[i + 3] > data[best + 3]) best = i;
        return [...data.subarray(best, best + 3)].join();
      }, at));
    }
    assert.equal(colours[0], colours[2]);
    assert.equal(colours[1], colours[3]);
    assert.notEqual(colours[0], colours[1]);
    const swatches = await page.$$eval('#legend .swatch', (items) => items.map((e) => getComputedStyle(e).backgroundColor));
    assert.equal(swatches.length, 2);
    assert.notEqual(swatches[0], swatches[1]);

    // The table: the group field first, then what keep first carries.
    const header = await page.$$eval('#featureTable tr:first-child th', (cells) => cells.map((c) => c.textContent));
    assert.deepEqual(header, ['polyline', 'vertices', 'closed', 'kind', 'ref']);
    const firstRow = await page.$$eval('#featureTable tr[data-line="0"] td', (cells) => cells.map((c) => c.textContent));
    assert.deepEqual(firstRow, ['0', '2', '', 'a', '0-0']);
    assert.equal(await text('#rowRange'), '1–50 of 120');
    await page.evaluate(() => { delete document.body.dataset.rows; });
    await page.click('#nextRows');
    await page.waitForSelector('body[data-rows="50"]');
    assert.equal(await text('#rowRange'), '51–100 of 120');
  });

  test('a click identifies the line under it: its group values and its sources', async () => {
    await setOptions({ groupBy: 'kind', flags: ['provenance'] });
    await joined(() => dropFile(page, 'grouped.geojson', grouped));
    const cases = [
      // Row 3's line 7 (a b line), at its middle, and 3 pixels off it.
      ['on the line', [14.5, 3], 0, 'Polyline 67'],
      ['just beside it', [14.5, 3], 3, 'Polyline 67'],
    ];
    for (const [name, world, off, heading] of cases) {
      await page.evaluate(() => { delete document.body.dataset.identified; });
      const at = await screenOf(groupedBounds, world);
      await page.mouse.click(at.x, at.y + off);
      await page.waitForSelector('body[data-identified]');
      assert.equal(await text('#identified h2'), heading, name);
    }
    const facts = await page.$$eval('#identified dd', (cells) => cells.map((c) => c.textContent));
    assert.deepEqual(facts, ['2', 'no', 'b', '67']);
    const segments = await page.$$eval('#identified tr td', (cells) => cells.map((c) => c.textContent));
    assert.deepEqual(segments, ['67', '67', '']);
    // Nothing within reach: the panel goes.
    const empty = await screenOf(groupedBounds, [14.5, 3.5]);
    await page.mouse.click(empty.x, empty.y);
    await page.waitForFunction(() => document.getElementById('identified').hidden);
    // A row of the table identifies its line too.
    await page.click('#featureTable tr[data-line="5"]');
    await page.waitForSelector('body[data-identified="5"]');
    assert.equal(await text('#identified h2'), 'Polyline 5');
  });

  test('gaps: the dangling ends and near misses drawn, and the tolerance that closes them', async () => {
    await setOptions();
    // Three pieces of a road that miss by 0.25 and 0.5, and a stub 3 away.
    const road = wkt([[[0, 0], [10, 0]], [[10.25, 0], [20, 0]], [[20.5, 0], [30, 0]], [[30, 3], [40, 3]]]);
    await joined(() => dropFile(page, 'road.wkt', road));
    assert.ok((await pixels('red')).count > 0, 'the dangling ends are drawn');
    const cases = [
      ['below both', '0.1', /^8 dangling ends; 0 gaps up to 0\.1$/, 'none needed', 4],
      ['the first', '0.3', /^8 dangling ends; 1 gaps up to 0\.3$/, '0.25', 3],
      ['both', '1', /^8 dangling ends; 2 gaps up to 1$/, '0.5', 2],
    ];
    for (const [name, size, summary, suggested, polylines] of cases) {
      await page.evaluate(() => { delete document.body.dataset.gaps; });
      await page.click('#gapSize', { clickCount: 3 });
      await page.keyboard.type(size);
      await page.keyboard.press('Tab');
      await page.waitForSelector('body[data-gaps]');
      assert.match(await text('#gapSummary'), summary, name);
      assert.equal(await text('#suggested'), suggested, name);
      if (suggested === 'none needed') continue;
      const counts = await joined(() => page.click('#useSuggested'));
      assert.equal(await page.$eval('#tolerance', (e) => e.value), suggested, name);
      assert.deepEqual(counts, runCounts(road, 'road.wkt', ['--tolerance', suggested]), name);
      assert.equal(counts.polylines, polylines, name);
      // The size stays for the same file.
      assert.equal(await page.$eval('#gapSize', (e) => e.value), size, name);
      await joined(() => page.click('input[name=match][value=exact]'));
    }
  });

  test('a street map: its groups, a line identified and the gaps at once', async () => {
    // Streets of three kinds on a grid, each street pieces of features, a
    // few of them a little short of the next.
    const features = [];
    const kinds = ['primary', 'secondary', 'residential'];
    for (let street = 0; street < 8; ++street) {
      for (const across of [true, false]) {
        const kind = kinds[(street + (across ? 0 : 1)) % 3];
        for (let piece = 0; piece < 8; ++piece) {
          const short = (street * 3 + piece + (across ? 1 : 0)) % 11 === 0 ? 2.5 : 0;
          const a = [piece * 100, street * 100 + 50], b = [(piece + 1) * 100 - short, street * 100 + 50];
          const coordinates = (across ? [a, b] : [a.reverse(), b.reverse()]).map(([x, y]) => [500000 + x, 5400000 + y]);
          features.push({ type: 'Feature', properties: { kind, name: `${across ? 'Street' : 'Avenue'} ${street + 1}` },
                          geometry: { type: 'LineString', coordinates } });
        }
      }
    }
    const streets = JSON.stringify({ type: 'FeatureCollection', crs: { type: 'name', properties: { name: 'urn:ogc:def:crs:EPSG::25832' } }, features });
    await setOptions({ groupBy: 'kind', flags: ['provenance'] });
    const counts = await joined(() => dropFile(page, 'streets.geojson', streets));
    assert.deepEqual(counts, runCounts(streets, 'streets.geojson', ['--group-by', 'kind', '--provenance']));
    await page.evaluate(() => { delete document.body.dataset.gaps; });
    await page.click('#gapSize', { clickCount: 3 });
    await page.keyboard.type('5');
    await page.keyboard.press('Tab');
    await page.waitForSelector('body[data-gaps]');
    assert.equal(await text('#suggested'), '2.5');
    const at = await screenOf({ minX: 500000, minY: 5400000, maxX: 500800, maxY: 5400800 }, [500450, 5400350]);
    await page.mouse.click(at.x, at.y);
    await page.waitForSelector('body[data-identified]');
    assert.match(await text('#identified h2'), /^Polyline \d+$/);
    await page.screenshot({ path: screenshot, fullPage: true });
    await setOptions();
  });

  test('the command line, run with the tool, gives the page\'s download', async () => {
    const content = readFileSync(join(repo, 'tests', 'data', 'drawing.geojson'), 'utf8');
    const cases = [
      ['decimals and flags', { match: 'decimals', value: '1', flags: ['directed', 'provenance'] }, 'geojson'],
      ['tolerance, groups, keep first', { match: 'tolerance', value: '0.5', flags: ['splitAtJunctions', 'keepFirst'], groupBy: 'id' }, 'csv'],
    ];
    const name = "it's drawn.geojson";  // a name the shell must have quoted
    for (const [label, options, format] of cases) {
      await setOptions(options);
      await page.select('#format', format);
      await joined(() => dropFile(page, name, content));
      const line = await text('#commandLine');
      const words = [...line.matchAll(/'((?:[^']|'\\'')*)'|(\S+)/g)].map((m) => (m[1] !== undefined ? m[1].replaceAll("'\\''", "'") : m[2]));
      assert.equal(words[0], 'polyjoin', label);
      const run = mkdtempSync(join(tmpdir(), 'polyjoin-command-'));
      try {
        writeFileSync(join(run, name), content);
        const ran = spawnSync(tool, words.slice(1), { cwd: run, encoding: 'utf8' });
        assert.equal(ran.status, 0, `${label}: ${line}: ${ran.stderr}`);
        const output = words[words.indexOf('-o') + 1];
        assert.equal(readFileSync(join(run, output), 'utf8'), await downloaded(format), `${label}: ${line}`);
      } finally {
        rmSync(run, { recursive: true, force: true });
      }
    }
    await setOptions();
  });

  test('rings at closed lines\' starts grow with the zoom, never covering the map', async () => {
    await setOptions();
    // 400 small squares, each a closed line, 10 apart.
    const squares = [];
    for (let i = 0; i < 20; ++i) {
      for (let j = 0; j < 20; ++j) {
        const x = 10 * i, y = 10 * j;
        squares.push([[x, y], [x + 0.4, y], [x + 0.4, y + 0.4], [x, y + 0.4], [x, y]]);
      }
    }
    await joined(() => dropFile(page, 'squares.wkt', wkt(squares)));
    assert.equal((await pixels('black')).count, 0, 'no ring at full extent');
    await page.focus('#view');
    for (let i = 0; i < 12; ++i) await page.keyboard.press('+');
    const zoomed = await pixels('black');
    assert.ok(zoomed.count > 0, 'rings once zoomed in');
  });

  test('keys and two fingers zoom and pan; 0 fits again', async () => {
    await setOptions();
    await joined(() => dropFile(page, 'one.wkt', wkt([[[0, 0], [10, 0]], [[0, 2], [10, 2]]])));
    await page.focus('#view');
    const fitted = await pixels('ink');
    const after = async (keys) => {
      for (const key of keys) await page.keyboard.press(key);
      return pixels('ink');
    };
    const zoomedOut = await after(['-']);
    assert.ok(zoomedOut.width < fitted.width * 0.85, 'minus zooms out');
    const fittedAgain = await after(['0']);
    assert.deepEqual(fittedAgain, fitted, '0 fits');
    const moved = await after(['-', 'ArrowLeft']);
    assert.ok(moved.minX > zoomedOut.minX + 20, 'the left arrow shows more of the left');
    await after(['0', '+']);
    const zoomedIn = await pixels('ink');
    assert.ok(zoomedIn.height > fitted.height * 1.15, `plus zooms in: ${JSON.stringify([fitted, zoomedIn])}`);
    await after(['0']);

    // Two fingers moving apart about the middle zoom in.
    const box = await page.$eval('#view', (e) => { const r = e.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; });
    const session = await page.createCDPSession();
    const touch = (type, spread) => session.send('Input.dispatchTouchEvent', { type,
      touchPoints: type === 'touchEnd' ? [] : [{ x: box.x - spread, y: box.y, id: 1 }, { x: box.x + spread, y: box.y, id: 2 }] });
    await touch('touchStart', 50);
    for (const spread of [60, 75, 100]) await touch('touchMove', spread);
    await touch('touchEnd', 0);
    const pinched = await pixels('ink');
    assert.ok(pinched.height > fitted.height * 1.5, `pinching zooms in: ${JSON.stringify([fitted, pinched])}`);
  });

  test('cancel stops a long join, and the next file joins in a fresh worker', async () => {
    // Enough segments to take the worker a while.
    const lines = [];
    for (let i = 0; i < 600000; ++i) lines.push(`LINESTRING (${i} ${i % 7}, ${i + 1} ${(i + 3) % 7})`);
    await setOptions({ match: 'tolerance', value: '0.5' });
    await page.evaluate(() => { delete document.body.dataset.state; });
    await dropFile(page, 'big.wkt', `${lines.join('\n')}\n`);
    await page.waitForSelector('#cancel:not([hidden])');
    await page.click('#cancel');
    await page.waitForSelector('body[data-state]');
    assert.equal(await page.evaluate(() => document.body.dataset.state), 'cancelled');
    assert.equal(await text('#status'), 'big.wkt: cancelled; not joined');
    assert.equal(await page.$eval('#cancel', (e) => e.hidden), true);
    await setOptions();
    assert.deepEqual(await joined(() => dropFile(page, 'small.wkt', wkt([[[0, 0], [1, 0]], [[1, 0], [2, 0]]]))),
                     { segments: 2, polylines: 1, closed: 0 });
  });
});
