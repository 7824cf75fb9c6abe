// Compiled, never run (tsc --noEmit): the declarations describe the API as
// an ES module consumer uses it.
import polyjoin, {
  convert, join, join3d, joinGeoJSON, node, openShapefile, polygonize, type JoinResult,
  type PolygonizeResult,
} from 'polyjoin';

const joined: JoinResult = join(new Float64Array(8), { decimals: 2, provenance: true });
const coords: Float64Array = joined.coords;
const offsets: Uint32Array = joined.offsets;
const segments: Uint32Array | undefined = joined.segments;
join3d(new Float64Array(12), { tolerance: 0.5, groups: new Uint32Array(2) });
const text: string = convert('', { from: 'wkt', to: 'geojson', groupBy: ['a', 'b'], keep: 'first' });
const merged = joinGeoJSON({ type: 'FeatureCollection', features: [] }, { splitAtJunctions: true });
const first = merged.features[0]?.geometry.coordinates;
polyjoin.convert(text, { from: 'csv', to: 'svg', onWarning: (message: string) => message.length });
const faces: PolygonizeResult = polygonize(new Float64Array(16), { node: 'crossings', keepLines: true });
const origins: Uint32Array = node(new Float64Array(8), { tolerance: 0.1 }).origins;
// @ts-expect-error: node takes no polygons' options
node(new Float64Array(8), { keepLines: true });
// @ts-expect-error: SVG is written, not read
convert('', { from: 'svg', to: 'wkt' });
const shapefile = openShapefile({ shp: new Uint8Array(100), cpg: 'UTF-8' }, { groupBy: 'road' });
const nearest: number = shapefile.toleranceClosing(0.5);
const groupValues: unknown[] = shapefile.lines([0], true).rows[0]?.values ?? [];
shapefile.free();
void [coords, offsets, segments, first, nearest, groupValues, faces.polygonOffsets, origins];
