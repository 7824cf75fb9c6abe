// The page in headless Chromium, served from this machine: dropped files are
// joined, counted and downloaded exactly as the tool joins and writes them,
// and no request ever leaves the page.
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { serve } from '../tools/serve.mjs';
import { dropFile, dropFiles, launchChromium } from './browser.mjs';
import { repo, runTool } from './helpers.mjs';

const site = process.env.POLYJOIN_SITE ?? join(repo, 'build', 'wasm', 'web', 'site');
const screenshot = process.env.POLYJOIN_SCREENSHOT ?? join(repo, 'build', 'wasm', 'web', 'page.png');

function toolStats(text, name, args) {
  const run = runTool(text, name, [...args, '--stats', '--to', 'wkt', '-o', '/dev/null']);
  assert.equal(run.status, 0, run.stderr);
  const value = (key) => Number(new RegExp(`^${key}: (\\d+)$`, 'm').exec(run.stderr)[1]);
  return { segments: value('segments read'), polylines: value('polylines'), closed: value('loops') };
}

// The tool's SVG turned the page's way up: its drawing reflected about the
// picture's middle, inside the <svg> element and the white background.
function upright(svg) {
  const [head, background, ...rest] = svg.split('\n');
  const height = /height="([^"]+)"/.exec(head)[1];
  const body = rest.slice(0, -2).join('\n');
  return `${head}\n${background}\n<g transform="matrix(1 0 0 -1 0 ${height})">\n${body}\n</g>\n</svg>\n`;
}

