// The page's drawing (page/draw.js) on a recording 2-D context: what it
// draws is what the picture's pixels need, however many times the input
// repeats a line, and nothing that shows is left out (against a plain model
// that counts the distinct pixel lines of what is on the canvas).
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import vm from 'node:vm';

import { random, repo } from './helpers.mjs';

const sandbox = { performance };
vm.runInNewContext(
    `${readFileSync(join(repo, 'web', 'page', 'draw.js'), 'utf8')}\nthis.api = { drawPicture, makePalette, PixelKeys };`,
    sandbox);
const { drawPicture, makePalette, PixelKeys } = sandbox.api;

// A 2-D context that records the path calls and holds pixels.
function recorder() {
  const calls = { moveTo: [], lineTo: [], stroke: 0 };
  return {
    calls,
    fillStyle: '#000000',
    setTransform() {},
    clearRect() {},
    beginPath() {},
    moveTo(x, y) { calls.moveTo.push([x, y]); },
    lineTo(x, y) { calls.lineTo.push([x, y]); },
    stroke() { ++calls.stroke; },
    createImageData: (width, height) => ({ data: new Uint8ClampedArray(4 * width * height) }),
    getImageData: (x, y, width, height) => ({ data: new Uint8ClampedArray(4 * width * height) }),
    putImageData(image) { calls.pixels = new Uint32Array(image.data.buffer).filter((p) => p !== 0).length; },
  };
}
const palette = makePalette({ set fillStyle(_) {}, get fillStyle() { return '#336699'; } });

// Draws at scale 1 on a 200 x 100 canvas, the world's origin at its lower left.
function draw(drawing, { showLines = true, keys = new PixelKeys(16) } = {}) {
  const context = recorder();
  const stroked = drawPicture(context, drawing, { scale: 1, x: 0, y: 0 },
                              { width: 200, height: 100, ratio: 1, showLines, palette, keys });
  return { stroked, calls: context.calls };
}

// The input as the drawing's arrays: segments, and polylines of vertices.
function drawingOf(segments, polylines = [], closed = polylines.map(() => 0)) {
  const offsets = [0];
  for (const line of polylines) offsets.push(offsets.at(-1) + line.length / 2);
  return { segments: new Float64Array(segments), coords: new Float64Array(polylines.flat()),
           offsets: new Uint32Array(offsets), closed: new Uint8Array(closed) };
}
const backAndForth = (count, a, b) => Array.from({ length: count }, (_, i) => (i % 2 ? [...b, ...a] : [...a, ...b])).flat();
const zigzag = (count, a, b) => Array.from({ length: count }, (_, i) => (i % 2 ? b : a)).flat();

describe('drawing costs what the pixels need', () => {
  const cases = [
    { name: '10,000 segments back and forth between two points are one stroke',
      drawing: drawingOf(backAndForth(10000, [10, 10], [150, 80])), segments: 1, edges: 0 },
    { name: 'a polyline back and forth 10,000 times is one edge',
      drawing: drawingOf([10, 10, 150, 80], [zigzag(10001, [10, 10], [150, 80])]), segments: 1, edges: 1 },
    { name: 'repeats that differ by less than a pixel are one stroke',
      drawing: drawingOf(Array.from({ length: 1000 }, (_, i) => [10 + i * 1e-4, 10, 150, 80 - i * 1e-4]).flat()),
      segments: 1, edges: 0 },
    { name: '10,000 vertices within one pixel, then a far one, are one edge',
      drawing: drawingOf([], [[...Array.from({ length: 10000 }, (_, i) => [50 + i * 1e-5, 50]).flat(), 120, 50]]),
      segments: 0, edges: 1 },
    { name: 'the same polyline 500 times in one group is one edge, its group\'s colour',
      drawing: { ...drawingOf([], Array.from({ length: 500 }, () => [20, 20, 60, 20])), lineGroups: new Uint32Array(500) },
      segments: 0, edges: 1 },
    { name: 'the same polyline in each of 24 colours is one edge a colour',
      drawing: drawingOf([], Array.from({ length: 500 }, () => [20, 20, 60, 20])), segments: 0, edges: 24 },
    { name: 'lines a few pixels long are set as pixels, not stroked',
      drawing: drawingOf([10, 10, 13, 12, 50, 50, 50, 53], [[100, 50, 102, 52, 104, 50]]), segments: 2, edges: 2,
      strokes: 0, pixels: true },
    { name: 'a segment from far off the canvas to far off it is clipped to the canvas',
      drawing: drawingOf([-1e9, 50, 1e9, 50]), segments: 1, edges: 0, within: true },
  ];
  for (const c of cases) {
    test(c.name, () => {
      const { stroked, calls } = draw(c.drawing);
      assert.equal(stroked.segments, c.segments, 'segments');
      assert.equal(stroked.edges, c.edges, 'polyline edges');
      assert.equal(calls.lineTo.length, c.strokes ?? c.segments + c.edges, 'lines stroked');
      if (c.pixels) assert.ok(calls.pixels > 10, `${calls.pixels} pixels set`);
      if (c.within) {
        for (const [x, y] of [...calls.moveTo, ...calls.lineTo]) assert.ok(x >= -4 && x <= 204 && y >= -4 && y <= 104, `${x} ${y}`);
      }
    });
  }

  test('distinct lines are all drawn: random segments against the count of distinct pixel lines', () => {
    const next = random(5);
    const keys = new PixelKeys(16);  // grows, and is kept from one picture to the next
    for (const count of [50, 3000]) {
      // On a coarse lattice of pixel centres on the canvas, so that many
      // repeat, some turned round, and some are zero long.
      const p = () => [Math.floor(next() * 10) * 20 + 0.5, Math.floor(next() * 5) * 20 + 0.5];
      const segments = Array.from({ length: count }, () => [...p(), ...p()]).flat();
      // The plain model: the distinct pairs of end pixels, either way round,
      // of the segments at least a pixel long.
      const distinct = new Set();
      for (let i = 0; i < segments.length; i += 4) {
        const a = `${segments[i]},${segments[i + 1]}`, b = `${segments[i + 2]},${segments[i + 3]}`;
        if (a !== b) distinct.add([a, b].sort().join(' '));
      }
      const { stroked } = draw(drawingOf(segments), { showLines: false, keys });
      assert.equal(stroked.segments, distinct.size, `${count} segments`);
      if (count > 1000) assert.ok(distinct.size < count * 0.9, 'the input repeats lines, so some were skipped');
    }
  });
});
