// Types of the polyjoin package: line segments joined into polylines, exactly
// and deterministically, by the same engine, readers and writers as the
// polyjoin command-line tool (compiled to WebAssembly).

/** How end points match, and how the polylines grow. */
export interface JoinOptions {
  /** Match end points whose x and y agree rounded to this many decimals (0 to 15, ties to even); the output has the rounded values. */
  decimals?: number;
  /** Match end points at most this far apart in x and y (single linkage); not with `decimals`. */
  tolerance?: number;
  /** Never turn a segment round. */
  directed?: boolean;
  /** Never grow a polyline through a point where three or more segment ends meet. */
  splitAtJunctions?: boolean;
  /** Also return each polyline's input segments and whether each was turned round. */
  provenance?: boolean;
}

export interface ArrayJoinOptions extends JoinOptions {
  /** One group per segment: segments of different groups never join. */
  groups?: Uint32Array;
}

/**
 * Polylines as flat arrays (the layout of the Python module's JoinResult):
 * polyline i has the vertices offsets[i] to offsets[i + 1] - 1, each of 2
 * (join) or 3 (join3d) numbers in `coords`.
 */
export interface JoinResult {
  coords: Float64Array;
  /** One more than there are polylines; starts at 0. */
  offsets: Uint32Array;
  /** Per polyline: 1 when its head and tail are one point. */
  closed: Uint8Array;
  /** Per vertex: 2 * segment + end of the input end that gave its point (and its Z). */
  sources: Uint32Array;
  /** With provenance: for polyline i, items offsets[i] - i to offsets[i + 1] - i - 2 are its input segments, head to tail. */
  segments?: Uint32Array;
  /** With provenance: per item, 1 when the segment was turned round. */
  reversed?: Uint8Array;
}

/** How segments are made into polygons: the matching of JoinOptions, and the noding. */
export interface PolygonizeOptions {
  decimals?: number;
  tolerance?: number;
  /** Split segments first where others end on them ("ends" or true) or cross them too ("crossings"). */
  node?: boolean | 'none' | 'ends' | 'crossings';
  /** Also return the edges that bound no face (dangles, cut edges), joined into lines. */
  keepLines?: boolean;
  /** One group per segment: each group is made into polygons on its own. */
  groups?: Uint32Array;
}

/**
 * Polygons as flat arrays: polygon p has the rings polygonOffsets[p] to
 * polygonOffsets[p + 1] - 1 (its shell counter-clockwise, then its holes
 * clockwise), ring r the vertices ringOffsets[r] to ringOffsets[r + 1] - 1,
 * each closed, of 2 (polygonize) or 3 (polygonize3d) numbers in `coords`.
 */
export interface PolygonizeResult {
  coords: Float64Array;
  ringOffsets: Uint32Array;
  polygonOffsets: Uint32Array;
  /** With keepLines: the lines left over, in the layout of JoinResult. */
  lineCoords: Float64Array;
  lineOffsets: Uint32Array;
  holes: number;
  dangles: number;
  cutEdges: number;
}

export interface NodeOptions {
  decimals?: number;
  tolerance?: number;
  /** "ends" (the default): split where another segment ends on one; "crossings": also where two cross. */
  node?: 'ends' | 'crossings';
  groups?: Uint32Array;
}

/** Noded segments as [x0, y0, x1, y1, ...], each with the input segment it is a piece of. */
export interface NodeResult {
  segments: Float64Array;
  origins: Uint32Array;
}

/** The names (and aliases) of the formats the package reads; a test checks them against its format table. */
export type ReadFormat = 'txt' | 'csv' | 'wkt' | 'geojson' | 'json' | 'geojsonl' | 'geojsons' | 'dxf';
/** The names (and aliases) of the formats the package writes. */
export type WriteFormat = 'csv' | 'wkt' | 'geojson' | 'json' | 'geojsonl' | 'geojsons' | 'dxf' | 'svg';