describe('the page', () => {
  let server;
  let browser;
  let page;
  let origin;
  const requests = [];
  const downloads = mkdtempSync(join(tmpdir(), 'polyjoin-downloads-'));

  before(async () => {
    server = await serve(site);
    origin = `http://127.0.0.1:${server.address().port}`;
    browser = await launchChromium();
    page = await browser.newPage();
    await page.setViewport({ width: 1100, height: 900 });
    page.on('request', (request) => requests.push(request.url()));
    const session = await page.createCDPSession();
    await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
    await page.goto(`${origin}/`, { waitUntil: 'load' });
  });
  after(async () => {
    await browser?.close();
    server?.close();
    rmSync(downloads, { recursive: true, force: true });
  });

  async function joined(name, text) {
    await page.evaluate(() => { delete document.body.dataset.state; });
    await dropFile(page, name, text);
    await page.waitForSelector('body[data-state]', { timeout: 60000 });
    const state = await page.evaluate(() => document.body.dataset.state);
    assert.equal(state, 'joined', await page.$eval('#status', (e) => e.textContent));
    return page.evaluate(() => Object.fromEntries(
        ['segments', 'polylines', 'closed'].map((id) => [id, Number(document.getElementById(id).textContent)])));
  }

  async function downloaded(format) {
    const before = new Set(readdirSync(downloads));
    await page.select('#format', format);
    await page.click('#download');
    for (let wait = 0; wait < 200; ++wait) {
      const fresh = readdirSync(downloads).filter((f) => !before.has(f) && !f.endsWith('.crdownload'));
      if (fresh.length) return readFileSync(join(downloads, fresh[0]), 'utf8');
      await new Promise((done) => setTimeout(done, 50));
    }
    throw new Error(`no ${format} download`);
  }

  test('a dropped WKT file: the tool\'s counts, and its output in every format', async () => {
    const text = readFileSync(join(repo, 'examples', 'contours.wkt'), 'utf8');
    assert.deepEqual(await joined('contours.wkt', text), toolStats(text, 'contours.wkt', []));
    for (const format of ['wkt', 'geojson', 'csv', 'svg', 'dxf']) {
      const tool = runTool(text, 'contours.wkt', ['--to', format]).stdout;
      assert.equal(await downloaded(format), format === 'svg' ? upright(tool) : tool, format);
    }
    await page.screenshot({ path: screenshot });
  });

  test('a dropped GeoJSON file with options set on the page', async () => {
    const text = readFileSync(join(repo, 'tests', 'data', 'drawing.geojson'), 'utf8');
    await page.click('input[name=match][value=decimals]');
    await page.$eval('#decimals', (input) => { input.value = '0'; });
    await page.click('#provenance');
    const args = ['--decimals', '0', '--provenance'];
    assert.deepEqual(await joined('drawing.geojson', text), toolStats(text, 'drawing.geojson', args));
    assert.equal(await downloaded('geojson'), runTool(text, 'drawing.geojson', [...args, '--to', 'geojson']).stdout);
  });

  test('bad input shows the tool\'s message', async () => {
    await page.evaluate(() => { delete document.body.dataset.state; });
    await dropFile(page, 'bad.wkt', 'LINESTRING (0 0, 1 1)\nLINESTRING (0 0, x 1)\n');
    await page.waitForSelector('body[data-state=error]');
    const expected = runTool('LINESTRING (0 0, 1 1)\nLINESTRING (0 0, x 1)\n', 'bad.wkt', []).stderr.trim().replace(/^polyjoin: /, '');
    assert.equal(await page.$eval('#status', (e) => e.textContent), expected);
  });

  // Runs `action` and waits for the page to settle: joined, refused or failed.
  async function settled(action) {
    await page.evaluate(() => { delete document.body.dataset.state; });
    await action();
    await page.waitForSelector('body[data-state]', { timeout: 60000 });
    return page.evaluate(() => document.body.dataset.state);
  }
  const shown = () => page.evaluate(() => ({
    counts: ['segments', 'polylines', 'closed'].map((id) => Number(document.getElementById(id).textContent)),
    download: !document.getElementById('download').disabled,
    status: document.getElementById('status').textContent,
  }));
  // Pixels drawn in the upper and the lower half of the page's canvas, or
  // of `svg` drawn as an image; a pixel counts when it is not background.
  const ink = (svg) => page.evaluate(async (text) => {
    let canvas = document.getElementById('view');
    let background = (d, i) => d[i + 3] === 0;
    if (text !== null) {
      const image = new Image();
      image.src = URL.createObjectURL(new Blob([text], { type: 'image/svg+xml' }));
      await image.decode();
      canvas = document.createElement('canvas');
      canvas.width = image.naturalWidth;
      canvas.height = image.naturalHeight;
      canvas.getContext('2d').drawImage(image, 0, 0);
      background = (d, i) => d[i] > 240 && d[i + 1] > 240 && d[i + 2] > 240;
    }
    const { width, height } = canvas;
    const data = canvas.getContext('2d').getImageData(0, 0, width, height).data;
    const halves = { upper: 0, lower: 0 };
    for (let i = 0; i < data.length; i += 4) {
      if (!background(data, i)) ++halves[(i / 4) / width < height / 2 ? 'upper' : 'lower'];
    }
    return halves;
  }, svg ?? null);
  async function typeInto(id, text) {
    await page.click(`#${id}`, { clickCount: 3 });
    await page.keyboard.press('Backspace');
    if (text) await page.keyboard.type(text);
    await page.keyboard.press('Tab');  // leaving the field is its change
  }
  const contours = readFileSync(join(repo, 'examples', 'contours.wkt'), 'utf8');

  test('a matching field the page cannot read joins nothing, and says why beside it', async () => {
    await settled(() => page.click('input[name=match][value=exact]'));
    await joined('contours.wkt', contours);
    const valid = { decimals: '1', tolerance: '0.5' };
    const refused = [
      ['an emptied decimals field', 'decimals', '', /^decimals: enter a whole number$/],
      ['decimals not whole', 'decimals', '2.5', /'2\.5' is not a whole number/],
      ['decimals past 15', 'decimals', '16', /^decimals must be 0 to 15, not 16$/],
      ['a tolerance past any double', 'tolerance', '1e400', /^tolerance must be a finite number >= 0/],
      ['a decimal comma', 'tolerance', '0,01', /'0,01' is not a number: write decimals with a point \(0\.01\)/],
      ['a negative tolerance', 'tolerance', '-1', /^tolerance must be a finite number >= 0/],
      ['an emptied tolerance field', 'tolerance', '', /^tolerance: enter a number$/],
    ];
    for (const [name, field, typed, message] of refused) {
      const radio = `input[name=match][value=${field}]`;
      if (!(await page.$eval(radio, (e) => e.checked))) await settled(() => page.click(radio));
      assert.equal(await settled(() => typeInto(field, typed)), 'invalid', name);
      assert.match(await page.$eval(`#${field}Message`, (e) => e.textContent), message, name);
      const refusedView = await shown();
      assert.deepEqual([refusedView.counts, refusedView.download], [[0, 0, 0], false], name);
      assert.match(refusedView.status, /^contours\.wkt: not joined; /, name);

      // A value it can read joins with that value, and the message goes.
      assert.equal(await settled(() => typeInto(field, valid[field])), 'joined', name);
      const stats = toolStats(contours, 'contours.wkt', [`--${field}`, valid[field]]);
      assert.deepEqual((await shown()).counts, [stats.segments, stats.polylines, stats.closed], name);
      assert.equal(await page.$eval(`#${field}Message`, (e) => e.textContent), '', name);
    }
    await settled(() => page.click('input[name=match][value=exact]'));
  });

  test('the same file chosen again is read again', async () => {
    const folder = mkdtempSync(join(tmpdir(), 'polyjoin-pick-'));
    try {
      const file = join(folder, 'pick.wkt');
      const chooser = await page.$('#file');
      writeFileSync(file, 'LINESTRING (0 0, 1 1)\nLINESTRING (1 1, x 2)\n');
      assert.equal(await settled(() => chooser.uploadFile(file)), 'error');
      writeFileSync(file, 'LINESTRING (0 0, 1 1)\nLINESTRING (1 1, 2 2)\n');
      assert.equal(await settled(() => chooser.uploadFile(file)), 'joined', 'the mended file');
      assert.deepEqual((await shown()).counts, [2, 1, 0]);
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  });

  test('a file of unknown format after a joined one leaves nothing of the joined one', async () => {
    await joined('contours.wkt', contours);
    assert.ok((await ink()).upper > 0);
    assert.equal(await settled(() => dropFile(page, 'notes.xyz', 'LINESTRING (0 0, 1 1)\n')), 'error');
    const view = await shown();
    assert.match(view.status, /^notes\.xyz: cannot tell the format/);
    assert.deepEqual([view.counts, view.download], [[0, 0, 0], false]);
    assert.deepEqual(await ink(), { upper: 0, lower: 0 });
  });

  test('a download shows progress and takes no second click until written', async () => {
    await joined('contours.wkt', contours);
    await page.select('#format', 'geojson');
    const during = await page.evaluate(() => {
      document.getElementById('download').click();
      return { disabled: document.getElementById('download').disabled,
               progress: !document.getElementById('progress').hidden,
               status: document.getElementById('status').textContent };
    });
    assert.deepEqual(during, { disabled: true, progress: true, status: 'contours.wkt: writing geojson…' });
    await page.waitForSelector('body[data-download=done]');
    const view = await shown();
    assert.equal(view.download, true);
    assert.match(view.status, /^contours\.wkt: joined in/);
    assert.equal(await page.$eval('#progress', (e) => e.hidden), true);
  });

  test('the SVG download is the page\'s drawing\'s way up', async () => {
    // A long line at the top and a short one at the bottom: the upper half
    // holds most of the ink, on the page and in the SVG.
    await joined('updown.wkt', 'LINESTRING (0 10, 10 10)\nLINESTRING (4 0, 6 0)\n');
    const onPage = await ink();
    assert.ok(onPage.upper > 2 * onPage.lower, JSON.stringify(onPage));
    const inSvg = await ink(await downloaded('svg'));
    assert.ok(inSvg.upper > 2 * inSvg.lower, JSON.stringify(inSvg));
  });

  test('a big drawing is made off the page\'s thread', async () => {
    // 100,000 segments back and forth between two points, and spread-out
    // ones: the page's own canvas shows the worker's bitmaps.
    const lines = [];
    for (let i = 0; i < 100000; ++i) lines.push(i % 2 ? 'LINESTRING (100 50, 0 0)' : 'LINESTRING (0 0, 100 50)');
    for (let i = 0; i < 2000; ++i) lines.push(`LINESTRING (${i % 50} ${60 + Math.floor(i / 50)}, ${i % 50 + 1} ${60 + Math.floor(i / 50)})`);
    await page.evaluate(() => {
      window.drawnHere = 0;
      // The picture of the segments and polylines is pixels put into a
      // canvas (draw.js); the map's marks (rings, gaps), stroked over it, are
      // the page's.
      for (const name of ['putImageData']) {
        const own = CanvasRenderingContext2D.prototype[name];
        CanvasRenderingContext2D.prototype[name] = function (...args) {
          ++window.drawnHere;
          return own.apply(this, args);
        };
      }
    });
    assert.equal(await settled(() => dropFile(page, 'back-and-forth.wkt', `${lines.join('\n')}\n`)), 'joined');
    const drawnHere = await page.evaluate(() => window.drawnHere);
    assert.equal(drawnHere, 0, 'no picture made on the page\'s thread');
    const fitted = await ink();
    assert.ok(fitted.lower > 0, 'the picture is on the canvas');

    // A zoom moves the picture at once and the worker draws the new view.
    const box = await (await page.$('#view')).boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel({ deltaY: -600 });
    let zoomed = fitted;
    for (let wait = 0; wait < 100 && JSON.stringify(zoomed) === JSON.stringify(fitted); ++wait) {
      await new Promise((done) => setTimeout(done, 50));
      zoomed = await ink();
    }
    assert.notDeepEqual(zoomed, fitted, 'the zoomed picture differs');
    assert.equal(await page.evaluate(() => window.drawnHere), 0, 'nor for the zoom');
  });

  test('several files dropped together: the first is joined, and the status names the others', async () => {
    await page.evaluate(() => { delete document.body.dataset.state; });
    await dropFiles(page, [['one.wkt', 'LINESTRING (0 0, 1 1)\nLINESTRING (1 1, 2 0)\n'],
                           ['two.wkt', 'LINESTRING (5 5, 6 6)\n'], ['three.csv', '0,0,1,1\n']]);
    await page.waitForSelector('body[data-state]', { timeout: 60000 });
    const view = await shown();
    assert.deepEqual(view.counts, [2, 1, 0]);
    assert.match(view.status, /^one\.wkt: joined in .*; 2 more files dropped, not joined \(one file at a time\): two\.wkt, three\.csv$/);
  });

  test('collect joins as the tool\'s --collect does, and refuses an output without multi-part lines', async () => {
    const text = readFileSync(join(repo, 'tests', 'data', 'drawing.geojson'), 'utf8');
    await page.$eval('#groupBy', (input) => { input.value = ''; });
    if (!(await page.$eval('input[name=match][value=exact]', (e) => e.checked))) {
      await settled(() => page.click('input[name=match][value=exact]'));
    }
    for (const id of ['provenance', 'collect']) {
      const checked = await page.$eval(`#${id}`, (e) => e.checked);
      if (checked !== (id === 'collect')) await settled(() => page.click(`#${id}`));
    }
    await joined('drawing.geojson', text);
    assert.equal(await downloaded('wkt'), runTool(text, 'drawing.geojson', ['--collect', '--to', 'wkt']).stdout);
    await page.select('#format', 'csv');
    await page.click('#download');
    await page.waitForSelector('body[data-download=done]');
    assert.match((await shown()).status, /no multi-part lines/);
    await settled(() => page.click('#collect'));
  });

  test('no request went anywhere but to the page\'s own files', () => {
    const own = ['/', ...readdirSync(site).map((file) => `/${file}`)].map((path) => origin + path);
    const others = requests.filter((url) => !own.includes(url) && !url.startsWith('blob:'));
    assert.deepEqual(others, []);
  });
});
