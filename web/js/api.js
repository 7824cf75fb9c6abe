// The JavaScript side of polyjoin's WebAssembly core, shared by the npm
// package (index.js) and the page's worker: both are assembled from this file
// with the emscripten module in front of it. makePolyjoin(core) takes the
// instantiated module and returns the API. Every C object made here is freed
// in a `finally`, so no path, error or not, leaves memory behind; results are
// copied out of the module's memory before that.

// eslint-disable-next-line no-unused-vars
function makePolyjoin(core) {
  // The flags of the options word; web/glue.cpp has the same.
  const DIRECTED = 1;
  const SPLIT_AT_JUNCTIONS = 2;
  const PROVENANCE = 4;
  const STRICT = 8;
  const KEEP_FIRST = 16;
  const HAS_TOLERANCE = 32;
  const COLLECT = 64;
  const READ_FORMATS = ['txt', 'csv', 'wkt', 'geojson', 'json', 'dxf'];
  const WRITE_FORMATS = ['wkt', 'geojson', 'json', 'csv', 'svg', 'dxf'];
  const KNOWN_OPTIONS = new Set([
    'decimals', 'tolerance', 'directed', 'splitAtJunctions', 'provenance', 'groups', 'groupBy',
    'keep', 'collect', 'strict', 'from', 'to', 'name', 'onWarning',
  ]);
  const encoder = new TextEncoder();
  const decoder = new TextDecoder();

  // Views are made anew each time: a growing memory replaces the buffer.
  const u8 = () => new Uint8Array(core.HEAPU8.buffer);
  const u32 = (ptr, n) => new Uint32Array(core.HEAPU8.buffer, ptr >>> 0, n);
  const f64 = (ptr, n) => new Float64Array(core.HEAPU8.buffer, ptr >>> 0, n);

  function fail() {
    throw new Error(core.UTF8ToString(core._pj_last_error()));
  }

  // Copies `bytes` into the module; the caller frees the pointer.
  function copyIn(bytes) {
    const ptr = core._pj_alloc(Math.max(bytes.length, 1));
    if (!ptr) throw new Error('out of memory');
    u8().set(bytes, ptr >>> 0);
    return ptr;
  }
  const cString = (text) => copyIn(encoder.encode(`${text}\0`));

  function isBoolean(value, name) {
    if (value === undefined) return false;
    if (typeof value !== 'boolean') throw new TypeError(`${name} must be true or false`);
    return value;
  }

  // The options word and the numbers beside it, checked as the tool checks its
  // command line, so that a wrong option fails here with a clear message.
  function joinOptions(options, allowed) {
    if (options === null || typeof options !== 'object') {
      throw new TypeError('options must be an object');
    }
    for (const key of Object.keys(options)) {
      if (!KNOWN_OPTIONS.has(key) || !allowed.has(key)) {
        throw new TypeError(`unknown option '${key}'`);
      }
    }
    const { decimals, tolerance } = options;
    if (decimals !== undefined && tolerance !== undefined) {
      throw new RangeError('decimals and tolerance cannot both be given');
    }
    if (decimals !== undefined && !(Number.isInteger(decimals) && decimals >= 0 && decimals <= 15)) {
      throw new RangeError(`decimals must be an integer from 0 to 15, not ${decimals}`);
    }
    if (tolerance !== undefined &&
        !(typeof tolerance === 'number' && Number.isFinite(tolerance) && tolerance >= 0)) {
      throw new RangeError(`tolerance must be a finite number >= 0, not ${tolerance}`);
    }
    let flags = 0;
    if (isBoolean(options.directed, 'directed')) flags |= DIRECTED;
    if (isBoolean(options.splitAtJunctions, 'splitAtJunctions')) flags |= SPLIT_AT_JUNCTIONS;
    if (isBoolean(options.provenance, 'provenance')) flags |= PROVENANCE;
    if (isBoolean(options.strict, 'strict')) flags |= STRICT;
    if (isBoolean(options.collect, 'collect')) {
      if (options.provenance) throw new RangeError('collect cannot be given with provenance');
      flags |= COLLECT;
    }
    if (options.keep !== undefined) {
      if (options.keep !== 'first') throw new RangeError(`keep must be "first", not ${options.keep}`);
      flags |= KEEP_FIRST;
    }
    if (tolerance !== undefined) flags |= HAS_TOLERANCE;
    return { flags, decimals: decimals === undefined ? -1 : decimals, tolerance: tolerance ?? 0 };
  }

  // The typed arrays of a joined result, copied out of the module.
  function joinedArrays(joined, dims, provenance) {
    const vertices = core._pj_joined_vertices(joined) >>> 0;
    const lines = core._pj_joined_lines(joined) >>> 0;
    const result = {
      coords: f64(core._pj_joined_coords(joined, dims), vertices * dims).slice(),
      offsets: u32(core._pj_joined_offsets(joined), lines + 1).slice(),
      closed: new Uint8Array(core.HEAPU8.buffer, core._pj_joined_closed(joined) >>> 0, lines).slice(),
      sources: u32(core._pj_joined_sources(joined), vertices).slice(),
    };
    if (provenance) {
      const items = core._pj_joined_items(joined) >>> 0;
      result.segments = u32(core._pj_joined_segments(joined), items).slice();
      result.reversed =
          new Uint8Array(core.HEAPU8.buffer, core._pj_joined_reversed(joined) >>> 0, items).slice();
    }
    return result;
  }

  const ARRAY_OPTIONS = new Set(
      ['decimals', 'tolerance', 'directed', 'splitAtJunctions', 'provenance', 'groups']);

  function joinArray(segments, options, dims) {
    if (!(segments instanceof Float64Array)) {
      throw new TypeError('segments must be a Float64Array');
    }
    const per = 2 * dims;
    if (segments.length % per !== 0) {
      throw new RangeError(`segments must hold ${per} numbers per segment, not ${segments.length}`);
    }
    const n = segments.length / per;
    const { flags, decimals, tolerance } = joinOptions(options, ARRAY_OPTIONS);
    const { groups } = options;
    if (groups !== undefined &&
        !(groups instanceof Uint32Array && groups.length === n)) {
      throw new TypeError(`groups must be a Uint32Array of one group per segment (${n})`);
    }
    let data = 0;
    let groupPtr = 0;
    let joined = 0;
    try {
      if (groups) groupPtr = copyIn(new Uint8Array(groups.buffer, groups.byteOffset, groups.byteLength));
      if (dims === 2) {
        data = core._pj_new_segments(n);
        if (!data) fail();
        f64(core._pj_segments_data(data), segments.length).set(segments);
        joined = core._pj_join(data, groupPtr, decimals, tolerance, flags);
      } else {
        data = copyIn(new Uint8Array(segments.buffer, segments.byteOffset, segments.byteLength));
        joined = core._pj_join3d(data, n, groupPtr, decimals, tolerance, flags);
      }
      if (!joined) fail();
      return joinedArrays(joined, dims, (flags & PROVENANCE) !== 0);
    } finally {
      if (joined) core._pj_free_joined(joined);
      if (groupPtr) core._pj_dealloc(groupPtr);
      if (data) (dims === 2 ? core._pj_free_segments : core._pj_dealloc)(data);
    }
  }

  function formatName(format, formats, what) {
    if (typeof format !== 'string' || !formats.includes(format.toLowerCase())) {
      throw new RangeError(`unknown ${what} format '${format}' (one of ${formats.join(', ')})`);
    }
    return format.toLowerCase();
  }

  function groupByList(groupBy) {
    if (groupBy === undefined) return [];
    // "a,b" as on the tool's command line, or a list of names.
    const names = typeof groupBy === 'string' ? groupBy.split(',') : groupBy;
    if (!Array.isArray(names) || !names.every((name) => typeof name === 'string')) {
      throw new TypeError('groupBy must be a field name, "a,b" or a list of names');
    }
    return names;
  }

  const FILE_OPTIONS = new Set(KNOWN_OPTIONS);
  FILE_OPTIONS.delete('groups');

  // Reads and joins a file as the tool does. The state holds the C objects
  // until its free() is called; it is freed here when anything fails.
  function openJoined(input, options) {
    const from = formatName(options.from, READ_FORMATS, 'input');
    const { flags, decimals, tolerance } = joinOptions(options, FILE_OPTIONS);
    const name = options.name === undefined ? 'input' : String(options.name);
    let bytes;
    if (typeof input === 'string') bytes = encoder.encode(input);
    else if (input instanceof Uint8Array) bytes = input;
    else if (input instanceof ArrayBuffer) bytes = new Uint8Array(input);
    else throw new TypeError('input must be a string, a Uint8Array or an ArrayBuffer');
    const groupBy = groupByList(options.groupBy);
    const state = {
      table: 0,
      joined: 0,
      warnings: [],
      free() {
        if (this.joined) core._pj_free_joined(this.joined);
        if (this.table) core._pj_free_table(this.table);
        this.joined = 0;
        this.table = 0;
      },
    };
    let data = 0;
    let namePtr = 0;
    let fromPtr = 0;
    let groupPtr = 0;
    try {
      data = copyIn(bytes);
      namePtr = cString(name);
      fromPtr = cString(from);
      state.table = core._pj_read(data, bytes.length, fromPtr, namePtr, flags);
      if (!state.table) fail();
      core._pj_dealloc(data);
      data = 0;
      groupPtr = cString(JSON.stringify(groupBy));
      state.joined = core._pj_join_table(state.table, groupPtr, decimals, tolerance, flags);
      if (!state.joined) fail();
      const skipped = core.UTF8ToString(core._pj_table_skipped(state.table));
      if (skipped) {
        state.warnings.push(`${name}: skipped what is not a line: ${skipped} (strict makes this an error)`);
      }
      state.hasM = (core._pj_table_dimensions(state.table) & 2) !== 0;
      return state;
    } catch (error) {
      state.free();
      throw error;
    } finally {
      for (const ptr of [data, namePtr, fromPtr, groupPtr]) if (ptr) core._pj_dealloc(ptr);
    }
  }

  function withJoinedFile(input, options, use) {
    const state = openJoined(input, options);
    try {
      return use(state);
    } finally {
      state.free();
    }
  }

  // The polylines of a joined file in `to`, as bytes.
  function writeBytes(state, to) {
    let toPtr = 0;
    let text = 0;
    try {
      toPtr = cString(to);
      text = core._pj_write(state.table, state.joined, toPtr);
      if (!text) fail();
      const ptr = core._pj_text_data(text) >>> 0;
      return u8().slice(ptr, ptr + (core._pj_text_size(text) >>> 0));
    } finally {
      if (text) core._pj_free_text(text);
      if (toPtr) core._pj_dealloc(toPtr);
    }
  }

  function report(warnings, options) {
    if (typeof options.onWarning === 'function') for (const w of warnings) options.onWarning(w);
  }

  function convertBytes(input, options) {
    if (options === null || typeof options !== 'object') {
      throw new TypeError('options must be an object with from and to');
    }
    const to = formatName(options.to, WRITE_FORMATS, 'output');
    if (options.collect && ['csv', 'dxf', 'svg'].includes(to)) {
      throw new RangeError(`collect: ${to} has no multi-part lines; write wkt or geojson`);
    }
    return withJoinedFile(input, options, (state) => {
      if (state.hasM && (to === 'geojson' || to === 'json' || to === 'dxf')) {
        state.warnings.push(`${to} has no M: the input's M values are not written`);
      }
      const bytes = writeBytes(state, to);
      report(state.warnings, options);
      return bytes;
    });
  }

  return {
    version: '@VERSION@',
    readFormats: READ_FORMATS.slice(),
    writeFormats: WRITE_FORMATS.slice(),
    join: (segments, options = {}) => joinArray(segments, options, 2),
    join3d: (segments, options = {}) => joinArray(segments, options, 3),
    convert: (input, options) => decoder.decode(convertBytes(input, options)),
    convertBytes,
    // Bytes of the module's heap in use: constant across calls, as nothing
    // is left allocated after any of them.
    memoryInUse: () => core._pj_heap_in_use() >>> 0,
    joinGeoJSON(featureCollection, options = {}) {
      if (featureCollection === null || typeof featureCollection !== 'object') {
        throw new TypeError('joinGeoJSON takes a GeoJSON object');
      }
      for (const key of ['from', 'to']) {
        if (key in options) throw new TypeError(`unknown option '${key}'`);
      }
      const text = JSON.stringify(featureCollection);
      return JSON.parse(decoder.decode(convertBytes(text, { ...options, from: 'geojson', to: 'geojson' })));
    },
    // For the page: a joined file kept open, to draw (the input segments as
    // x0 y0 x1 y1 and the polylines) and to write in any format on demand.
    // The caller must call free().
    openFile(input, options = {}) {
      const state = openJoined(input, options);
      return {
        warnings: state.warnings,
        drawing() {
          const n = core._pj_table_size(state.table) >>> 0;
          return {
            segments: f64(core._pj_table_segments(state.table), 4 * n).slice(),
            ...joinedArrays(state.joined, 2, false),
            closedCount: core._pj_joined_closed_count(state.joined) >>> 0,
          };
        },
        write: (to) => writeBytes(state, formatName(to, WRITE_FORMATS, 'output')),
        free: () => state.free(),
      };
    },
  };
}
