// Click a polyline to identify it: the nearest within a few pixels of the
// click is outlined on the map, and a panel gives its position in the
// result, its vertices, its group values and other attributes, its
// features, and the input end of each vertex (segment, end and feature) or,
// with provenance, its segments head to tail and which were turned round.
// With polygons the result's items are the polygons and then the lines left
// over: a click near a ring, or inside a polygon, identifies the polygon
// (its position, its rings, its group values), and all its rings are
// outlined.
/* global PolyjoinPage */
PolyjoinPage.add((host) => {
  const { $, canvas, view } = host;
  const panel = document.createElement('section');
  panel.id = 'identified';
  panel.hidden = true;
  $('tools').append(panel);
  let chosen = null;  // the item outlined
  let asked = 0;

  // The lines of item `item`, as [first, end): a polygon's rings, or the
  // one line; and the item a line belongs to. Without polygons an item is
  // its line.
  function linesOf(drawing, item) {
    const rings = drawing.polygonRings;
    if (!rings) return [item, item + 1];
    const polygons = rings.length - 1;
    if (item < polygons) return [rings[item], rings[item + 1]];
    const line = rings[polygons] + item - polygons;
    return [line, line + 1];
  }
  function itemOf(drawing, line) {
    const rings = drawing.polygonRings;
    if (!rings || line < 0) return line;
    const polygons = rings.length - 1;
    if (line >= rings[polygons]) return polygons + line - rings[polygons];
    let low = 0, high = polygons - 1;  // the last polygon whose rings start at or before `line`
    while (low < high) {
      const middle = (low + high + 1) >> 1;
      if (rings[middle] <= line) low = middle;
      else high = middle - 1;
    }
    return low;
  }
  const itemCount = (drawing) => (drawing.polygonRings
    ? drawing.polygonRings.length - 1 + drawing.closed.length - drawing.polygonRings[drawing.polygonRings.length - 1]
    : drawing.closed.length);

  // The polygon with the world point (x, y) inside, even-odd over its
  // rings; -1 when none has. Faces of one group never overlap, so the first
  // found is the one shown on top of its group.
  function polygonAt(drawing, x, y) {
    const rings = drawing.polygonRings;
    if (!rings) return -1;
    const { coords, offsets } = drawing;
    for (let p = 0; p + 1 < rings.length; ++p) {
      let inside = false;
      for (let ring = rings[p]; ring < rings[p + 1]; ++ring) {
        for (let v = offsets[ring], w = offsets[ring + 1] - 1; v < offsets[ring + 1]; w = v++) {
          const ax = coords[2 * v], ay = coords[2 * v + 1], bx = coords[2 * w], by = coords[2 * w + 1];
          if ((ay > y) !== (by > y) && x < ax + (y - ay) * (bx - ax) / (by - ay)) inside = !inside;
        }
      }
      if (inside) return p;
    }
    return -1;
  }

  // The item at the screen point (px, py) in canvas pixels: the one whose
  // line is nearest, within `reach` pixels, else the polygon it is in; -1
  // when there is none.
  function itemAt(px, py, reach) {
    const drawing = host.drawing();
    if (!drawing) return -1;
    const near = lineAt(px, py, reach);
    if (near >= 0) return itemOf(drawing, near);
    return polygonAt(drawing, view.x + px / view.scale, view.y + (canvas.height - py) / view.scale);
  }

  // The line nearest to the screen point (px, py) in canvas pixels, within
  // `reach` pixels; -1 when none is.
  function lineAt(px, py, reach) {
    const drawing = host.drawing();
    if (!drawing) return -1;
    const { coords, offsets } = drawing;
    const x = view.x + px / view.scale, y = view.y + (canvas.height - py) / view.scale;
    let best = -1;
    let bestDistance = reach / view.scale;
    for (let line = 0; line + 1 < offsets.length; ++line) {
      for (let v = offsets[line]; v + 1 < offsets[line + 1]; ++v) {
        const ax = coords[2 * v], ay = coords[2 * v + 1], bx = coords[2 * v + 2], by = coords[2 * v + 3];
        const dx = bx - ax, dy = by - ay;
        const length = dx * dx + dy * dy;
        const t = length > 0 ? Math.max(0, Math.min(1, ((x - ax) * dx + (y - ay) * dy) / length)) : 0;
        const d = Math.hypot(ax + t * dx - x, ay + t * dy - y);
        if (d < bestDistance) {
          bestDistance = d;
          best = line;
        }
      }
    }
    return best;
  }

  const cell = (tag, text) => {
    const element = document.createElement(tag);
    element.textContent = text;
    return element;
  };
  const valueText = (value) => (value === null ? 'NULL' : typeof value === 'object' ? JSON.stringify(value) : String(value));

  async function identify(line) {
    const mine = ++asked;
    chosen = line;
    host.redraw();
    delete document.body.dataset.identified;
    if (line < 0) {
      panel.hidden = true;
      return;
    }
    const { fields, groupFields, rows: [row] } = (await host.ask({ type: 'rows', lines: [line], detail: true })).rows;
    if (mine !== asked) return;
    const facts = document.createElement('dl');
    const fact = (term, text, className) => {
      const dd = cell('dd', text);
      if (className) dd.className = className;
      facts.append(cell('dt', term), dd);
    };
    fact('vertices', String(row.vertices));
    if (row.rings !== undefined) fact('rings', String(row.rings));
    else fact('closed', row.closed ? 'yes' : 'no');
    fields.forEach((name, f) => fact(name, valueText(row.values[f]), f < groupFields ? 'group' : ''));
    if (row.fids) fact('features', row.fids.join(', '));
    const sources = document.createElement('table');
    const most = 200;
    if (row.segments) {
      sources.append(cell('caption', `its ${row.segments.length} segments, head to tail`));
      const head = document.createElement('tr');
      head.append(cell('th', 'segment'), cell('th', 'feature'), cell('th', 'turned round'));
      sources.append(head);
      for (const item of row.segments.slice(0, most)) {
        const tr = document.createElement('tr');
        tr.append(cell('td', String(item.segment)), cell('td', String(item.feature)), cell('td', item.reversed ? 'yes' : ''));
        sources.append(tr);
      }
    } else {
      sources.append(cell('caption', 'the input end of each vertex'));
      const head = document.createElement('tr');
      head.append(cell('th', 'vertex'), cell('th', 'segment'), cell('th', 'end'), cell('th', 'feature'));
      sources.append(head);
      row.sources.slice(0, most).forEach((source, v) => {
        const tr = document.createElement('tr');
        tr.append(cell('td', String(v)), cell('td', String(source.segment)),
                  cell('td', source.end ? 'tail' : 'head'), cell('td', String(source.feature)));
        sources.append(tr);
      });
    }
    const shownCount = (row.segments ?? row.sources).length;
    const rest = shownCount > most ? [cell('p', `and ${shownCount - most} more`)] : [];
    const close = cell('button', '×');
    close.type = 'button';
    close.title = 'close';
    close.addEventListener('click', () => identify(-1));
    panel.replaceChildren(close, cell('h2', `${row.rings !== undefined ? 'Polygon' : 'Polyline'} ${line}`), facts,
                          sources, ...rest);
    panel.hidden = false;
    document.body.dataset.identified = String(line);
  }
  host.identify = identify;

  // A click is a press and release that did not move: a drag pans.
  let pressed = null;
  canvas.addEventListener('pointerdown', (event) => {
    pressed = { x: event.clientX, y: event.clientY };
  });
  canvas.addEventListener('click', (event) => {
    if (!pressed || Math.hypot(event.clientX - pressed.x, event.clientY - pressed.y) > 3) return;
    const ratio = window.devicePixelRatio || 1;
    identify(itemAt(event.offsetX * ratio, event.offsetY * ratio, 6 * ratio));
  });

  const forget = () => {
    ++asked;
    chosen = null;
    panel.hidden = true;
    delete document.body.dataset.identified;
  };
  return {
    // Another file or another join: its lines are others.
    joined: forget,
    cleared: forget,
    drawOver(context, sx, sy, ratio) {
      const drawing = host.drawing();
      if (chosen === null || chosen < 0 || !drawing || chosen >= itemCount(drawing)) return;
      const { coords, offsets } = drawing;
      context.save();
      context.lineJoin = 'round';
      context.lineCap = 'round';
      context.beginPath();
      const [firstLine, endLine] = linesOf(drawing, chosen);
      for (let line = firstLine; line < endLine; ++line) {
        for (let v = offsets[line]; v < offsets[line + 1]; ++v) {
          const x = sx(coords[2 * v]), y = sy(coords[2 * v + 1]);
          if (v === offsets[line]) context.moveTo(x, y);
          else context.lineTo(x, y);
        }
      }
      context.strokeStyle = 'rgba(255, 200, 0, 0.9)';
      context.lineWidth = 7 * ratio;
      context.stroke();
      context.strokeStyle = '#000';
      context.lineWidth = 2 * ratio;
      context.stroke();
      context.restore();
    },
  };
});
