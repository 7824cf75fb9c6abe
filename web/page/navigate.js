// Zoom and pan without a wheel or a mouse: the keys + and − zoom about the
// middle, the arrows pan a tenth of the view, 0 fits the drawing; two
// fingers pinch to zoom about their middle and move to pan (pointer events,
// and Safari's gesture events, which its trackpads give instead).
/* global PolyjoinPage */
PolyjoinPage.add((host) => {
  const { canvas, view } = host;
  canvas.style.touchAction = 'none';  // the page, not the browser, zooms the map

  // Zooms by `factor` about the canvas point (px, py), py from the top.
  function zoomAbout(factor, px, py) {
    const y = canvas.height - py;
    const wx = view.x + px / view.scale, wy = view.y + y / view.scale;
    view.scale *= factor;
    view.x = wx - px / view.scale;
    view.y = wy - y / view.scale;
    host.scheduleRender();
  }

  canvas.addEventListener('keydown', (event) => {
    if (!host.drawing() || event.ctrlKey || event.metaKey || event.altKey) return;
    const step = 0.1 * Math.min(canvas.width, canvas.height) / view.scale;
    const pans = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, step], ArrowDown: [0, -step] };
    if (event.key === '+' || event.key === '=') {
      zoomAbout(1.25, canvas.width / 2, canvas.height / 2);
    } else if (event.key === '-' || event.key === '_') {
      zoomAbout(1 / 1.25, canvas.width / 2, canvas.height / 2);
    } else if (event.key === '0') {
      host.fit();
    } else if (pans[event.key]) {
      view.x += pans[event.key][0];
      view.y += pans[event.key][1];
      host.scheduleRender();
    } else {
      return;
    }
    event.preventDefault();
  });

  // The fingers down, by pointer; two of them pinch.
  const fingers = new Map();
  let pinch = null;  // the fingers' last distance and middle
  const ratio = () => window.devicePixelRatio || 1;
  const measure = () => {
    const [a, b] = [...fingers.values()];
    return { distance: Math.hypot(a.x - b.x, a.y - b.y), x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 };
  };
  const at = (event) => {
    const box = canvas.getBoundingClientRect();
    return { x: (event.clientX - box.left) * ratio(), y: (event.clientY - box.top) * ratio() };
  };
  canvas.addEventListener('pointerdown', (event) => {
    if (event.pointerType !== 'touch') return;
    fingers.set(event.pointerId, at(event));
    if (fingers.size === 2) pinch = measure();
  });
  canvas.addEventListener('pointermove', (event) => {
    if (!fingers.has(event.pointerId)) return;
    fingers.set(event.pointerId, at(event));
    if (fingers.size !== 2 || !pinch) return;
    const now = measure();
    if (pinch.distance > 0 && now.distance > 0) zoomAbout(now.distance / pinch.distance, now.x, now.y);
    view.x -= (now.x - pinch.x) / view.scale;
    view.y += (now.y - pinch.y) / view.scale;
    pinch = now;
  });
  const lift = (event) => {
    fingers.delete(event.pointerId);
    if (fingers.size < 2) pinch = null;
  };
  canvas.addEventListener('pointerup', lift);
  canvas.addEventListener('pointercancel', lift);

  let gestureScale = 1;
  canvas.addEventListener('gesturestart', (event) => {
    event.preventDefault();
    gestureScale = 1;
  });
  canvas.addEventListener('gesturechange', (event) => {
    event.preventDefault();
    const point = at(event);
    zoomAbout(event.scale / gestureScale, point.x, point.y);
    gestureScale = event.scale;
  });

  return { pinching: () => pinch !== null };
});
