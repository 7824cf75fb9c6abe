// The page's picture of a joined file, drawn in the worker on an
// OffscreenCanvas: the input segments thin and grey, each polyline in its own
// colour (its group's where it has one); the page's map tools draw their
// marks (rings, gaps, the identified line) over it. drawPicture(context, drawing,
// view) costs what the picture's pixels need, not what the file holds: a
// segment or a polyline's edge whose ends fall on the same two pixels as one
// already stroked in the same colour is not stroked again, however many
// times the file repeats it (250,000 segments back and forth between two
// points are one stroke), consecutive vertices on one pixel are one vertex,
// lines a few pixels long are set as their pixels, and what is off the
// canvas is left out.
// A classic script (no imports): the worker's text and the tests load it.

/* exported drawPicture, makePalette, PixelKeys */

// Polylines take their colours in turn from this wheel, so that neighbours
// differ; drawing them by colour keeps a million cheap.
const PALETTE_CSS = Array.from({ length: 24 }, (_, i) => `hsl(${(i * 137.5) % 360}, 75%, 42%)`);

// The colours as CSS and as pixels (RGBA bytes read as one little-endian
// word); `context` turns each colour into #rrggbb.
function makePalette(context) {
  const rgba = PALETTE_CSS.map((colour) => {
    context.fillStyle = colour;
    const rgb = parseInt(String(context.fillStyle).slice(1), 16);
    return (0xff000000 | ((rgb & 0xff) << 16) | (rgb & 0xff00) | (rgb >> 16)) >>> 0;
  });
  return { css: PALETTE_CSS, rgba };
}

// A set of pixel keys (two 32-bit words: a line's two end pixels, or a
// pixel) with open addressing. Each draw pass has its own generation: slots
// of an earlier pass read as empty, so that a new pass costs nothing to begin.
class PixelKeys {
  constructor(capacity = 1 << 12) {
    this.allocate(capacity);
    this.generation = 0;
  }

  allocate(capacity) {
    this.mask = capacity - 1;
    this.first = new Int32Array(capacity);
    this.second = new Int32Array(capacity);
    this.stamp = new Uint32Array(capacity);
    this.count = 0;
  }

  // A new pass: every key of the earlier ones is forgotten.
  begin() {
    ++this.generation;
    this.count = 0;
  }

  // True when (a, b) was not yet in this pass, and adds it.
  add(a, b) {
    if (2 * (this.count + 1) > this.mask) this.grow();
    let slot = (Math.imul(a, 0x9e3779b1) ^ Math.imul(b ^ (b >>> 15), 0x85ebca77)) >>> 0;
    slot = (slot ^ (slot >>> 16)) & this.mask;
    const { first, second, stamp, generation } = this;
    while (stamp[slot] === generation) {
      if (first[slot] === a && second[slot] === b) return false;
      slot = (slot + 1) & this.mask;
    }
    stamp[slot] = generation;
    first[slot] = a;
    second[slot] = b;
    ++this.count;
    return true;
  }

  grow() {
    const { first, second, stamp, generation } = this;
    this.allocate(2 * (this.mask + 1));
    for (let slot = 0; slot < stamp.length; ++slot) {
      if (stamp[slot] === generation) this.add(first[slot], second[slot]);
    }
  }
}

