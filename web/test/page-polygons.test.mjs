// The page's polygons in headless Chromium: a floor plan whose walls meet in
// T-junctions, noded on the page, gives the tool's polygons and counts, its
// downloads byte for byte, a fill inside each room and none outside, and
// the request's refusals beside the field they name.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { serve } from '../tools/serve.mjs';
import { dropFile, launchChromium } from './browser.mjs';
import { loadPackage, repo, runTool } from './helpers.mjs';

const site = process.env.POLYJOIN_SITE ?? join(repo, 'build', 'wasm', 'web', 'site');
// The README's picture of the page (docs/web-page.png) is taken here.
const screenshot = process.env.POLYJOIN_POLYGON_SCREENSHOT ?? join(repo, 'build', 'wasm', 'web', 'polygon-page.png');

// Two rooms on the left of a corridor wall, one on the right; every inner
// wall ends on another's interior (a T), so nothing closes unnoded. The
// right room holds a pillar (a hole in it, and a polygon of its own), and a
// stub of wall in the lower left room is a dangle.
const plan = [
  'LINESTRING (0 0, 20 0)', 'LINESTRING (20 0, 20 10)', 'LINESTRING (20 10, 0 10)', 'LINESTRING (0 10, 0 0)',
  'LINESTRING (10 0, 10 10)', 'LINESTRING (0 5, 10 5)',
  'LINESTRING (14 4, 16 4)', 'LINESTRING (16 4, 16 6)', 'LINESTRING (16 6, 14 6)', 'LINESTRING (14 6, 14 4)',
  'LINESTRING (3 0, 3 2)',
].join('\n') + '\n';
const bounds = { minX: 0, minY: 0, maxX: 20, maxY: 10 };

// The formats the package writes that hold polygons (and, for keep-lines,
// polygons and lines side by side), from its format table.
const { formats: formatTable } = await loadPackage();
const polygonFormats = (keepLines) => formatTable
    .filter((f) => f.write === 'native' && f.polygons && (!keepLines || f.mixed)).map((f) => f.name).sort();

// The tool's SVG turned the page's way up (as page.test.mjs does).
function upright(svg) {
  const [head, background, ...rest] = svg.split('\n');
  const height = /height="([^"]+)"/.exec(head)[1];
  const body = rest.slice(0, -2).join('\n');
  return `${head}\n${background}\n<g transform="matrix(1 0 0 -1 0 ${height})">\n${body}\n</g>\n</svg>\n`;
}

function toolCounts(args) {
  const run = runTool(plan, 'plan.wkt', [...args, '--stats', '--to', 'wkt', '-o', '/dev/null']);
  assert.equal(run.status, 0, run.stderr);
  const value = (key) => Number(new RegExp(`^${key}: (\\d+)$`, 'm').exec(run.stderr)[1]);
  return {
    segments: value('segments read'), polylines: value('polylines'), polygonTotal: value('polygons'),
    holes: value('holes'), dangles: value('dangles'), cutEdges: value('cut edges'),
  };
}

