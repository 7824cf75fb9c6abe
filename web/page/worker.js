// The page's worker: the WebAssembly core, the API and the drawing (in front
// of this in the same text) read, join, draw and write here, so that the page
// stays responsive however big the file. It keeps the last joined file open,
// so that a download in another format needs no second reading, and draws it
// from the module's own memory on an OffscreenCanvas: the page gets a bitmap
// of its canvas's size, and of the arrays only the polylines' (for its map
// tools), never the input segments.
/* global createPolyjoinCore, makePolyjoin, drawPicture, makePalette, PixelKeys */
let polyjoin = null;
let opened = null;
let openedOptions = null;  // the options it was joined with, for what each output can hold
const ready = createPolyjoinCore().then((core) => {
  polyjoin = makePolyjoin(core);
});
// After the answers the page waits for at its start (the formats).
const warmed = ready.then(() => new Promise((done) => setTimeout(() => done(warmUp()), 0)));

// The module's code runs first as the browser's quick baseline compilation
// and is compiled again, optimised, once it has run a while: a first big
// file took a third longer than the next. A small file read and joined as
// the page opens, long before anyone drops one, gets that done.
function warmUp() {
  const lines = [];
  for (let i = 0; i < 20000; ++i) {
    const x = i % 100, y = Math.floor(i / 100);
    lines.push(i % 2 ? `LINESTRING (${x} ${y}, ${x + 1} ${y})` : `LINESTRING (${x + 1} ${y}, ${x + 1} ${y + 1})`);
  }
  const text = `${lines.join('\n')}\n`;
  // Not the drawing's: drawn small, its code came out slower for big files.
  for (let round = 0; round < 3; ++round) polyjoin.openFile(text, { from: 'wkt' }).free();
}

let canvas = null;
let palette = null;
const keys = new PixelKeys();

function progress(id, stage, done) {
  self.postMessage({ id, type: 'progress', stage, done });
}

// The file's bytes, read in chunks straight into the module's memory, so
// that the page can show how far and the bytes are held once.
async function readFile(id, file) {
  const buffer = polyjoin.inputBuffer(file.size);
  try {
    const reader = file.stream().getReader();
    // A word to the page each hundredth of the file, not each chunk: a
    // thousand messages cost the page more than the reading.
    let told = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      buffer.write(value);
      const fraction = buffer.length / Math.max(file.size, 1);
      if (fraction - told >= 0.01) {
        told = fraction;
        progress(id, 'loading', 0.3 * fraction);
      }
    }
    return buffer;
  } catch (error) {
    buffer.free();
    throw error;
  }
}

function close() {
  if (opened) opened.free();
  opened = null;
  lineGroups = null;
}

// The bounds of the input segments' end points.
function boundsOf(segments) {
  let minX = Infinity, minY = Infinity, maxX = -Infinity, maxY = -Infinity;
  for (let i = 0; i < segments.length; i += 2) {
    const x = segments[i], y = segments[i + 1];
    if (x < minX) minX = x;
    if (x > maxX) maxX = x;
    if (y < minY) minY = y;
    if (y > maxY) maxY = y;
  }
  return { minX, minY, maxX, maxY };
}

// Per polyline, its group, for its colour (null without groupBy).
let lineGroups = null;

// The picture at `view` on a canvas of width x height, as an ImageBitmap.
function picture({ width, height, ratio, view, xScale, showLines }) {
  if (!canvas) canvas = new OffscreenCanvas(width, height);
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext('2d');
  if (!palette) palette = makePalette(context);
  // Views made now: an earlier call may have grown the module's memory.
  const drawing = opened ? { ...opened.drawingView(), lineGroups } : null;
  const { ms } = drawPicture(context, drawing, view, { width, height, ratio, xScale, showLines, palette, keys });
  const started = performance.now();
  const bitmap = canvas.transferToImageBitmap();
  ms.bitmap = performance.now() - started;
  return { bitmap, ms };
}

self.onmessage = async (event) => {
  const { id, type } = event.data;
  try {
    await ready;
    if (type === 'join') {
      close();
      // The options first: a request the join refuses costs no reading.
      polyjoin.checkOptions(event.data.options);
      const loadStart = performance.now();
      // A Shapefile comes as its files: the .shp, and the .dbf, .cpg, .prj.
      const { shapefile } = event.data;
      const buffer = shapefile ? null : await readFile(id, event.data.file);
      const parts = {};
      if (shapefile) {
        for (const [part, file] of Object.entries(shapefile)) parts[part] = new Uint8Array(await file.arrayBuffer());
      }
      const loadMs = performance.now() - loadStart;
      progress(id, 'reading and joining', 0.35);
      const started = performance.now();
      if (shapefile) {
        const { from, ...options } = event.data.options;
        opened = polyjoin.openShapefile(parts, options);
      } else {
        opened = polyjoin.openFile(buffer, event.data.options);
      }
      openedOptions = event.data.options;
      const joinedMs = performance.now() - started;
      progress(id, 'handing over the polylines', 0.8);
      lineGroups = opened.lineGroups();
      // The page gets what its map tools need of the polylines (identify,
      // rings, legend), copied; the input segments, the largest part, stay
      // here, where they are drawn from the module's memory.
      const view = opened.drawingView();
      const drawing = {
        coords: view.coords.slice(), offsets: view.offsets.slice(), closed: view.closed.slice(),
        closedCount: view.closedCount, segmentCount: view.segments.length / 4,
        bounds: boundsOf(view.segments), lineGroups: lineGroups ? lineGroups.slice() : null,
      };
      const crs = opened.crs();
      self.postMessage({ id, type: 'joined', drawing, crs, warnings: opened.warnings, loadMs, joinedMs },
                       [drawing.coords.buffer, drawing.offsets.buffer, drawing.closed.buffer,
                        ...(drawing.lineGroups ? [drawing.lineGroups.buffer] : [])]);
    } else if (type === 'draw') {
      const { bitmap, ms } = picture(event.data);
      self.postMessage({ id, type: 'drawn', bitmap, ms }, [bitmap]);
    } else if (type === 'close') {
      // The page has dropped the file: its memory is no longer needed.
      close();
      self.postMessage({ id, type: 'closed' });
    } else if (type === 'warmed') {
      await warmed;
      self.postMessage({ id, type: 'warmed' });
    } else if (type === 'formats') {
      self.postMessage({ id, type: 'formats', formats: polyjoin.formats });
    } else if (type === 'rows') {
      if (!opened) throw new Error('no file is joined');
      self.postMessage({ id, type: 'rows', rows: opened.lines(event.data.lines, event.data.detail) });
    } else if (type === 'gaps') {
      if (!opened) throw new Error('no file is joined');
      const gaps = opened.gaps();
      self.postMessage({ id, type: 'gaps', gaps }, [gaps.points.buffer, gaps.pairs.buffer, gaps.distances.buffer]);
    } else if (type === 'tolerance') {
      if (!opened) throw new Error('no file is joined');
      self.postMessage({ id, type: 'tolerance', tolerance: opened.toleranceClosing(event.data.below) });
    } else if (type === 'write') {
      if (!opened) throw new Error('no file is joined');
      // Collected lines need an output with multi-part lines: say so in the
      // join request's words rather than write something else.
      const { from, name, ...request } = openedOptions;
      polyjoin.checkOptions({ ...request, to: event.data.format });
      const bytes = opened.write(event.data.format);
      self.postMessage({ id, type: 'written', bytes }, [bytes.buffer]);
    }
  } catch (error) {
    if (type === 'join') close();
    self.postMessage({ id, type: 'error', message: error instanceof Error ? error.message : String(error) });
  }
};
