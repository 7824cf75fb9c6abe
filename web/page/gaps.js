// Help to choose the matching: the dangling ends (open lines' ends that
// nothing else touches) drawn on the map, the near-miss gaps between each
// and its nearest other end up to a chosen size drawn with their distances,
// and the smallest tolerance that closes those gaps, which one click puts
// in the tolerance field. The worker finds them (geometry's end gaps).
/* global PolyjoinPage */
PolyjoinPage.add((host) => {
  const { $ } = host;
  const panel = document.createElement('fieldset');
  panel.id = 'gapTools';
  panel.innerHTML = `<legend>Gaps</legend>
    <label><input id="showGaps" type="checkbox" checked> dangling ends and gaps</label>
    <label>up to <input id="gapSize" type="text" inputmode="decimal" size="8"></label>
    <span id="gapSummary"></span>
    <span>suggested tolerance <output id="suggested"></output></span>
    <button id="useSuggested" type="button" disabled>use it</button>`;
  $('tools').append(panel);
  let gaps = null;  // the worker's arrays, x scaled as the drawing's
  let run = 0;
  let fileOfSize = null;  // the file the size was chosen for
  let suggested = 0;

  const summary = (text) => {
    $('gapSummary').textContent = text;
  };
  const size = () => {
    const value = Number($('gapSize').value.trim());
    return $('gapSize').value.trim() !== '' && Number.isFinite(value) && value >= 0 ? value : null;
  };
  // A round default: about a hundredth of the drawing's diagonal.
  const defaultSize = (drawing) => {
    const { minX, minY, maxX, maxY } = drawing.bounds;
    const diagonal = Math.hypot((maxX - minX) / drawing.xScale, maxY - minY);
    if (!(diagonal > 0)) return 1;
    return Number((diagonal / 100).toPrecision(1));
  };

  async function suggest() {
    const mine = run;
    const below = size();
    $('useSuggested').disabled = true;
    if (!gaps || below === null) {
      $('suggested').textContent = '';
      summary(gaps ? 'enter a size of gap' : '');
      return;
    }
    let closing = 0;
    for (const d of gaps.distances) if (d <= below) ++closing;
    const ends = gaps.lines.length;
    summary(`${ends} dangling ends; ${closing} gaps up to ${below}`);
    const { tolerance } = await host.ask({ type: 'tolerance', below });
    if (mine !== run) return;
    suggested = tolerance;
    $('suggested').textContent = closing ? String(tolerance) : 'none needed';
    $('useSuggested').disabled = closing === 0;
    host.redraw();
    document.body.dataset.gaps = 'ready';
  }

  $('gapSize').addEventListener('change', suggest);
  $('showGaps').addEventListener('change', () => host.redraw());
  $('useSuggested').addEventListener('click', () => {
    document.querySelector('input[name=match][value=tolerance]').checked = true;
    $('tolerance').value = String(suggested);
    host.rejoin();
  });

  return {
    async shown() {
      const mine = ++run;
      const drawing = host.drawing();
      delete document.body.dataset.gaps;
      try {
        const answer = await host.ask({ type: 'gaps' });
        if (mine !== run) return;
        gaps = answer.gaps;
        for (let i = 0; i < gaps.points.length; i += 2) gaps.points[i] *= drawing.xScale ?? 1;
        if (fileOfSize !== host.current() || size() === null) {
          $('gapSize').value = String(defaultSize(drawing));
          fileOfSize = host.current();
        }
        await suggest();
      } catch (error) {
        if (mine === run && !error.cancelled) summary(error.message);
      }
    },
    cleared() {
      ++run;
      gaps = null;
      summary('');
      $('suggested').textContent = '';
      $('useSuggested').disabled = true;
      delete document.body.dataset.gaps;
    },
    drawOver(context, sx, sy, ratio) {
      if (!gaps || !$('showGaps').checked) return;
      const { points, pairs, distances } = gaps;
      const below = size();
      const { width, height } = context.canvas;
      // The gaps up to the size, dashed, with their distances where there is room.
      context.save();
      context.strokeStyle = '#d00';
      context.fillStyle = '#d00';
      context.lineWidth = 1.5 * ratio;
      context.setLineDash([4 * ratio, 3 * ratio]);
      context.beginPath();
      const labels = [];
      for (let g = 0; g < distances.length && below !== null && distances[g] <= below; ++g) {
        const a = pairs[2 * g], b = pairs[2 * g + 1];
        const ax = sx(points[2 * a]), ay = sy(points[2 * a + 1]);
        const bx = sx(points[2 * b]), by = sy(points[2 * b + 1]);
        if ((ax < 0 && bx < 0) || (ax > width && bx > width) || (ay < 0 && by < 0) || (ay > height && by > height)) {
          continue;
        }
        context.moveTo(ax, ay);
        context.lineTo(bx, by);
        if (labels.length < 300 && Math.hypot(bx - ax, by - ay) >= 24 * ratio) {
          labels.push([(ax + bx) / 2, (ay + by) / 2, Number(distances[g].toPrecision(3))]);
        }
      }
      context.stroke();
      context.setLineDash([]);
      // Every dangling end as a small square.
      const half = 2 * ratio;
      for (let e = 0; e < points.length; e += 2) {
        const x = sx(points[e]), y = sy(points[e + 1]);
        if (x >= -half && x <= width + half && y >= -half && y <= height + half) {
          context.fillRect(x - half, y - half, 2 * half, 2 * half);
        }
      }
      context.font = `${11 * ratio}px system-ui, sans-serif`;
      context.textAlign = 'center';
      context.textBaseline = 'bottom';
      for (const [x, y, text] of labels) {
        context.fillStyle = 'rgba(255, 255, 255, 0.8)';
        const w = context.measureText(String(text)).width;
        context.fillRect(x - w / 2 - 2, y - 13 * ratio, w + 4, 12 * ratio);
        context.fillStyle = '#900';
        context.fillText(String(text), x, y - 2 * ratio);
      }
      context.restore();
    },
  };
});
