// The page: takes a dropped or chosen file, has the worker join it and draw
// the input segments and the polylines (draw.js, in the worker), shows the
// pictures on a canvas with zoom and pan, and downloads the result in any
// output format. The worker is started from a
// Blob of its source (worker-source.js), which works from a local folder as
// well as from a server; nothing is ever fetched or sent.
/* global POLYJOIN_WORKER_SOURCE, PolyjoinPage */
(() => {
  const $ = (id) => document.getElementById(id);
  const canvas = $('view');
  const statusLine = $('status');
  const progressBar = $('progress');
  // The formats by extension, from the package's format table (see below).
  const extensions = {};

  const workerUrl = URL.createObjectURL(new Blob([POLYJOIN_WORKER_SOURCE], { type: 'text/javascript' }));
  let worker = null;
  let nextId = 1;
  const pending = new Map();
  const onWorkerMessage = (event) => {
    const message = event.data;
    const waiting = pending.get(message.id);
    if (!waiting) return;
    if (message.type === 'progress') {
      showProgress(message.stage, message.done);
    } else {
      pending.delete(message.id);
      if (message.type === 'error') waiting.reject(new Error(message.message));
      else waiting.resolve(message);
    }
  };
  function startWorker() {
    worker = new Worker(workerUrl);
    worker.onmessage = onWorkerMessage;
  }
  startWorker();
  // A join that takes too long is stopped by ending its worker: what it was
  // asked fails as cancelled, and a fresh worker takes the next request.
  function cancelWork() {
    worker.terminate();
    for (const waiting of pending.values()) {
      waiting.reject(Object.assign(new Error('cancelled'), { cancelled: true }));
    }
    pending.clear();
    startWorker();
  }
  function ask(message, transfer = []) {
    const id = nextId++;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      worker.postMessage({ id, ...message }, transfer);
    });
  }

  // The formats the page reads and writes are the package's: the file
  // input's accepted extensions, the message for an unknown one and the
  // output choices all come from its table.
  const formatsReady = ask({ type: 'formats' }).then(({ formats }) => {
    const readable = formats.filter((f) => f.read === 'native');
    for (const f of readable) for (const name of [f.name, ...f.aliases]) extensions[name] = f.name;
    $('file').accept = Object.keys(extensions).map((e) => `.${e}`).join(',');
    $('formatNames').textContent = readable.map((f) => f.name).join(', ');
    const select = $('format');
    select.replaceChildren(...formats.filter((f) => f.write === 'native').map((f) => {
      const option = document.createElement('option');
      option.value = f.name;
      option.textContent = f.label;
      return option;
    }));
    select.value = 'wkt';
  });

  // The worker has made its code fast on a small file of its own (see
  // worker.js): said on the page for the benchmark, which gives its file
  // then, as someone choosing one would.
  ask({ type: 'warmed' }).then(() => { document.body.dataset.warmed = 'true'; });

  function setStatus(text, isError = false) {
    statusLine.textContent = text;
    statusLine.classList.toggle('error', isError);
  }
  function showProgress(stage, done) {
    progressBar.hidden = false;
    progressBar.value = done;
    setStatus(`${current ? current.name : ''}: ${stage}…`);
  }

  // --- The file and its joining ---

  let current = null;  // { name, format, file }
  let drawing = null;  // the polylines' arrays (the worker keeps the segments), and the bounds
  let joinRun = 0;

  // The matching fields are text fields read as typed: a number field hides
  // what it cannot read (it gives '' for 1e400 or an emptied field, which
  // Number() takes for 0, and drops the comma of 0,01), so a value the page
  // cannot read would join as another one.
  // Only what text is a number is the page's to say; whether the number is
  // an option the join takes (decimals 0 to 15, a finite tolerance >= 0) is
  // the join request's, whose message the worker hands back.
  const fieldRules = {
    decimals(text) {
      if (text === '') return { problem: 'decimals: enter a whole number' };
      if (!/^[+-]?\d+$/.test(text)) return { problem: `decimals: '${text}' is not a whole number` };
      return { value: Number(text) };
    },
    tolerance(text) {
      if (text === '') return { problem: 'tolerance: enter a number' };
      if (/^[+-]?\d*,\d+$/.test(text)) {
        return { problem: `tolerance: '${text}' is not a number: write decimals with a point (${text.replace(',', '.')})` };
      }
      if (!/^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/i.test(text)) {
        return { problem: `tolerance: '${text}' is not a number` };
      }
      return { value: Number(text) };
    },
  };

  // Shows a message of the join request's beside the field it names.
  function showFieldProblem(message) {
    const named = /^(decimals|tolerance) /.exec(message);
    if (!named) return false;
    $(`${named[1]}Message`).textContent = message;
    $(named[1]).setAttribute('aria-invalid', 'true');
    return true;
  }

  // The chosen matching's field, read; its message shown beside it, the
  // other field's cleared.
  function readMatchField() {
    const match = document.querySelector('input[name=match]:checked').value;
    let read = { value: undefined };
    for (const id of Object.keys(fieldRules)) {
      const field = $(id);
      const result = id === match ? fieldRules[id](field.value.trim()) : {};
      $(`${id}Message`).textContent = result.problem ?? '';
      field.setAttribute('aria-invalid', String(result.problem !== undefined));
      if (id === match) read = result;
    }
    return { match, ...read };
  }

  function options(match, value) {
    const chosen = {};
    if (match !== 'exact') chosen[match] = value;
    for (const flag of ['directed', 'splitAtJunctions', 'provenance', 'strict', 'collect']) {
      if ($(flag).checked) chosen[flag] = true;
    }
    const groupBy = $('groupBy').value.trim();
    if (groupBy) chosen.groupBy = groupBy;
    if ($('keepFirst').checked) chosen.keep = 'first';
    return chosen;
  }

  // Forgets what was drawn, counted and ready to download, so that nothing
  // of an earlier file or earlier options stays on show; a join still under
  // way is dropped when it comes.
  function clearResult() {
    ++joinRun;
    drawing = null;
    renderFull();
    for (const id of ['segments', 'polylines', 'closed']) $(id).textContent = '0';
    $('download').disabled = true;
    progressBar.hidden = true;
    $('cancel').hidden = true;
    extras.cleared();
  }

  // Dropped or chosen files: one file of a format the page reads, or a
  // Shapefile's files (or a zip of them), which shapefile.js picks out.
  async function takeFiles(files) {
    const shapefile = await PolyjoinPage.shapefileOf(files);
    if (shapefile && shapefile.error) {
      current = null;
      clearResult();
      ask({ type: 'close' });
      setStatus(shapefile.error, true);
      document.body.dataset.state = 'error';
      return;
    }
    if (shapefile) {
      current = shapefile;
      leftOut = [];
      await joinCurrent();
      return;
    }
    // Files that are not one Shapefile: the first is joined, and the status
    // names the others rather than dropping them in silence.
    const others = files.length > 1
      ? [`${files.length - 1} more file${files.length > 2 ? 's' : ''} dropped, not joined (one file at a time): ` +
         files.slice(1).map((f) => f.name).join(', ')]
      : [];
    await takeFile(files[0], others);
  }

  let leftOut = [];  // what the status says of files given with the joined one
  async function takeFile(file, notes = []) {
    leftOut = notes;
    const extension = file.name.includes('.') ? file.name.split('.').pop().toLowerCase() : '';
    await formatsReady;
    const format = extensions[extension];
    if (!format) {
      current = null;
      clearResult();
      ask({ type: 'close' });
      setStatus([`${file.name}: cannot tell the format (${$('formatNames').textContent})`, ...leftOut].join('; '), true);
      document.body.dataset.state = 'error';
      return;
    }
    // The worker reads the file itself: the page never copies its bytes.
    current = { name: file.name, format, file };
    await joinCurrent();
  }

  let joinedStatus = '';

  async function joinCurrent() {
    const { match, value, problem } = readMatchField();
    if (!current) return;
    if (problem) {
      clearResult();
      setStatus(`${current.name}: not joined; ${problem}`, true);
      document.body.dataset.state = 'invalid';
      return;
    }
    const run = ++joinRun;
    const started = performance.now();
    $('download').disabled = true;
    showProgress('loading', 0);
    $('cancel').hidden = false;
    try {
      const answer = await ask({ type: 'join', file: current.file, shapefile: current.shapefile,
                                 options: { ...options(match, value), from: current.format, name: current.name } });
      if (run !== joinRun) return;
      showProgress('drawing', 0.9);
      $('cancel').hidden = true;
      // The worker keeps the input segments and draws them: the page holds
      // the polylines' arrays for its map tools, the counts and the bounds.
      drawing = answer.drawing;
      extras.joined(answer);
      fit();
      const drawStart = performance.now();
      await renderFull();
      if (run !== joinRun) return;
      document.body.dataset.timings = JSON.stringify({
        load: answer.loadMs, join: answer.joinedMs, draw: performance.now() - drawStart,
        total: performance.now() - started, drawParts: lastDrawParts });
      $('segments').textContent = String(drawing.segmentCount);
      $('polylines').textContent = String(drawing.closed.length);
      $('closed').textContent = String(drawing.closedCount);
      $('download').disabled = false;
      progressBar.hidden = true;
      const seconds = ((performance.now() - started) / 1000).toFixed(2);
      joinedStatus = [`${current.name}: joined in ${seconds} s`, ...answer.warnings, ...leftOut].join('; ');
      setStatus(joinedStatus);
      extras.shown();
      document.body.dataset.state = 'joined';
    } catch (error) {
      if (run !== joinRun) return;
      clearResult();
      if (error.cancelled) {
        setStatus(`${current.name}: cancelled; not joined`);
        document.body.dataset.state = 'cancelled';
        return;
      }
      if (showFieldProblem(error.message)) {
        setStatus(`${current.name}: not joined; ${error.message}`, true);
        document.body.dataset.state = 'invalid';
        return;
      }
      setStatus(error.message, true);
      document.body.dataset.state = 'error';
    }
  }

  // The tool's SVG has y growing downwards, as in a window; the page draws
  // y up, as maps do. The download is turned the page's way up by a
  // reflection about the picture's middle, around everything after the
  // <svg> element and its white background (the writer's first two lines).
  function upright(bytes) {
    const head = new TextDecoder().decode(bytes.subarray(0, 400));
    const match = /^<svg [^>]*height="([^"]+)">\n<rect [^>]*\/>\n/.exec(head);
    const tail = '</svg>\n';
    if (!match || new TextDecoder().decode(bytes.subarray(bytes.length - tail.length)) !== tail) {
      throw new Error('the SVG is not laid out as the page expects; not downloaded');
    }
    const bodyStart = match[0].length;  // ASCII: characters are bytes
    return [bytes.subarray(0, bodyStart), `<g transform="matrix(1 0 0 -1 0 ${match[1]})">\n`,
            bytes.subarray(bodyStart, bytes.length - tail.length), `</g>\n${tail}`];
  }

  async function download() {
    const format = $('format').value;
    const run = joinRun;
    // Writing a big file takes seconds: say so, and take no second click.
    $('download').disabled = true;
    progressBar.hidden = false;
    progressBar.removeAttribute('value');  // no fraction to show: the writing is one call
    setStatus(`${current.name}: writing ${format}…`);
    document.body.dataset.download = 'writing';
    try {
      const { bytes } = await ask({ type: 'write', format });
      const types = { svg: 'image/svg+xml', geojson: 'application/geo+json', geojsonl: 'application/geo+json-seq' };
      const parts = format === 'svg' ? upright(bytes) : [bytes];
      const url = URL.createObjectURL(new Blob(parts, { type: types[format] ?? 'text/plain' }));
      const link = document.createElement('a');
      link.href = url;
      link.download = `${current.name.replace(/\.[^.]*$/, '')}-joined.${format}`;
      document.body.append(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(url), 60000);
      if (run === joinRun) setStatus(joinedStatus);
    } catch (error) {
      if (run === joinRun) setStatus(error.message, true);
    } finally {
      // A join begun meanwhile owns the button and the bar.
      if (run === joinRun) {
        $('download').disabled = false;
        progressBar.hidden = true;
      }
      document.body.dataset.download = 'done';
    }
  }

  // --- Drawing ---

  // Polylines take their colours in turn from this wheel (draw.js has the
  // same), so that neighbours differ; the map's tools show them too.
  const palette = Array.from({ length: 24 }, (_, i) => `hsl(${(i * 137.5) % 360}, 75%, 42%)`);
  const view = { scale: 1, x: 0, y: 0 };  // screen = (world - (x, y)) * scale, y up

  // The worker draws (see draw.js) and hands over a bitmap of the canvas's
  // size; the page only shows it, with the map tools' marks over it, so
  // that a drawing of any size leaves the page free to answer. While the
  // view moves, the last picture is moved and scaled at once, and the
  // worker's picture of the new view follows; one drawing is asked for at a
  // time, the latest view when it comes back.
  let shownPicture = null;  // { bitmap, view } of the last picture shown
  let drawingAsked = null;  // the promise of the drawing under way
  let drawAgain = false;    // the view moved while it was under way
  let lastDrawParts = {};   // the worker's times of the last picture's parts

  function sizeCanvas() {
    const ratio = window.devicePixelRatio || 1;
    canvas.width = Math.max(1, Math.round(canvas.clientWidth * ratio));
    canvas.height = Math.max(1, Math.round(canvas.clientHeight * ratio));
  }

  function fit() {
    if (!drawing || !Number.isFinite(drawing.bounds.minX)) return;
    sizeCanvas();
    const { minX, minY, maxX, maxY } = drawing.bounds;
    const margin = 20 * (window.devicePixelRatio || 1);
    const width = Math.max(maxX - minX, 1e-300), height = Math.max(maxY - minY, 1e-300);
    view.scale = Math.min((canvas.width - 2 * margin) / width, (canvas.height - 2 * margin) / height);
    if (!Number.isFinite(view.scale) || view.scale <= 0) view.scale = 1;
    view.x = (minX + maxX) / 2 - canvas.width / 2 / view.scale;
    view.y = (minY + maxY) / 2 - canvas.height / 2 / view.scale;
  }

  // The last picture, moved and scaled to the current view, and the map
  // tools' marks (rings, gaps, the identified line) at it.
  function showPicture() {
    const context = canvas.getContext('2d');
    const { width, height } = canvas;
    context.setTransform(1, 0, 0, 1, 0, 0);
    context.clearRect(0, 0, width, height);
    if (!drawing || !shownPicture) return;
    const { bitmap } = shownPicture;
    const k = view.scale / shownPicture.view.scale;
    context.drawImage(bitmap, (shownPicture.view.x - view.x) * view.scale,
                      height - bitmap.height * k - (shownPicture.view.y - view.y) * view.scale,
                      bitmap.width * k, bitmap.height * k);
    const sx = (x) => (x - view.x) * view.scale;
    const sy = (y) => height - (y - view.y) * view.scale;
    extras.drawOver(context, sx, sy, window.devicePixelRatio || 1, $('showLines').checked);
  }

  // Asks the worker for the picture at the current view and shows it;
  // resolves once the picture of the view as it is now is on the canvas.
  function renderFull() {
    if (!drawing) {
      shownPicture?.bitmap.close();
      shownPicture = null;
      showPicture();
      return Promise.resolve();
    }
    if (drawingAsked) {
      drawAgain = true;
      return drawingAsked;
    }
    const run = joinRun;
    const asked = { ...view };
    drawingAsked = ask({ type: 'draw', width: canvas.width, height: canvas.height,
                         ratio: window.devicePixelRatio || 1, view: asked, xScale: drawing.xScale ?? 1,
                         showLines: $('showLines').checked })
        .then(({ bitmap, ms }) => {
          lastDrawParts = ms;
          if (run !== joinRun) {
            bitmap.close();
            return;
          }
          shownPicture?.bitmap.close();
          shownPicture = { bitmap, view: asked };
          showPicture();
        })
        .catch((error) => {
          if (run === joinRun && !error.cancelled) setStatus(error.message, true);
        })
        .finally(() => {
          drawingAsked = null;
          if (drawAgain) {
            drawAgain = false;
            return renderFull();
          }
        });
    return drawingAsked;
  }

  // Moves the last picture at once, at most once a frame however many
  // wheel and drag events come, and asks for the new view's.
  let frame = 0;
  function scheduleRender() {
    if (frame) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      showPicture();
      renderFull();
    });
  }

  canvas.addEventListener('wheel', (event) => {
    event.preventDefault();
    const ratio = window.devicePixelRatio || 1;
    const px = event.offsetX * ratio, py = canvas.height - event.offsetY * ratio;
    const factor = Math.exp(-event.deltaY * 0.0015);
    const wx = view.x + px / view.scale, wy = view.y + py / view.scale;
    view.scale *= factor;
    view.x = wx - px / view.scale;
    view.y = wy - py / view.scale;
    scheduleRender();
  }, { passive: false });
  let dragFrom = null;
  canvas.addEventListener('pointerdown', (event) => {
    dragFrom = { x: event.clientX, y: event.clientY };
    canvas.setPointerCapture(event.pointerId);
    canvas.classList.add('dragging');
  });
  canvas.addEventListener('pointermove', (event) => {
    if (!dragFrom) return;
    if (extras.pinching()) {
      // Two fingers zoom (see navigate.js); the drag goes on from here after.
      dragFrom = { x: event.clientX, y: event.clientY };
      return;
    }
    const ratio = window.devicePixelRatio || 1;
    view.x -= (event.clientX - dragFrom.x) * ratio / view.scale;
    view.y += (event.clientY - dragFrom.y) * ratio / view.scale;
    dragFrom = { x: event.clientX, y: event.clientY };
    scheduleRender();
  });
  const endDrag = () => { dragFrom = null; canvas.classList.remove('dragging'); };
  canvas.addEventListener('pointerup', endDrag);
  canvas.addEventListener('pointercancel', endDrag);
  canvas.addEventListener('dblclick', () => { fit(); renderFull(); });
  window.addEventListener('resize', () => { fit(); renderFull(); });

  // --- Input ---

  $('file').addEventListener('change', () => {
    const files = [...$('file').files];
    // Emptied, so that choosing the same file again (mended, say) is a
    // change and is read again.
    $('file').value = '';
    if (files.length) takeFiles(files);
  });
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    document.body.classList.add('dropping');
  });
  document.addEventListener('dragleave', () => document.body.classList.remove('dropping'));
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    document.body.classList.remove('dropping');
    const files = [...event.dataTransfer.files];
    if (files.length) takeFiles(files);
  });
  $('options').addEventListener('change', (event) => {
    if (event.target.id === 'showLines') renderFull();
    else if (event.target.id !== 'format') joinCurrent();
  });
  $('options').addEventListener('submit', (event) => event.preventDefault());
  // A field's message follows the typing; the joining waits for the change.
  for (const id of Object.keys(fieldRules)) $(id).addEventListener('input', readMatchField);
  $('download').addEventListener('click', download);
  $('cancel').addEventListener('click', cancelWork);

  // The map's tools (the page's other scripts) see the page through this.
  const extras = PolyjoinPage.start({
    $, canvas, view, palette, ask, formatsReady,
    drawing: () => drawing,
    current: () => current,
    chosenOptions() {
      const { match, value, problem } = readMatchField();
      return problem ? null : options(match, value);
    },
    redraw: renderFull,
    scheduleRender,
    fit() {
      fit();
      renderFull();
    },
    rejoin: joinCurrent,
  });
  sizeCanvas();
})();
