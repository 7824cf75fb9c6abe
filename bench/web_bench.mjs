// The WebAssembly build against the native tool and against jsts, in one run:
//   node bench/web_bench.mjs [SEGMENTS] [REPEATS]
// (after cmake --preset wasm, cmake --build --preset wasm, the native tool in
// build/release or build/default, and npm ci in web/). Prints a Markdown table.
// - join: polyjoin.join on a Float64Array in Node, against the native tool's
//   join phase (--stats "join") on the same segments as a WKT file;
// - jsts: LineMerger on the same segments as jsts LineStrings (built
//   beforehand, merge only), against polyjoin.join;
// - page: the segments as a WKT file chosen on the page in headless Chromium,
//   until the polylines are drawn, against the tool's whole path (read, join,
//   write WKT) on the same file.
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const repo = fileURLToPath(new URL('..', import.meta.url));
const count = Number(process.argv[2] ?? 1_000_000);
const repeats = Number(process.argv[3] ?? 5);
const tool = process.env.POLYJOIN_TOOL ??
    [join(repo, 'build', 'release', 'cli', 'polyjoin'), join(repo, 'build', 'default', 'cli', 'polyjoin')]
        .find(existsSync);
const polyjoin = await import(pathToFileURL(join(repo, 'build', 'wasm', 'web', 'package', 'index.js')).href);
const { launchChromium } = await import(pathToFileURL(join(repo, 'web', 'test', 'browser.mjs')).href);
const { serve } = await import(pathToFileURL(join(repo, 'web', 'tools', 'serve.mjs')).href);

const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
function timed(f) {
  const start = performance.now();
  const result = f();
  return [performance.now() - start, result];
}

// Random distinct edges of a square lattice with UTM-like coordinates, in
// random order and direction: about a third of the points are junctions.
function lattice(n) {
  const side = Math.ceil(Math.sqrt(n * 0.75));
  const seen = new Set();
  const segments = new Float64Array(4 * n);
  let state = 12345;
  const next = () => {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    return state / 4294967296;
  };
  for (let i = 0; i < n;) {
    const x = Math.floor(next() * side);
    const y = Math.floor(next() * side);
    const horizontal = next() < 0.5;
    const key = (x * side + y) * 2 + (horizontal ? 1 : 0);
    if (seen.has(key)) continue;
    seen.add(key);
    const a = [500000.25 + x * 0.5, 5000000.25 + y * 0.5];
    const b = horizontal ? [a[0] + 0.5, a[1]] : [a[0], a[1] + 0.5];
    const [p, q] = next() < 0.5 ? [a, b] : [b, a];
    segments.set([p[0], p[1], q[0], q[1]], 4 * i);
    ++i;
  }
  return segments;
}

const segments = lattice(count);
const folder = mkdtempSync(join(tmpdir(), 'polyjoin-web-bench-'));
const input = join(folder, 'segments.wkt');
let wkt = '';
const parts = [];
for (let i = 0; i < segments.length; i += 4) {
  wkt += `LINESTRING (${segments[i]} ${segments[i + 1]}, ${segments[i + 2]} ${segments[i + 3]})\n`;
  if (wkt.length > 1 << 20) {
    parts.push(wkt);
    wkt = '';
  }
}
parts.push(wkt);
writeFileSync(input, parts.join(''));

