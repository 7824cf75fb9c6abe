// The page's worker: the WebAssembly core and the API (in front of this in
// the same text) read, join and write here, so that the page stays
// responsive however big the file. It keeps the last joined file open, so
// that a download in another format needs no second reading.
/* global createPolyjoinCore, makePolyjoin */
let polyjoin = null;
let opened = null;
const ready = createPolyjoinCore().then((core) => {
  polyjoin = makePolyjoin(core);
});

function progress(id, stage, done) {
  self.postMessage({ id, type: 'progress', stage, done });
}

// The file's bytes, read in chunks so that the page can show how far.
async function readFile(id, file) {
  const bytes = new Uint8Array(file.size);
  let at = 0;
  const reader = file.stream().getReader();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    bytes.set(value, at);
    at += value.length;
    progress(id, 'loading', 0.3 * at / Math.max(file.size, 1));
  }
  return at === bytes.length ? bytes : bytes.subarray(0, at);
}

self.onmessage = async (event) => {
  const { id, type } = event.data;
  try {
    await ready;
    if (type === 'join') {
      if (opened) opened.free();
      opened = null;
      // The options first: a request the join refuses costs no reading.
      polyjoin.checkOptions(event.data.options);
      const loadStart = performance.now();
      // A Shapefile comes as its files: the .shp, and the .dbf, .cpg, .prj.
      const { shapefile } = event.data;
      const bytes = shapefile ? null : await readFile(id, event.data.file);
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
        opened = polyjoin.openFile(bytes, event.data.options);
      }
      const joinedMs = performance.now() - started;
      progress(id, 'handing over the polylines', 0.8);
      const drawing = opened.drawing();
      // What the map's attributes, legend and CRS need beside the lines.
      drawing.lineGroups = opened.lineGroups();
      const crs = opened.crs();
      self.postMessage({ id, type: 'joined', drawing, crs, warnings: opened.warnings, loadMs, joinedMs },
                       [drawing.segments.buffer, drawing.coords.buffer, drawing.offsets.buffer,
                        drawing.closed.buffer, drawing.sources.buffer,
                        ...(drawing.lineGroups ? [drawing.lineGroups.buffer] : [])]);
    } else if (type === 'close') {
      // The page has dropped the file: its memory is no longer needed.
      if (opened) opened.free();
      opened = null;
      self.postMessage({ id, type: 'closed' });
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
      const bytes = opened.write(event.data.format);
      self.postMessage({ id, type: 'written', bytes }, [bytes.buffer]);
    }
  } catch (error) {
    if (type === 'join' && opened) {
      opened.free();
      opened = null;
    }
    self.postMessage({ id, type: 'error', message: error instanceof Error ? error.message : String(error) });
  }
};
