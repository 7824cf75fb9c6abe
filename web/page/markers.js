// A ring where each closed polyline starts, as big as the ring on screen
// allows: a quarter of the line's own size, at most 4 pixels, and none
// once that is under a pixel. At full extent a map of thousands of small
// rings is then not buried under their markers; zooming in brings them.
// A polygon's rings are no polylines and have none: where a ring starts
// tells nothing.
/* global PolyjoinPage */
PolyjoinPage.add((host) => {
  let sizes = null;  // per closed line (in order), the larger side of its box
  return {
    joined() {
      const { coords, offsets, closed, polygonRings } = host.drawing();
      const list = [];
      for (let line = polygonRings ? polygonRings[polygonRings.length - 1] : 0; line < closed.length; ++line) {
        if (!closed[line]) continue;
        let minX = Infinity, minY = Infinity, maxX = -Infinity, maxY = -Infinity;
        for (let v = offsets[line]; v < offsets[line + 1]; ++v) {
          minX = Math.min(minX, coords[2 * v]);
          maxX = Math.max(maxX, coords[2 * v]);
          minY = Math.min(minY, coords[2 * v + 1]);
          maxY = Math.max(maxY, coords[2 * v + 1]);
        }
        list.push(line, Math.max(maxX - minX, maxY - minY));
      }
      sizes = list;
    },
    cleared() {
      sizes = null;
    },
    drawOver(context, sx, sy, ratio, lines) {
      if (!lines || !sizes) return;
      const { coords, offsets } = host.drawing();
      const { width, height } = context.canvas;
      const most = 4 * ratio;
      context.lineWidth = 1.5 * ratio;
      context.strokeStyle = '#000';
      context.beginPath();
      for (let k = 0; k < sizes.length; k += 2) {
        const radius = Math.min(most, (sizes[k + 1] * host.view.scale) / 4);
        if (radius < ratio) continue;
        const v = offsets[sizes[k]];
        const x = sx(coords[2 * v]), y = sy(coords[2 * v + 1]);
        if (x < -radius || x > width + radius || y < -radius || y > height + radius) continue;
        context.moveTo(x + radius, y);
        context.arc(x, y, radius, 0, 2 * Math.PI);
      }
      context.stroke();
    },
  };
});