/** One format of the format table, shared with the command-line tool and the Python module. */
export interface FormatInfo {
  name: string;
  label: string;
  aliases: string[];
  /** Who reads it: "native" (the package too), "gdal" (only the tool built with GDAL), or null. */
  read: 'native' | 'gdal' | null;
  write: 'native' | 'gdal' | null;
  /** Writes multi-part lines (collect). */
  multiPart: boolean;
  crs: boolean;
  z: boolean;
  m: boolean;
  toStdout: boolean;
  /** Writes polygons. */
  polygons: boolean;
  /** Writes polygons and lines side by side. */
  mixed: boolean;
}

export interface FileOptions extends JoinOptions {
  /** Join only segments whose features have equal values in these fields ("a,b" or a list). */
  groupBy?: string | string[];
  /** "first": each polyline also carries the other attributes of its first feature. */
  keep?: 'first';
  /** One MultiLineString per group (formats whose multiPart is true); not with provenance. */
  collect?: boolean;
  /** Points and polygons in the input are an error instead of being skipped. */
  strict?: boolean;
  /** The input's name in error messages ("NAME:LINE:COLUMN: ..."); "input" by default. */
  name?: string;
  /** Called with each warning the tool would print (skipped geometries, M not written). */
  onWarning?: (message: string) => void;
}

export interface ConvertOptions extends FileOptions {
  from: ReadFormat;
  to: WriteFormat;
}

export const version: string;
export const readFormats: ReadFormat[];
export const writeFormats: WriteFormat[];
/** The whole format table. */
export const formats: FormatInfo[];

/** Joins 2-D segments given as [x0, y0, x1, y1, ...]. */
export function join(segments: Float64Array, options?: ArrayJoinOptions): JoinResult;
/** Joins 3-D segments given as [x0, y0, z0, x1, y1, z1, ...]; each vertex keeps its source end's Z (NaN for none). */
export function join3d(segments: Float64Array, options?: ArrayJoinOptions): JoinResult;
/** The polygons of the faces that 2-D segments [x0, y0, x1, y1, ...] enclose. */
export function polygonize(segments: Float64Array, options?: PolygonizeOptions): PolygonizeResult;
/** polygonize on 3-D segments [x0, y0, z0, x1, y1, z1, ...]; each vertex keeps its source end's Z. */
export function polygonize3d(segments: Float64Array, options?: PolygonizeOptions): PolygonizeResult;
/** Splits 2-D segments where others end on them (or cross them). */
export function node(segments: Float64Array, options?: NodeOptions): NodeResult;
/** Reads a file's text in `from`, joins it and writes it in `to`, byte for byte as the tool does. */
export function convert(input: string | Uint8Array | ArrayBuffer | InputBuffer, options: ConvertOptions): string;
/** convert, returning the output's bytes. */
export function convertBytes(input: string | Uint8Array | ArrayBuffer | InputBuffer, options: ConvertOptions): Uint8Array;
/** Joins the lines of a GeoJSON object into a FeatureCollection of polylines, with their properties. */
export function joinGeoJSON(geojson: object, options?: FileOptions): {
  type: 'FeatureCollection';
  features: Array<{ type: 'Feature'; properties: Record<string, unknown>; geometry:
    | { type: 'LineString'; coordinates: number[][] }
    | { type: 'MultiLineString'; coordinates: number[][][] } }>;
};
/** A joined file kept open: read and joined once, drawn and written in any format on demand. */
export interface OpenFile {
  /** What the tool would print: skipped geometries, what the reader left out, M not written. */
  warnings: string[];
  /** The input segments as x0 y0 x1 y1 ... and the polylines' arrays. */
  drawing(): JoinResult & { segments: Float64Array; closedCount: number };
  /**
   * The same arrays, sources aside, as views of the module's memory without a
   * copy: valid until the next call into the package, which may grow it.
   */
  drawingView(): Pick<JoinResult, 'coords' | 'offsets' | 'closed'> & { segments: Float64Array; closedCount: number };
  /** The polylines in `to`, byte for byte as the tool writes them. */
  write(to: WriteFormat): Uint8Array;
  /** The input's coordinate reference system: its WKT and its authority's code ("EPSG:4326"), "" where none. */
  crs(): { wkt: string; code: string };
  /** Per polyline, its group (numbered from 0 in order of first appearance); null without groupBy. */
  lineGroups(): Uint32Array | null;
  /** The polylines at these positions: their attributes' values (the first `groupFields` of `fields` are groupBy's), and with `detail` each vertex's input end and, with provenance, the segments head to tail. */
  lines(which: number[], detail?: boolean): LineRows;
  /** The dangling ends (an open polyline's end that nothing else touches) and the gaps between each and its nearest other. */
  gaps(): EndGaps;
  /** The smallest tolerance that closes every gap no longer than `below` (0 when there is none). */
  toleranceClosing(below: number): number;
  /** Frees the module's memory the file holds; call it once done. */
  free(): void;
}
/**
 * A file's bytes written into the module's memory a piece at a time, so that
 * a big file is held once; openFile, convert and convertBytes read it there
 * and free it.
 */
