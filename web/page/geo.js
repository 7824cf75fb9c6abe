// The input's coordinate reference system, shown beside the counts, and
// longitude and latitude drawn with the right aspect: a degree of longitude
// is cos(latitude) of a degree of latitude, so the x of every point is
// scaled by the cosine of the drawing's middle latitude (the view's world is
// then "scaled degrees"; the other tools draw in it too).
/* global PolyjoinPage */
PolyjoinPage.add((host) => {
  const counts = host.$('counts');
  const term = document.createElement('dt');
  term.textContent = 'CRS';
  const shown = document.createElement('dd');
  shown.id = 'crs';
  shown.textContent = 'none';
  counts.append(term, shown);

  const geographicCodes = new Set(['EPSG:4326', 'OGC:CRS84', 'EPSG:4258', 'EPSG:4269', 'EPSG:4283',
                                   'EPSG:4167', 'EPSG:4612', 'EPSG:6668', 'EPSG:4979', 'OGC:CRS84H']);
  // A CRS's name: the one of the WKT's outermost element, else its code.
  const nameOf = ({ wkt, code }) => {
    const named = /^\s*[A-Z_]+\s*\[\s*"([^"]*)"/.exec(wkt);
    return [code, named && named[1] !== code ? named[1] : ''].filter(Boolean).join(' · ');
  };
  const isGeographic = ({ wkt, code }, format) =>
    geographicCodes.has(code.toUpperCase()) || /^\s*(GEOGCS|GEOGCRS|GEODCRS|GEOGRAPHICCRS)\s*\[/i.test(wkt) ||
    // GeoJSON without a crs member is longitude and latitude by its definition.
    (!wkt && !code && ['geojson', 'geojsonl'].includes(format));

  return {
    joined(answer) {
      const drawing = host.drawing();
      const crs = answer.crs ?? { wkt: '', code: '' };
      let text = nameOf(crs) || 'none';
      drawing.xScale = 1;
      // The input segments stay in the worker, which draws them with x
      // multiplied by xScale; their bounds and the polylines are the page's.
      const { coords, bounds } = drawing;
      const { minX, minY, maxX, maxY } = bounds;
      const inRange = minX >= -180 && maxX <= 360 && minY >= -90 && maxY <= 90;
      if (drawing.segmentCount && inRange && isGeographic(crs, host.current().format)) {
        const middle = (minY + maxY) / 2;
        drawing.xScale = Math.max(Math.cos((middle * Math.PI) / 180), 0.01);
        bounds.minX *= drawing.xScale;
        bounds.maxX *= drawing.xScale;
        for (let i = 0; i < coords.length; i += 2) coords[i] *= drawing.xScale;
        text += `${text === 'none' ? ' (longitude, latitude)' : ''}; x drawn × cos ${middle.toFixed(1)}°`;
      }
      shown.textContent = text;
      shown.title = crs.wkt;
    },
    cleared() {
      shown.textContent = 'none';
      shown.title = '';
    },
  };
});
