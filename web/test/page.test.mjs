// The page in headless Chromium, served from this machine: dropped files are
// joined, counted and downloaded exactly as the tool joins and writes them,
// and no request ever leaves the page.
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { serve } from '../tools/serve.mjs';
import { dropFile, launchChromium } from './browser.mjs';
import { repo, runTool } from './helpers.mjs';

const site = process.env.POLYJOIN_SITE ?? join(repo, 'build', 'wasm', 'web', 'site');
const screenshot = process.env.POLYJOIN_SCREENSHOT ?? join(repo, 'build', 'wasm', 'web', 'page.png');

function toolStats(text, name, args) {
  const run = runTool(text, name, [...args, '--stats', '--to', 'wkt', '-o', '/dev/null']);
  assert.equal(run.status, 0, run.stderr);
  const value = (key) => Number(new RegExp(`^${key}: (\\d+)$`, 'm').exec(run.stderr)[1]);
  return { segments: value('segments read'), polylines: value('polylines'), closed: value('loops') };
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
      assert.equal(await downloaded(format), runTool(text, 'contours.wkt', ['--to', format]).stdout, format);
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

  test('no request went anywhere but to the page\'s own files', () => {
    const own = ['/', '/page.css', '/worker-source.js', '/page.js'].map((path) => origin + path);
    const others = requests.filter((url) => !own.includes(url) && !url.startsWith('blob:'));
    assert.deepEqual(others, []);
  });
});