describe('the page\'s polygons', () => {
  let server;
  let browser;
  let page;
  let session;
  let folder;  // each download's own, so that the file found is the one asked for
  const downloads = mkdtempSync(join(tmpdir(), 'polyjoin-polygon-downloads-'));

  before(async () => {
    server = await serve(site);
    browser = await launchChromium();
    page = await browser.newPage();
    await page.setViewport({ width: 1100, height: 900 });
    session = await page.createCDPSession();
    await page.goto(`http://127.0.0.1:${server.address().port}/`, { waitUntil: 'load' });
  });
  after(async () => {
    await browser?.close();
    server?.close();
    rmSync(downloads, { recursive: true, force: true });
  });

  // Sets the building fields, drops the plan and waits for the page to settle.
  async function build({ polygons = true, node = 'none', keepLines = false, directed = false, provenance = false }) {
    // Provenance off first, lines after: polygons refuse it.
    if (await page.$eval('#provenance', (e) => e.checked) && !provenance) await page.click('#provenance');
    await page.click(`input[name=build][value=${polygons ? 'polygons' : 'lines'}]`);
    await page.select('#node', node);
    for (const [id, wanted] of [['keepLines', keepLines], ['directed', directed], ['provenance', provenance]]) {
      if ((await page.$eval(`#${id}`, (e) => e.checked)) !== wanted) await page.click(`#${id}`);
    }
    // Each change joins the file shown again: done before the drop, so that
    // its end is not taken for the plan's.
    await page.waitForSelector('#cancel', { hidden: true });
    await page.evaluate(() => { delete document.body.dataset.state; });
    await dropFile(page, 'plan.wkt', plan);
    await page.waitForSelector('body[data-state]', { timeout: 60000 });
    return page.evaluate(() => document.body.dataset.state);
  }
  const counts = () => page.evaluate(() => Object.fromEntries(
      ['segments', 'polylines', 'polygonTotal', 'holes', 'dangles', 'cutEdges']
          .map((id) => [id, Number(document.getElementById(id).textContent)])));

  let downloadCount = 0;
  async function downloaded(format) {
    folder = join(downloads, String(++downloadCount));
    mkdirSync(folder);
    await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: folder });
    await page.select('#format', format);
    await page.waitForSelector('#download:not([disabled])');
    await page.evaluate(() => { delete document.body.dataset.download; });
    await page.click('#download');
    await page.waitForSelector('body[data-download=done]');
    for (let wait = 0; wait < 200; ++wait) {
      const fresh = readdirSync(folder).filter((f) => !f.endsWith('.crdownload'));
      if (fresh.length) return { name: fresh[0], text: readFileSync(join(folder, fresh[0]), 'utf8') };
      await new Promise((done) => setTimeout(done, 50));
    }
    throw new Error(`no ${format} download: ${await page.$eval('#status', (e) => e.textContent)} ${readdirSync(folder)}`);
  }

  // The page's canvas pixel (RGBA) at world point (x, y), for the plan
  // fitted as the page fits it (its bounds, a 20 pixel margin).
  const pixelAt = (x, y) => page.evaluate((wx, wy, b) => {
    const canvas = document.getElementById('view');
    const ratio = window.devicePixelRatio || 1;
    const margin = 20 * ratio;
    const scale = Math.min((canvas.width - 2 * margin) / (b.maxX - b.minX), (canvas.height - 2 * margin) / (b.maxY - b.minY));
    const left = (b.minX + b.maxX) / 2 - canvas.width / 2 / scale, bottom = (b.minY + b.maxY) / 2 - canvas.height / 2 / scale;
    const px = Math.round((wx - left) * scale), py = Math.round(canvas.height - (wy - bottom) * scale);
    return Array.from(canvas.getContext('2d').getImageData(px, py, 1, 1).data);
  }, x, y, bounds);
  // The palette's colours as RGB, as the page draws them.
  const paletteRgb = () => page.evaluate(() => Array.from({ length: 24 }, (_, i) => {
    const context = document.createElement('canvas').getContext('2d');
    context.fillStyle = `hsl(${(i * 137.5) % 360}, 75%, 42%)`;
    const rgb = parseInt(context.fillStyle.slice(1), 16);
    return [rgb >> 16, (rgb >> 8) & 0xff, rgb & 0xff];
  }));

  const cases = [
    { name: 'noded at the T-junctions', options: { node: 'ends' }, args: ['--node', 'ends', '--polygons'] },
    { name: 'noded at crossings, the dangle kept as a line', options: { node: 'crossings', keepLines: true },
      args: ['--node', 'crossings', '--polygons', '--keep-lines'] },
  ];
  for (const c of cases) {
    test(`${c.name}: the tool's counts, and its output in every format that holds polygons`, async () => {
      // Chromium lets a page download ten files: each case's downloads on a page of their own.
      await page.reload({ waitUntil: 'load' });
      assert.equal(await build(c.options), 'joined', await page.$eval('#status', (e) => e.textContent));
      assert.deepEqual(await counts(), toolCounts(c.args));
      const formats = await page.$$eval('#format option', (options) => options.map((o) => o.value));
      assert.deepEqual([...formats].sort(), polygonFormats(c.options.keepLines === true));
      assert.ok(formats.length >= 5);
      for (const format of formats) {
        const tool = runTool(plan, 'plan.wkt', [...c.args, '--to', format]).stdout;
        const { name, text } = await downloaded(format);
        assert.equal(text, format === 'svg' ? upright(tool) : tool, format);
        assert.equal(name, `plan-polygons.${format}`);
      }
      // The command line the page offers is the same request.
      const line = await page.$eval('#commandLine', (e) => e.textContent);
      assert.equal(line, ['polyjoin plan.wkt', ...c.args, '--to', formats.at(-1), '-o', `plan-polygons.${formats.at(-1)}`].join(' '));
    });
  }

  test('unnoded, a T-junction is no vertex: only the outline and the pillar close', async () => {
    assert.equal(await build({}), 'joined');
    assert.deepEqual(await counts(), toolCounts(['--polygons']));
    assert.equal((await counts()).polygonTotal, 2);
  });

  test('each room is filled in a tint of a palette colour, the pillar once, and nothing outside', async () => {
    assert.equal(await build({ node: 'ends' }), 'joined');
    const palette = await paletteRgb();
    const tinted = (pixel) => pixel[3] > 60 && pixel[3] < 95 &&
        palette.some((rgb) => rgb.every((value, i) => Math.abs(value - pixel[i]) <= 12));
    // Each room's middle, and the pillar's: a hole of its room, filled by its
    // own face alone (even-odd: the room's fill leaves it clear).
    for (const [x, y] of [[5, 7.5], [6, 2.5], [12, 8], [15, 5]]) {
      const pixel = await pixelAt(x, y);
      assert.ok(tinted(pixel), `(${x}, ${y}): ${pixel}`);
    }
    for (const [x, y] of [[10, 12], [10, -2]]) assert.deepEqual(await pixelAt(x, y), [0, 0, 0, 0], `(${x}, ${y})`);
    // Input segments alone: no fill (the worker's picture comes in a while).
    await page.click('#showLines');
    let alpha = -1;
    for (let wait = 0; wait < 100 && alpha !== 0; ++wait) {
      await new Promise((done) => setTimeout(done, 20));
      alpha = (await pixelAt(5, 7.5))[3];
    }
    assert.equal(alpha, 0);
    await page.click('#showLines');
    while (!tinted(await pixelAt(5, 7.5))) await new Promise((done) => setTimeout(done, 20));
  });

  test('a click inside a room identifies its polygon; the table lists polygons, then the lines left over', async () => {
    assert.equal(await build({ node: 'ends', keepLines: true }), 'joined');
    const click = async (x, y) => {
      const point = await page.evaluate((wx, wy, b) => {
        const canvas = document.getElementById('view');
        const box = canvas.getBoundingClientRect();
        const margin = 20;
        const scale = Math.min((box.width - 2 * margin) / (b.maxX - b.minX), (box.height - 2 * margin) / (b.maxY - b.minY));
        return { x: box.left + box.width / 2 + (wx - (b.minX + b.maxX) / 2) * scale,
                 y: box.top + box.height / 2 - (wy - (b.minY + b.maxY) / 2) * scale };
      }, x, y, bounds);
      await page.evaluate(() => { delete document.body.dataset.identified; });
      await page.mouse.click(point.x, point.y);
      await page.waitForSelector('body[data-identified]');
      return page.$eval('#identified', (panel) => ({
        title: panel.querySelector('h2').textContent,
        facts: Object.fromEntries([...panel.querySelectorAll('dt')].map((dt) => [dt.textContent, dt.nextElementSibling.textContent])),
      }));
    };
    const room = await click(15, 8.5);
    assert.match(room.title, /^Polygon \d+$/);
    assert.equal(room.facts.rings, '2', 'its shell and the pillar');
    const pillar = await click(15, 5);
    assert.equal(pillar.facts.rings, '1');
    assert.notEqual(pillar.title, room.title);
    // The tool's items in its order: each polygon's rings, then the stub.
    const items = runTool(plan, 'plan.wkt', ['--node', 'ends', '--polygons', '--keep-lines', '--to', 'wkt'])
        .stdout.trim().split('\n')
        .map((wkt) => (wkt.startsWith('POLYGON') ? `${wkt.split('), (').length} (polygon)` : ''));
    assert.equal(items.length, 5);
    const table = await page.$$eval('#featureTable tr', (rows) => rows.slice(1).map((tr) => tr.children[2].textContent));
    assert.deepEqual(table, items);
    await click(15, 8.5);
    await page.screenshot({ path: screenshot, fullPage: true });
  });

  test('noded lines name their input segments and features, not the pieces', async () => {
    for (const provenance of [false, true]) {
      assert.equal(await build({ polygons: false, node: 'ends', provenance }), 'joined');
      for (let row = 0; row < 3; ++row) {
        await page.evaluate(() => { delete document.body.dataset.identified; });
        await page.click(`#featureTable tr[data-line="${row}"]`);
        await page.waitForSelector('body[data-identified]');
        // Each segment's feature is itself: one segment a WKT line.
        const named = await page.$$eval('#identified table tr', (rows) => rows.slice(1).map((tr) => {
          const cells = [...tr.children].map((td) => td.textContent);
          return cells.length === 4 ? [cells[1], cells[3]] : [cells[0], cells[1]];
        }));
        assert.ok(named.length > 0);
        for (const [segment, feature] of named) {
          assert.equal(segment, feature, `provenance ${provenance}, line ${row}`);
          assert.ok(Number(segment) < 11, `${segment} is an input segment`);
        }
      }
    }
  });

  const refused = [
    { name: 'polygons with directed', options: { node: 'ends', directed: true }, field: 'polygons',
      message: /^polygons cannot be given with directed/ },
    { name: 'keep-lines without polygons', options: { polygons: false, keepLines: true }, field: 'keepLines',
      message: /^keep-lines is for polygons/ },
  ];
  for (const c of refused) {
    test(`${c.name} is refused beside the field, and nothing is drawn`, async () => {
      assert.equal(await build(c.options), 'invalid');
      const shown = await page.evaluate((field) => ({
        message: document.getElementById(`${field}Message`).textContent,
        invalid: document.getElementById(field).getAttribute('aria-invalid'),
        download: document.getElementById('download').disabled,
      }), c.field);
      assert.match(shown.message, c.message);
      assert.equal(shown.invalid, 'true');
      assert.equal(shown.download, true);
      // The tool refuses the same request in the same words.
      const args = [...(c.options.polygons === false ? [] : ['--polygons']), '--node', 'ends',
                    ...(c.options.directed ? ['--directed'] : []), ...(c.options.keepLines ? ['--keep-lines'] : [])];
      assert.match(runTool(plan, 'plan.wkt', args).stderr, new RegExp(shown.message.slice(0, 30)));
    });
  }
});
