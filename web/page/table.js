// The result's attributes: a table of its polylines (or its polygons, each
// with its rings, and the lines left over) a page at a time (each
// with its vertices, closedness and values, the group fields first), whose
// rows identify their line when clicked, and the legend of the group
// colours: each group's values, its swatch and how many lines it has.
/* global PolyjoinPage */
PolyjoinPage.add((host) => {
  const { $, palette } = host;
  const legend = document.createElement('section');
  legend.id = 'legend';
  legend.hidden = true;
  const section = document.createElement('section');
  section.id = 'features';
  section.hidden = true;
  section.innerHTML = `<h2>Polylines</h2>
    <div class="pager"><button id="previousRows" type="button">‹</button>
    <span id="rowRange"></span><button id="nextRows" type="button">›</button></div>
    <table id="featureTable"></table>`;
  $('tools').append(legend, section);
  const pageSize = 50;
  let first = 0;
  let run = 0;

  const cell = (tag, text, className) => {
    const element = document.createElement(tag);
    element.textContent = text;
    if (className) element.className = className;
    return element;
  };
  const valueText = (value) => (value === null ? 'NULL' : typeof value === 'object' ? JSON.stringify(value) : String(value));
  // The rows are the result's items: its polylines, or its polygons and
  // then the lines left over.
  const lineCount = () => {
    const { closed, polygonRings: rings } = host.drawing();
    return rings ? rings.length - 1 + closed.length - rings[rings.length - 1] : closed.length;
  };

  async function showRows() {
    const mine = run;
    const count = lineCount();
    const lines = Array.from({ length: Math.max(0, Math.min(pageSize, count - first)) }, (_, i) => first + i);
    const { rows: { fields, groupFields, rows } } = await host.ask({ type: 'rows', lines });
    if (mine !== run) return;
    const polygons = Boolean(host.drawing().polygonRings);
    section.querySelector('h2').textContent = polygons ? 'Polygons and lines' : 'Polylines';
    const head = document.createElement('tr');
    head.append(cell('th', polygons ? 'item' : 'polyline'), cell('th', 'vertices'),
                cell('th', polygons ? 'rings' : 'closed'),
                ...fields.map((name, f) => cell('th', name, f < groupFields ? 'group' : '')));
    const withFids = rows.some((row) => row.fids);
    if (withFids) head.append(cell('th', 'features'));
    const body = rows.map((row) => {
      const tr = document.createElement('tr');
      tr.dataset.line = String(row.line);
      const swatch = cell('td', String(row.line));
      swatch.style.borderLeft = `6px solid ${palette[(host.drawing().lineGroups?.[row.line] ?? row.line) % palette.length]}`;
      const third = row.rings !== undefined ? `${row.rings} (polygon)` : row.closed ? (polygons ? 'closed line' : 'yes') : '';
      tr.append(swatch, cell('td', String(row.vertices)), cell('td', third),
                ...row.values.map((value) => cell('td', valueText(value))));
      if (withFids) tr.append(cell('td', (row.fids ?? []).join(', ')));
      tr.addEventListener('click', () => host.identify(row.line));
      return tr;
    });
    $('featureTable').replaceChildren(head, ...body);
    $('rowRange').textContent = count ? `${first + 1}–${first + rows.length} of ${count}` : 'none';
    $('previousRows').disabled = first === 0;
    $('nextRows').disabled = first + pageSize >= count;
    section.hidden = false;
    document.body.dataset.rows = String(first);
  }
  $('previousRows').addEventListener('click', () => {
    first = Math.max(0, first - pageSize);
    showRows();
  });
  $('nextRows').addEventListener('click', () => {
    first += pageSize;
    showRows();
  });

  // The groups in order, with their first line and how many lines each has.
  async function showLegend() {
    const mine = run;
    const { lineGroups } = host.drawing();
    if (!lineGroups) {
      legend.hidden = true;
      return;
    }
    const firstLine = [];
    const lines = [];
    lineGroups.forEach((group, line) => {
      if (firstLine[group] === undefined) {
        firstLine[group] = line;
        lines[group] = 0;
      }
      ++lines[group];
    });
    const shown = firstLine.slice(0, palette.length);
    const { rows: { groupFields, fields, rows } } = await host.ask({ type: 'rows', lines: shown });
    if (mine !== run) return;
    const items = rows.map((row, group) => {
      const item = document.createElement('li');
      const swatch = cell('span', '', 'swatch');
      swatch.style.background = palette[group % palette.length];
      const values = row.values.slice(0, groupFields).map(valueText).join(', ');
      const noun = host.drawing().polygonRings ? 'items' : 'lines';
      item.append(swatch, cell('span', values, 'groupValues'), cell('span', ` ${lines[group]} ${noun}`, 'groupCount'));
      return item;
    });
    const list = document.createElement('ul');
    list.append(...items);
    const more = firstLine.length > palette.length
      ? [cell('p', `${firstLine.length} groups in all; their colours repeat every ${palette.length}`)] : [];
    legend.replaceChildren(cell('h2', `Groups by ${fields.slice(0, groupFields).join(', ')}`), list, ...more);
    legend.hidden = false;
  }

  return {
    async shown() {
      ++run;
      first = 0;
      try {
        await Promise.all([showRows(), showLegend()]);
      } catch (error) {
        if (!error.cancelled) $('rowRange').textContent = error.message;
      }
    },
    cleared() {
      ++run;
      legend.hidden = true;
      section.hidden = true;
      delete document.body.dataset.rows;
    },
  };
});