const rows = [];
try {
  // The tool's join phase and whole path.
  const toolJoin = [];
  const toolWhole = [];
  for (let r = 0; r < repeats; ++r) {
    const start = performance.now();
    const run = spawnSync(tool, [input, '--stats', '-o', join(folder, 'out.wkt')], { encoding: 'utf8' });
    toolWhole.push(performance.now() - start);
    if (run.status !== 0) throw new Error(run.stderr);
    toolJoin.push(Number(/^join: ([\d.]+) ms$/m.exec(run.stderr)[1]));
  }

  const wasmJoin = [];
  let lines = 0;
  for (let r = 0; r < repeats; ++r) {
    const [ms, result] = timed(() => polyjoin.join(segments));
    wasmJoin.push(ms);
    lines = result.closed.length;
  }
  rows.push(['WASM join in Node vs the tool\'s join', median(wasmJoin), median(toolJoin)]);

  // jsts: the line strings built beforehand; each run merges a fresh set.
  const jts = (path) => import(pathToFileURL(join(repo, 'web', 'node_modules', 'jsts', 'org', 'locationtech', 'jts', path)).href);
  const { default: GeometryFactory } = await jts('geom/GeometryFactory.js');
  const { default: Coordinate } = await jts('geom/Coordinate.js');
  const { default: LineMerger } = await jts('operation/linemerge/LineMerger.js');
  const factory = new GeometryFactory();
  const jstsRuns = [];
  let merged = 0;
  for (let r = 0; r < Math.min(repeats, 3); ++r) {
    const strings = [];
    for (let i = 0; i < segments.length; i += 4) {
      strings.push(factory.createLineString([new Coordinate(segments[i], segments[i + 1]),
                                             new Coordinate(segments[i + 2], segments[i + 3])]));
    }
    const [ms, result] = timed(() => {
      const merger = new LineMerger();
      for (const line of strings) merger.add(line);
      return merger.getMergedLineStrings();
    });
    jstsRuns.push(ms);
    merged = result.size();
  }
  // LineMerger never merges through a point of three or more ends, so the
  // like-for-like joining is the one split at junctions.
  const wasmSplit = [];
  let splitLines = 0;
  for (let r = 0; r < repeats; ++r) {
    const [ms, result] = timed(() => polyjoin.join(segments, { splitAtJunctions: true }));
    wasmSplit.push(ms);
    splitLines = result.closed.length;
  }
  rows.push(['jsts LineMerger vs WASM join split at junctions, in Node', median(jstsRuns), median(wasmSplit)]);

  // The page: chosen as a file, until drawn.
  const server = await serve(join(repo, 'build', 'wasm', 'web', 'site'));
  const browser = await launchChromium();
  const pageRuns = [];
  const pageWall = [];
  try {
    for (let r = 0; r < Math.min(repeats, 3); ++r) {
      const page = await browser.newPage();
      await page.setViewport({ width: 1100, height: 900 });
      await page.goto(`http://127.0.0.1:${server.address().port}/`, { waitUntil: 'load' });
      const chooser = await page.$('#file');
      const start = performance.now();
      await chooser.uploadFile(input);
      await page.waitForSelector('body[data-state=joined]', { timeout: 600000 });
      // From the file's arrival on the page to the polylines drawn; the
      // browser's own handing over of the chosen file comes before.
      const phases = JSON.parse(await page.evaluate(() => document.body.dataset.timings));
      pageRuns.push(phases.total);
      pageWall.push(performance.now() - start);
      console.error('page phases (ms):', JSON.stringify(phases));
      const shown = await page.$eval('#polylines', (e) => Number(e.textContent));
      if (shown !== lines) throw new Error(`the page shows ${shown} polylines, the package ${lines}`);
      await page.close();
    }
  } finally {
    await browser.close();
    server.close();
  }
  rows.push(['page: WKT file given until drawn vs the tool\'s whole path (read, join, write WKT)',
             median(pageRuns), median(toolWhole)]);
  rows.push(['the same, from puppeteer\'s uploadFile call', median(pageWall), median(toolWhole)]);

  const version = execFileSync(tool, ['--version'], { encoding: 'utf8' }).trim();
  console.log(`${count} segments, ${lines} polylines (split at junctions ${splitLines}, jsts ${merged}); ${version}; ` +
              `Node ${process.version}; medians of ${repeats} (jsts and the page: of ${Math.min(repeats, 3)})\n`);
  console.log('| comparison | polyjoin side (ms) | baseline (ms) | ratio |');
  console.log('|---|---:|---:|---:|');
  for (const [name, a, b] of rows) {
    console.log(`| ${name} | ${a.toFixed(0)} | ${b.toFixed(0)} | ${(a / b).toFixed(2)}x |`);
  }
} finally {
  rmSync(folder, { recursive: true, force: true });
}
