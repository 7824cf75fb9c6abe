// The WebAssembly build against the native tool and against jsts, in one run:
//   node bench/web_bench.mjs [SEGMENTS] [REPEATS] [MEMORY_SEGMENTS]
// (after cmake --preset wasm, cmake --build --preset wasm, the native tool in
// build/release or build/default, and npm ci in web/). Prints Markdown tables.
// - join: polyjoin.join on a Float64Array in Node, against the native tool's
//   join phase (--stats "join") on the same segments as a WKT file;
// - jsts: LineMerger on the same segments as jsts LineStrings (built
//   beforehand, merge only), against polyjoin.join (POLYJOIN_BENCH_SKIP=jsts
//   leaves it out);
// - page: the segments as a WKT file chosen on the page in headless Chromium,
//   until the polylines are drawn, against the tool's whole path (read, join,
//   write WKT) on the same file with one thread and with four, and where the
//   page's time goes (the worker's reading, reading and joining in the
//   module, drawing, and the drawing's parts);
// - memory: on MEMORY_SEGMENTS (5,000,000 unless given; 0 leaves it out), the
//   peak resident memory of the tool's whole path, of Node converting the
//   file (the bytes read whole, and read into an inputBuffer), and of the
//   page's renderer process (the page and its worker) until drawn.
import { execFileSync, spawnSync } from 'node:child_process';
import { closeSync, existsSync, mkdtempSync, openSync, readdirSync, readFileSync, rmSync, writeFileSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const repo = fileURLToPath(new URL('..', import.meta.url));
const count = Number(process.argv[2] ?? 1_000_000);
const repeats = Number(process.argv[3] ?? 5);
const memoryCount = Number(process.argv[4] ?? 5_000_000);
const skip = new Set((process.env.POLYJOIN_BENCH_SKIP ?? '').split(',').filter(Boolean));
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

// The segments as WKT lines in `path`, a megabyte at a time.
function writeWkt(path, segments) {
  const fd = openSync(path, 'w');
  let wkt = '';
  for (let i = 0; i < segments.length; i += 4) {
    wkt += `LINESTRING (${segments[i]} ${segments[i + 1]}, ${segments[i + 2]} ${segments[i + 3]})\n`;
    if (wkt.length > 1 << 20) {
      writeSync(fd, wkt);
      wkt = '';
    }
  }
  writeSync(fd, wkt);
  closeSync(fd);
}

const segments = lattice(count);
const folder = mkdtempSync(join(tmpdir(), 'polyjoin-web-bench-'));
const input = join(folder, 'segments.wkt');
writeWkt(input, segments);
const site = join(repo, 'build', 'wasm', 'web', 'site');

// A process's peak resident memory (VmHWM), in bytes; 0 once it is gone.
function peakOf(pid) {
  try {
    return 1024 * Number(/^VmHWM:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
  } catch {
    return 0;
  }
}
// The processes under `root`, with their command lines.
function processTree(root) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  const found = [];
  const todo = [root];
  while (todo.length) {
    const pid = todo.pop();
    let command = '';
    try {
      command = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
    } catch {
      // gone meanwhile
    }
    found.push({ pid, command });
    todo.push(...(children.get(pid) ?? []));
  }
  return found;
}
// The tool's peak resident memory on `file`, through GNU time.
function toolPeak(file, threads) {
  const run = spawnSync('/usr/bin/time', ['-f', '%M', tool, file, '-o', join(folder, 'out.wkt')],
                        { encoding: 'utf8', env: { ...process.env, POLYJOIN_THREADS: String(threads) } });
  if (run.status !== 0) throw new Error(run.stderr);
  return 1024 * Number(run.stderr.trim().split('\n').at(-1));
}
// Node converting `file` to WKT in a process of its own: its peak memory.
function nodePeak(file, way) {
  const script = `
    import { closeSync, fstatSync, openSync, readFileSync, readSync, writeFileSync } from 'node:fs';
    const polyjoin = await import(${JSON.stringify(pathToFileURL(join(repo, 'build', 'wasm', 'web', 'package', 'index.js')).href)});
    let input;
    if (${JSON.stringify(way)} === 'bytes') {
      input = readFileSync(${JSON.stringify(file)});
    } else {
      const fd = openSync(${JSON.stringify(file)}, 'r');
      input = polyjoin.inputBuffer(fstatSync(fd).size);
      const chunk = Buffer.alloc(1 << 22);
      for (let n; (n = readSync(fd, chunk, 0, chunk.length, null)) > 0;) input.write(chunk.subarray(0, n));
      closeSync(fd);
    }
    writeFileSync(${JSON.stringify(join(folder, 'node-out.wkt'))}, polyjoin.convertBytes(input, { from: 'wkt', to: 'wkt' }));
    console.log(process.resourceUsage().maxRSS * 1024);`;
  const run = spawnSync(process.execPath, ['--input-type=module', '-e', script], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(run.stderr);
  return Number(run.stdout.trim());
}

// Gives `file` to a fresh page and waits until it is drawn: the page's
// timings and the peak memory of its renderer process (page and worker).
async function onPage(browser, server, file) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  await page.setViewport({ width: 1100, height: 900 });
  await page.goto(`http://127.0.0.1:${server.address().port}/`, { waitUntil: 'load' });
  // The file comes once the worker has warmed its code, as a person's would.
  await page.waitForSelector('body[data-warmed]', { timeout: 60000 });
  const chooser = await page.$('#file');
  const start = performance.now();
  await chooser.uploadFile(file);
  await page.waitForSelector('body[data-state=joined]', { timeout: 600000 });
  const wall = performance.now() - start;
  const phases = JSON.parse(await page.evaluate(() => document.body.dataset.timings));
  const polylines = await page.$eval('#polylines', (e) => Number(e.textContent));
  const renderers = processTree(browser.process().pid).filter((p) => p.command.includes('--type=renderer'));
  const peak = Math.max(...renderers.map((p) => peakOf(p.pid)));
  await context.close();
  return { phases, wall, polylines, peak };
}

const rows = [];
const notes = [];
try {
  // The tool's join phase, and its whole path with one thread and with four.
  const toolJoin = [];
  const toolWhole = { 1: [], 4: [] };
  for (let r = 0; r < repeats; ++r) {
    for (const threads of [1, 4]) {
      const start = performance.now();
      const run = spawnSync(tool, [input, '--stats', '-o', join(folder, 'out.wkt')],
                            { encoding: 'utf8', env: { ...process.env, POLYJOIN_THREADS: String(threads) } });
      toolWhole[threads].push(performance.now() - start);
      if (run.status !== 0) throw new Error(run.stderr);
      if (threads === 4) toolJoin.push(Number(/^join: ([\d.]+) ms$/m.exec(run.stderr)[1]));
    }
  }

  const wasmJoin = [];
  let lines = 0;
  for (let r = 0; r < repeats; ++r) {
    const [ms, result] = timed(() => polyjoin.join(segments));
    wasmJoin.push(ms);
    lines = result.closed.length;
  }
  rows.push(['WASM join in Node vs the tool\'s join (four threads)', median(wasmJoin), median(toolJoin)]);

  let merged = 0;
  let splitLines = 0;
  if (!skip.has('jsts')) {
    // jsts: the line strings built beforehand; each run merges a fresh set.
    const jts = (path) => import(pathToFileURL(join(repo, 'web', 'node_modules', 'jsts', 'org', 'locationtech', 'jts', path)).href);
    const { default: GeometryFactory } = await jts('geom/GeometryFactory.js');
    const { default: Coordinate } = await jts('geom/Coordinate.js');
    const { default: LineMerger } = await jts('operation/linemerge/LineMerger.js');
    const factory = new GeometryFactory();
    const jstsRuns = [];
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
    for (let r = 0; r < repeats; ++r) {
      const [ms, result] = timed(() => polyjoin.join(segments, { splitAtJunctions: true }));
      wasmSplit.push(ms);
      splitLines = result.closed.length;
    }
    rows.push(['jsts LineMerger vs WASM join split at junctions, in Node', median(jstsRuns), median(wasmSplit)]);
  }

  // The page: chosen as a file, until drawn, each time on a fresh page.
  const server = await serve(site);
  const browser = await launchChromium();
  const pageRuns = [];
  const pageWall = [];
  const parts = {};
  let memoryRow = null;
  try {
    for (let r = 0; r < Math.min(repeats, 3); ++r) {
      const run = await onPage(browser, server, input);
      // From the file's arrival on the page to the polylines drawn; the
      // browser's own handing over of the chosen file comes before.
      pageRuns.push(run.phases.total);
      pageWall.push(run.wall);
      for (const [part, ms] of [['load', run.phases.load], ['read and join', run.phases.join],
                                ['draw', run.phases.draw], ...Object.entries(run.phases.drawParts)]) {
        (parts[part] ??= []).push(ms);
      }
      if (run.polylines !== lines) throw new Error(`the page shows ${run.polylines} polylines, the package ${lines}`);
    }
    if (memoryCount > 0) {
      // Memory on a bigger file: the page, Node and the tool on the same one.
      const big = join(folder, 'big.wkt');
      writeWkt(big, memoryCount === count ? segments : lattice(memoryCount));
      const page = await onPage(browser, server, big);
      memoryRow = {
        tool: toolPeak(big, 4), toolOne: toolPeak(big, 1), page: page.peak,
        nodeBytes: nodePeak(big, 'bytes'), nodeBuffer: nodePeak(big, 'inputBuffer'),
        pageMs: page.phases.total,
      };
      rmSync(big, { force: true });
    }
  } finally {
    await browser.close();
    server.close();
  }
  rows.push(['page: WKT file given until drawn vs the tool\'s whole path, four threads',
             median(pageRuns), median(toolWhole[4])]);
  rows.push(['the same vs the tool\'s whole path, one thread', median(pageRuns), median(toolWhole[1])]);
  rows.push(['the same, from puppeteer\'s uploadFile call, vs four threads', median(pageWall), median(toolWhole[4])]);

  const version = execFileSync(tool, ['--version'], { encoding: 'utf8' }).trim();
  console.log(`${count} segments, ${lines} polylines (split at junctions ${splitLines}, jsts ${merged}); ${version}; ` +
              `Node ${process.version}; medians of ${repeats} (jsts and the page: of ${Math.min(repeats, 3)})\n`);
  console.log('| comparison | polyjoin side (ms) | baseline (ms) | ratio |');
  console.log('|---|---:|---:|---:|');
  for (const [name, a, b] of rows) {
    console.log(`| ${name} | ${a.toFixed(0)} | ${b.toFixed(0)} | ${(a / b).toFixed(2)}x |`);
  }
  console.log('\nWhere the page\'s time goes (medians, ms):\n');
  console.log('| part | ms |');
  console.log('|---|---:|');
  for (const [part, values] of Object.entries(parts)) console.log(`| ${part} | ${median(values).toFixed(0)} |`);
  if (memoryRow) {
    const mb = (bytes) => (bytes / 2 ** 20).toFixed(0);
    console.log(`\nPeak resident memory, ${memoryCount} segments (the page drew them in ${memoryRow.pageMs.toFixed(0)} ms):\n`);
    console.log('| process | MiB | vs the tool (four threads) |');
    console.log('|---|---:|---:|');
    for (const [name, bytes] of [['the tool, four threads', memoryRow.tool], ['the tool, one thread', memoryRow.toolOne],
                                 ['the page (its renderer: page and worker)', memoryRow.page],
                                 ['Node, convertBytes of the file read whole', memoryRow.nodeBytes],
                                 ['Node, convertBytes of an inputBuffer', memoryRow.nodeBuffer]]) {
      console.log(`| ${name} | ${mb(bytes)} | ${(bytes / memoryRow.tool).toFixed(2)}x |`);
    }
  }
  for (const note of notes) console.log(note);
} finally {
  rmSync(folder, { recursive: true, force: true });
}