export interface InputBuffer {
  /** Bytes written so far. */
  readonly length: number;
  /** Appends `chunk`; a RangeError past the size the buffer was made with. */
  write(chunk: Uint8Array): void;
  /** Frees it unread; openFile frees it itself. */
  free(): void;
}
/** An InputBuffer of `size` bytes (a RangeError past what the module can hold). */
export function inputBuffer(size: number): InputBuffer;

export interface LineRows {
  fields: string[];
  groupFields: number;
  rows: Array<{
    line: number;
    vertices: number;
    closed: boolean;
    values: unknown[];
    /** With provenance: the ids of the polyline's features, each once, in chain order. */
    fids?: number[];
    /** With detail: per vertex, the input end that gave its point. */
    sources?: Array<{ segment: number; end: 0 | 1; feature: number }>;
    /** With detail and provenance: the input segments, head to tail. */
    segments?: Array<{ segment: number; reversed: boolean; feature: number }>;
  }>;
}

export interface EndGaps {
  /** x y of each dangling end. */
  points: Float64Array;
  /** Per end: its polyline. */
  lines: Uint32Array;
  /** Per end: 1 at its polyline's tail, 0 at its head. */
  tails: Uint8Array;
  /** Per gap: the two ends (positions in `lines`), the lower first; gaps by distance. */
  pairs: Uint32Array;
  distances: Float64Array;
}

/** A Shapefile's files, as bytes (the .cpg's and .prj's also as text). */
export interface ShapefileFiles {
  shp: Uint8Array | ArrayBuffer;
  dbf?: Uint8Array | ArrayBuffer;
  cpg?: string | Uint8Array | ArrayBuffer;
  prj?: string | Uint8Array | ArrayBuffer;
}
/** Reads and joins a file as convert does, keeping it open (see OpenFile). */
export function openFile(input: string | Uint8Array | ArrayBuffer | InputBuffer,
                         options: FileOptions & { from: ReadFormat }): OpenFile;
/** Reads a Shapefile's lines and attributes with the package's own reader, joins them and keeps them open (see OpenFile). */
export function openShapefile(files: ShapefileFiles, options?: FileOptions): OpenFile;
/** Throws what convert would throw for these options (RangeError, TypeError), before any input is read. */
export function checkOptions(options: FileOptions & { from?: ReadFormat; to?: WriteFormat }): void;
/** Bytes of the WebAssembly heap in use; the same before and after any call. */
export function memoryInUse(): number;

declare const polyjoin: {
  version: typeof version;
  readFormats: typeof readFormats;
  writeFormats: typeof writeFormats;
  formats: typeof formats;
  join: typeof join;
  join3d: typeof join3d;
  polygonize: typeof polygonize;
  polygonize3d: typeof polygonize3d;
  node: typeof node;
  convert: typeof convert;
  convertBytes: typeof convertBytes;
  joinGeoJSON: typeof joinGeoJSON;
  checkOptions: typeof checkOptions;
  openFile: typeof openFile;
  inputBuffer: typeof inputBuffer;
  openShapefile: typeof openShapefile;
  memoryInUse: typeof memoryInUse;
};
export default polyjoin;