// Draws `drawing` ({ segments: x0 y0 x1 y1 ..., coords, offsets, closed, and
// lineGroups: per polyline its group, or null })
// at `view` ({ scale, x, y }: screen = (world - (x, y)) * scale, y up) on a
// 2-D context of `width` x `height` pixels, x multiplied by `xScale` first
// (the map's aspect for longitude and latitude). `ratio` is the device pixel
// ratio, which sets the lines' widths; `showLines` false draws the input
// segments alone. `keys` is a PixelKeys kept between pictures, so that its
// table is made once. Returns what was drawn, for the tests and benchmark.
function drawPicture(context, drawing, view,
                     { width, height, ratio = 1, xScale = 1, showLines = true, palette, keys }) {
  context.setTransform(1, 0, 0, 1, 0, 0);
  context.clearRect(0, 0, width, height);
  // The lines drawn (stroked or set as pixels) and how long each part of
  // the picture took (for the benchmark's account of where the time goes).
  const drawn = { segments: 0, edges: 0, ms: {} };
  let lastMark = performance.now();
  const mark = (part) => {
    const now = performance.now();
    drawn.ms[part] = now - lastMark;
    lastMark = now;
  };
  if (!drawing) return drawn;
  const { scale } = view;
  const sx = (x) => (x * xScale - view.x) * scale;
  const sy = (y) => height - (y - view.y) * scale;
  const { segments, coords, offsets, closed, lineGroups = null } = drawing;
  // A line's colour: its group's where it has one, so that a group is one
  // colour, else its own turn of the wheel.
  const colours = palette.css.length;
  const colourOf = (line) => (lineGroups ? lineGroups[line] : line) % colours;

  // A line's ends are clipped to the canvas and a margin of a few pixels
  // (the widest line's), so that a line crossing the canvas from far away
  // strokes only what shows and its end pixels fit the keys' 16 bits.
  const margin = 4 * ratio;
  const left = -margin, top = -margin, right = width + margin, bottom = height + margin;
  const clipped = [0, 0, 0, 0];
  // Liang-Barsky: false when the line misses the clip rectangle; the part
  // inside goes to `clipped`.
  let t0 = 0, t1 = 1;
  function narrow(p, q) {
    if (p === 0) return q >= 0;
    const t = q / p;
    if (p < 0) {
      if (t > t1) return false;
      if (t > t0) t0 = t;
    } else {
      if (t < t0) return false;
      if (t < t1) t1 = t;
    }
    return true;
  }
  function clip(ax, ay, bx, by) {
    if (ax >= left && ax <= right && bx >= left && bx <= right && ay >= top && ay <= bottom && by >= top &&
        by <= bottom) {
      clipped[0] = ax;
      clipped[1] = ay;
      clipped[2] = bx;
      clipped[3] = by;
      return true;
    }
    const dx = bx - ax, dy = by - ay;
    t0 = 0;
    t1 = 1;
    if (!(narrow(-dx, ax - left) && narrow(dx, right - ax) && narrow(-dy, ay - top) && narrow(dy, bottom - ay))) {
      return false;
    }
    clipped[0] = ax + t0 * dx;
    clipped[1] = ay + t0 * dy;
    clipped[2] = ax + t1 * dx;
    clipped[3] = ay + t1 * dy;
    return true;
  }
  // The clipped line's two end pixels as one key, the same either way round.
  const pixelWord = (x, y) => ((Math.floor(x - left) & 0xffff) | (Math.floor(y - top) << 16)) | 0;
  function firstTime() {
    const p = pixelWord(clipped[0], clipped[1]), q = pixelWord(clipped[2], clipped[3]);
    return p <= q ? keys.add(p, q) : keys.add(q, p);
  }

  // What is short is set as pixels in `layer` (RGBA words, 0 for none),
  // which goes over the stroked grey lines: a stroke costs the rasteriser
  // far more than the few pixels of a short line. Longer lines are stroked,
  // smoothly.
  const layer = new Uint32Array(width * height);
  const short = 4 * ratio;
  // A line of `size` x `size` pixel squares along it, one a pixel step.
  function plot(x0, y0, x1, y1, colour, size) {
    const steps = Math.ceil(Math.max(Math.abs(x1 - x0), Math.abs(y1 - y0)));
    const half = (size - 1) / 2;
    for (let k = 0; k <= steps; ++k) {
      const t = steps ? k / steps : 0;
      const left0 = Math.floor(x0 + t * (x1 - x0) - half), top0 = Math.floor(y0 + t * (y1 - y0) - half);
      for (let y = Math.max(top0, 0); y < Math.min(top0 + size, height); ++y) {
        for (let x = Math.max(left0, 0); x < Math.min(left0 + size, width); ++x) layer[y * width + x] = colour;
      }
    }
  }
  const thin = Math.max(1, Math.round(ratio)), thick = Math.max(1, Math.round(2 * ratio));

  // The input segments, thin and grey.
  const grey = 0xffbbbbbb;  // RGBA bytes bb bb bb ff, read little-endian
  const long = [];
  keys.begin();
  for (let i = 0; i < segments.length; i += 4) {
    const ax = sx(segments[i]), ay = sy(segments[i + 1]);
    const bx = sx(segments[i + 2]), by = sy(segments[i + 3]);
    if (Math.abs(bx - ax) < 1 && Math.abs(by - ay) < 1) {
      const x = Math.floor(ax), y = Math.floor(ay);
      if (x >= 0 && x < width && y >= 0 && y < height) layer[y * width + x] = grey;
    } else if (clip(ax, ay, bx, by)) {
      // A short line's pixels cost less than asking whether it was drawn.
      if (Math.abs(clipped[2] - clipped[0]) <= short && Math.abs(clipped[3] - clipped[1]) <= short) {
        plot(clipped[0], clipped[1], clipped[2], clipped[3], grey, thin);
        ++drawn.segments;
      } else if (firstTime()) {
        long.push(clipped[0], clipped[1], clipped[2], clipped[3]);
        ++drawn.segments;
      }
    }
  }
  context.lineWidth = ratio;
  context.strokeStyle = '#bbb';
  context.beginPath();
  for (let k = 0; k < long.length; k += 4) {
    context.moveTo(long[k], long[k + 1]);
    context.lineTo(long[k + 2], long[k + 3]);
    if (k % 40000 === 39996) {
      context.stroke();
      context.beginPath();
    }
  }
  context.stroke();
  mark('grey');

  // Polylines that fit in two pixels go into the layer as a dot of their
  // colour; the others' edges, short ones as pixels, one path per colour for
  // the rest. An edge is a line from the last vertex kept to the next at
  // least a pixel away from it; the pen moves without drawing past an edge
  // already drawn in this colour.
  const lines = showLines ? closed.length : 0;
  const wide = [];
  for (let line = 0; line < lines; ++line) {
    const first = offsets[line], end = offsets[line + 1];
    let minX = Infinity, minY = Infinity, maxX = -Infinity, maxY = -Infinity;
    for (let v = first; v < end && maxX - minX < 2 && maxY - minY < 2; ++v) {
      const x = sx(coords[2 * v]), y = sy(coords[2 * v + 1]);
      minX = Math.min(minX, x);
      maxX = Math.max(maxX, x);
      minY = Math.min(minY, y);
      maxY = Math.max(maxY, y);
    }
    if (maxX - minX >= 2 || maxY - minY >= 2) {
      wide.push(line);
      continue;
    }
    const colour = palette.rgba[colourOf(line)];
    const x0 = Math.floor(minX), y0 = Math.floor(minY);
    for (let y = Math.max(y0, 0); y <= Math.min(y0 + 1, height - 1); ++y) {
      for (let x = Math.max(x0, 0); x <= Math.min(x0 + 1, width - 1); ++x) layer[y * width + x] = colour;
    }
  }
  mark('dots');
  const byColour = palette.css.map(() => []);
  for (const line of wide) byColour[colourOf(line)].push(line);
  // The long edges by colour, as x0 y0 x1 y1 runs; NaN x0 starts a new one.
  const paths = palette.css.map(() => []);
  for (let colour = 0; colour < palette.css.length; ++colour) {
    const path = paths[colour];
    const rgba = palette.rgba[colour];
    keys.begin();
    for (const line of byColour[colour]) {
      const first = offsets[line], last = offsets[line + 1] - 1;
      let px = sx(coords[2 * first]), py = sy(coords[2 * first + 1]);
      let penX = NaN, penY = NaN;
      for (let v = first + 1; v <= last; ++v) {
        const x = sx(coords[2 * v]), y = sy(coords[2 * v + 1]);
        if (v !== last && Math.abs(x - px) < 1 && Math.abs(y - py) < 1) continue;
        if (clip(px, py, x, y)) {
          if (Math.abs(clipped[2] - clipped[0]) <= short && Math.abs(clipped[3] - clipped[1]) <= short) {
            plot(clipped[0], clipped[1], clipped[2], clipped[3], rgba, thick);
            ++drawn.edges;
          } else if (firstTime()) {
            if (clipped[0] !== penX || clipped[1] !== penY) path.push(NaN, NaN, clipped[0], clipped[1]);
            path.push(clipped[2], clipped[3]);
            penX = clipped[2];
            penY = clipped[3];
            ++drawn.edges;
          }
        }
        px = x;
        py = y;
      }
    }
  }
  mark('polyline pixels');

  // The layer over the grey strokes: read back only when there are any.
  const image = long.length ? context.getImageData(0, 0, width, height) : context.createImageData(width, height);
  const pixels = new Uint32Array(image.data.buffer);
  for (let i = 0; i < layer.length; ++i) if (layer[i] !== 0) pixels[i] = layer[i];
  context.putImageData(image, 0, 0);
  mark('pixels');
  if (!showLines) return drawn;

  context.lineWidth = 2 * ratio;
  context.lineJoin = 'round';
  context.lineCap = 'round';
  for (let colour = 0; colour < palette.css.length; ++colour) {
    const path = paths[colour];
    if (!path.length) continue;
    context.strokeStyle = palette.css[colour];
    context.beginPath();
    for (let k = 0; k < path.length;) {
      if (Number.isNaN(path[k])) {
        context.moveTo(path[k + 2], path[k + 3]);
        k += 4;
      } else {
        context.lineTo(path[k], path[k + 1]);
        k += 2;
      }
    }
    context.stroke();
  }
  context.lineCap = 'butt';
  mark('polyline strokes');

  return drawn;
}
