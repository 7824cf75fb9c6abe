// The JavaScript side of polyjoin's WebAssembly core, shared by the npm
// package (index.js) and the page's worker: both are assembled from this file
// with the emscripten module in front of it. makePolyjoin(core) takes the
// instantiated module and returns the API. Every C object made here is freed
// in a `finally`, so no path, error or not, leaves memory behind; results are
// copied out of the module's memory before that.

// eslint-disable-next-line no-unused-vars
function makePolyjoin(core) {
  // The formats come from the one format table of the C++ side; this build
  // serves the native ones, by their names and aliases.
  const FORMATS = JSON.parse(core.UTF8ToString(core._pj_formats()));
  const servedNames = (way) =>
    FORMATS.filter((f) => f[way] === 'native').flatMap((f) => [f.name, ...f.aliases]);
  const READ_FORMATS = servedNames('read');
  const WRITE_FORMATS = servedNames('write');
  // What each call takes beside the join request's own options, whose names
  // and values the C++ side checks (io::SetOption).
  const CALL_OPTIONS = new Set(['groups', 'strict', 'from', 'to', 'name', 'onWarning']);
  const encoder = new TextEncoder();
  const decoder = new TextDecoder();

  // The module's memory is 32-bit and at most 4 GiB: no one buffer is larger.
  const MAX_BYTES = 2 ** 32 - 2 ** 16;

  // Views are made anew each time: a growing memory replaces the buffer.
  const u8 = () => new Uint8Array(core.HEAPU8.buffer);
  const u32 = (ptr, n) => new Uint32Array(core.HEAPU8.buffer, ptr >>> 0, n);
  const f64 = (ptr, n) => new Float64Array(core.HEAPU8.buffer, ptr >>> 0, n);

  // The C++ side's last failure as JavaScript's error of its kind.
  function fail() {
    const message = core.UTF8ToString(core._pj_last_error());
    const kind = core._pj_last_error_kind();
    throw kind === 1 ? new TypeError(message) : kind === 2 ? new RangeError(message) : new Error(message);
  }

  // Copies `bytes` into the module; the caller frees the pointer.
  function copyIn(bytes) {
    const ptr = bytes.length <= MAX_BYTES ? core._pj_alloc(Math.max(bytes.length, 1)) : 0;
    if (!ptr) {
      throw new RangeError(`${bytes.length} bytes are more than the WebAssembly module can take ` +
                           `beside what it holds (its memory is 4 GiB at most)`);
    }
    u8().set(bytes, ptr >>> 0);
    return ptr;
  }
  const cString = (text) => copyIn(encoder.encode(`${text}\0`));

  // A join request of the module with the options that are the request's,
  // set by name; `callOptions` are those the call itself takes. The caller
  // frees it with core._pj_request_free.
  function makeRequest(options, callOptions) {
    if (options === null || typeof options !== 'object') {
      throw new TypeError('options must be an object');
    }
    for (const key of Object.keys(options)) {
      if (CALL_OPTIONS.has(key) && !callOptions.has(key)) {
        throw new TypeError(`unknown option '${key}'`);
      }
    }
    const request = core._pj_request_new();
    if (!request) fail();
    const pointers = [];
    try {
      for (const [key, value] of Object.entries(options)) {
        if (CALL_OPTIONS.has(key) || value === undefined) continue;
        const name = cString(key);
        pointers.push(name);
        let done;
        if (typeof value === 'boolean') {
          done = core._pj_request_set_bool(request, name, value ? 1 : 0);
        } else if (typeof value === 'number') {
          done = core._pj_request_set_number(request, name, value);
        } else if (typeof value === 'string') {
          const text = cString(value);
          pointers.push(text);
          done = core._pj_request_set_text(request, name, text);
        } else if (Array.isArray(value)) {
          const list = cString(JSON.stringify(value));
          pointers.push(list);
          done = core._pj_request_set_texts(request, name, list);
        } else {
          throw new TypeError(`${key} must be a boolean, a number, a text or a list of texts`);
        }
        if (!done) fail();
      }
      if (!core._pj_request_check(request, 0)) fail();
      return request;
    } catch (error) {
      core._pj_request_free(request);
      throw error;
    } finally {
      for (const ptr of pointers) core._pj_dealloc(ptr);
    }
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

  const ARRAY_OPTIONS = new Set(['groups']);

  // The polygons of a polygonize call as ragged arrays: polygon p has the
  // rings [polygonOffsets[p], polygonOffsets[p + 1]), ring r the vertices
  // [ringOffsets[r], ringOffsets[r + 1]) of coords; the lines left over
  // (keepLines) in lineCoords and lineOffsets.
  function polygonArrays(joined, dims) {
    const all = joinedArrays(joined, dims, false);
    const polygons = core._pj_joined_polygons(joined) >>> 0;
    const polygonOffsets = u32(core._pj_joined_polygon_rings(joined), polygons + 1).slice();
    const rings = polygonOffsets[polygons];
    const ringVertices = all.offsets[rings];
    return {
      coords: all.coords.slice(0, ringVertices * dims),
      ringOffsets: all.offsets.slice(0, rings + 1),
      polygonOffsets,
      lineCoords: all.coords.slice(ringVertices * dims),
      lineOffsets: all.offsets.slice(rings).map((offset) => offset - ringVertices),
      holes: core._pj_joined_holes(joined) >>> 0,
      dangles: core._pj_joined_dangles(joined) >>> 0,
      cutEdges: core._pj_joined_cut_edges(joined) >>> 0,
    };
  }

  function joinArray(segments, options, dims, polygons = false) {
    if (!(segments instanceof Float64Array)) {
      throw new TypeError('segments must be a Float64Array');
    }
    const per = 2 * dims;
    if (segments.length % per !== 0) {
      throw new RangeError(`segments must hold ${per} numbers per segment, not ${segments.length}`);
    }
    const n = segments.length / per;
    const request = makeRequest(polygons ? { ...options, polygons: true } : options, ARRAY_OPTIONS);
    let data = 0;
    let groupPtr = 0;
    let joined = 0;
    try {
      const { groups } = options;
      if (groups !== undefined &&
          !(groups instanceof Uint32Array && groups.length === n)) {
        throw new TypeError(`groups must be a Uint32Array of one group per segment (${n})`);
      }
      if (groups) groupPtr = copyIn(new Uint8Array(groups.buffer, groups.byteOffset, groups.byteLength));
      if (dims === 2) {
        data = core._pj_new_segments(n);
        if (!data) fail();
        f64(core._pj_segments_data(data), segments.length).set(segments);
        joined = (polygons ? core._pj_polygonize : core._pj_join)(data, groupPtr, request);
      } else {
        data = copyIn(new Uint8Array(segments.buffer, segments.byteOffset, segments.byteLength));
        joined = (polygons ? core._pj_polygonize3d : core._pj_join3d)(data, n, groupPtr, request);
      }
      if (!joined) fail();
      if (polygons) return polygonArrays(joined, dims);
      return joinedArrays(joined, dims, options.provenance === true);
    } finally {
      if (joined) core._pj_free_joined(joined);
      if (groupPtr) core._pj_dealloc(groupPtr);
      if (data) (dims === 2 ? core._pj_free_table : core._pj_dealloc)(data);
      core._pj_request_free(request);
    }
  }

  // The segments split where others end on them (node: 'ends', the default)
  // or cross them too ('crossings'), with the input segment each piece came
  // from.
  function nodeArray(segments, options) {
    if (!(segments instanceof Float64Array)) {
      throw new TypeError('segments must be a Float64Array');
    }
    if (segments.length % 4 !== 0) {
      throw new RangeError(`segments must hold 4 numbers per segment, not ${segments.length}`);
    }
    const n = segments.length / 4;
    const request = makeRequest(options, ARRAY_OPTIONS);
    let data = 0;
    let groupPtr = 0;
    try {
      const { groups } = options;
      if (groups !== undefined && !(groups instanceof Uint32Array && groups.length === n)) {
        throw new TypeError(`groups must be a Uint32Array of one group per segment (${n})`);
      }
      if (groups) groupPtr = copyIn(new Uint8Array(groups.buffer, groups.byteOffset, groups.byteLength));
      data = core._pj_new_segments(n);
      if (!data) fail();
      f64(core._pj_segments_data(data), segments.length).set(segments);
      if (!core._pj_node(data, groupPtr, request)) fail();
      const pieces = core._pj_table_size(data) >>> 0;
      return {
        segments: f64(core._pj_table_segments(data), 4 * pieces).slice(),
        origins: u32(core._pj_table_features(data), pieces).slice(),
      };
    } finally {
      if (groupPtr) core._pj_dealloc(groupPtr);
      if (data) core._pj_free_table(data);
      core._pj_request_free(request);
    }
  }

  function formatName(format, formats, what) {
    if (typeof format !== 'string' || !formats.includes(format.toLowerCase())) {
      throw new RangeError(`unknown ${what} format '${format}' (one of ${formats.join(', ')})`);
    }
    return format.toLowerCase();
  }

  // A file's bytes written straight into the module's memory a piece at a
  // time, so that a big file is never held twice (once in JavaScript, once in
  // the module): openFile reads it in place and frees it.
  class InputBuffer {
    constructor(capacity) {
      if (!Number.isInteger(capacity) || capacity < 0) {
        throw new RangeError(`inputBuffer takes a size in bytes, not ${capacity}`);
      }
      if (capacity > MAX_BYTES) {
        throw new RangeError(`inputBuffer: ${capacity} bytes are more than the WebAssembly module can hold ` +
                             `(at most ${MAX_BYTES})`);
      }
      this.ptr = core._pj_alloc(Math.max(capacity, 1));
      if (!this.ptr) {
        throw new RangeError(`inputBuffer: ${capacity} bytes are more than the WebAssembly module can take ` +
                             'beside what it holds (its memory is 4 GiB at most)');
      }
      this.capacity = capacity;
      this.length = 0;
    }

    write(chunk) {
      if (!this.ptr) throw new Error('this inputBuffer was read or freed');
      if (this.length + chunk.length > this.capacity) {
        throw new RangeError(`inputBuffer: ${this.length + chunk.length} bytes written to a buffer of ${this.capacity}`);
      }
      u8().set(chunk, (this.ptr >>> 0) + this.length);
      this.length += chunk.length;
    }

    // The bytes and their ownership, given once.
    take() {
      if (!this.ptr) throw new Error('this inputBuffer was read or freed');
      const taken = { ptr: this.ptr, length: this.length };
      this.ptr = 0;
      return taken;
    }

    free() {
      if (this.ptr) core._pj_dealloc(this.ptr);
      this.ptr = 0;
    }
  }

  const FILE_OPTIONS = new Set(['strict', 'from', 'to', 'name', 'onWarning']);

  // The bytes of an input given as a string, a Uint8Array or an ArrayBuffer.
  function bytesOf(input, what) {
    if (typeof input === 'string') return encoder.encode(input);
    if (input instanceof Uint8Array) return input;
    if (input instanceof ArrayBuffer) return new Uint8Array(input);
    throw new TypeError(`${what} must be a string, a Uint8Array, an ArrayBuffer` +
                        (what === 'input' ? ' or an inputBuffer' : ''));
  }

  // Reads and joins a file as the tool does. The state holds the C objects
  // until its free() is called; it is freed here when anything fails.
  // `read(namePtr, strict, keep)` makes the table from the input, keeping
  // the module's pointers it allocates in `keep` for the freeing.
  function openJoined(input, options, read = null) {
    if (options === null || typeof options !== 'object') {
      throw new TypeError('options must be an object');
    }
    const from = read ? null : formatName(options.from, READ_FORMATS, 'input');
    if (options.strict !== undefined && typeof options.strict !== 'boolean') {
      throw new TypeError('strict must be true or false');
    }
    // "a,b" as on the tool's command line, or a list of names.
    const request = makeRequest(
        typeof options.groupBy === 'string' ? { ...options, groupBy: options.groupBy.split(',') } : options,
        FILE_OPTIONS);
    const name = options.name === undefined ? 'input' : String(options.name);
    const state = {
      table: 0,
      joined: 0,
      gaps: 0,
      warnings: [],
      free() {
        if (this.gaps) core._pj_free_gaps(this.gaps);
        if (this.joined) core._pj_free_joined(this.joined);
        if (this.table) core._pj_free_table(this.table);
        this.gaps = 0;
        this.joined = 0;
        this.table = 0;
      },
    };
    const keep = [];
    try {
      const namePtr = cString(name);
      keep.push(namePtr);
      const strict = options.strict ? 1 : 0;
      if (read) {
        state.table = read(namePtr, strict, keep);
      } else {
        let data, size;
        if (input instanceof InputBuffer) {
          // Read where it was written, and freed once read, as a copy is.
          ({ ptr: data, length: size } = input.take());
        } else {
          const bytes = bytesOf(input, 'input');
          data = copyIn(bytes);
          size = bytes.length;
        }
        keep.push(data);
        const fromPtr = cString(from);
        keep.push(fromPtr);
        state.table = core._pj_read(data, size, fromPtr, namePtr, strict);
      }
      if (!state.table) fail();
      // The input's bytes are not needed for the joining.
      for (const ptr of keep.splice(0)) core._pj_dealloc(ptr);
      state.joined = core._pj_join_table(state.table, request);
      if (!state.joined) fail();
      // The reader's words first, as the tool gives them.
      for (const warning of JSON.parse(core.UTF8ToString(core._pj_table_warnings(state.table)))) {
        state.warnings.push(`${name}: ${warning}`);
      }
      const skipped = core.UTF8ToString(core._pj_table_skipped(state.table));
      if (skipped) {
        state.warnings.push(`${name}: skipped what is not a line: ${skipped} (strict makes this an error)`);
      }
      return state;
    } catch (error) {
      state.free();
      throw error;
    } finally {
      for (const ptr of keep) core._pj_dealloc(ptr);
      core._pj_request_free(request);
    }
  }

  // A Shapefile's files read by the package's own reader: the .shp, and
  // the .dbf, .cpg and .prj where given.
  function readShapefile(files) {
    if (files === null || typeof files !== 'object' || files.shp === undefined) {
      throw new TypeError('a Shapefile needs at least its .shp: { shp, dbf, cpg, prj }');
    }
    const shp = bytesOf(files.shp, 'shp');
    const dbf = files.dbf === undefined ? null : bytesOf(files.dbf, 'dbf');
    const text = (part) => {
      if (files[part] === undefined) return null;
      const value = files[part];
      return typeof value === 'string' ? value : decoder.decode(bytesOf(value, part));
    };
    const cpg = text('cpg');
    const prj = text('prj');
    return (namePtr, strict, keep) => {
      const pointer = (made) => {
        keep.push(made);
        return made;
      };
      const shpPtr = pointer(copyIn(shp));
      const dbfPtr = dbf ? pointer(copyIn(dbf)) : 0;
      const cpgPtr = cpg === null ? 0 : pointer(cString(cpg));
      const prjPtr = prj === null ? 0 : pointer(cString(prj));
      return core._pj_read_shapefile(shpPtr, shp.length, dbfPtr, dbf ? dbf.length : 0, cpgPtr, prjPtr,
                                     namePtr, strict);
    };
  }

  // The page's view of a joined file, kept open (see openFile).
  function openedView(state) {
    const text = (made) => {
      if (!made) fail();
      try {
        return JSON.parse(decoder.decode(
            u8().slice(core._pj_text_data(made) >>> 0, (core._pj_text_data(made) >>> 0) + (core._pj_text_size(made) >>> 0))));
      } finally {
        core._pj_free_text(made);
      }
    };
    const gaps = () => {
      if (!state.gaps) {
        state.gaps = core._pj_gaps(state.joined);
        if (!state.gaps) fail();
      }
      return state.gaps;
    };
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
      // The same arrays (sources aside) as views of the module's memory,
      // without a copy: valid until the next call into the package, which
      // may grow the memory.
      drawingView() {
        const n = core._pj_table_size(state.table) >>> 0;
        const vertices = core._pj_joined_vertices(state.joined) >>> 0;
        const lines = core._pj_joined_lines(state.joined) >>> 0;
        return {
          segments: f64(core._pj_table_segments(state.table), 4 * n),
          coords: f64(core._pj_joined_coords(state.joined, 2), 2 * vertices),
          offsets: u32(core._pj_joined_offsets(state.joined), lines + 1),
          closed: new Uint8Array(core.HEAPU8.buffer, core._pj_joined_closed(state.joined) >>> 0, lines),
          closedCount: core._pj_joined_closed_count(state.joined) >>> 0,
        };
      },
      write: (to) => writeBytes(state, formatName(to, WRITE_FORMATS, 'output')),
      crs: () => JSON.parse(core.UTF8ToString(core._pj_table_crs(state.table))),
      lineGroups() {
        const ptr = core._pj_joined_line_groups(state.joined);
        if (!ptr) {
          if (core.UTF8ToString(core._pj_last_error())) fail();
          return null;
        }
        try {
          return u32(ptr, core._pj_joined_lines(state.joined) >>> 0).slice();
        } finally {
          core._pj_dealloc(ptr);
        }
      },
      lines(which, detail = false) {
        if (!Array.isArray(which) || !which.every((line) => Number.isInteger(line) && line >= 0)) {
          throw new TypeError('lines takes a list of line positions');
        }
        const list = cString(JSON.stringify(which));
        try {
          return text(core._pj_line_rows(state.table, state.joined, list, detail ? 1 : 0));
        } finally {
          core._pj_dealloc(list);
        }
      },
      gaps() {
        const g = gaps();
        const ends = core._pj_gaps_ends(g) >>> 0;
        const count = core._pj_gaps_count(g) >>> 0;
        const pairs = u32(core._pj_gaps_pairs(g), 2 * count).slice();
        return {
          points: f64(core._pj_gaps_points(g), 2 * ends).slice(),
          lines: u32(core._pj_gaps_lines(g), ends).slice(),
          tails: new Uint8Array(core.HEAPU8.buffer, core._pj_gaps_tails(g) >>> 0, ends).slice(),
          pairs,
          distances: f64(core._pj_gaps_distances(g), count).slice(),
        };
      },
      toleranceClosing(below) {
        if (typeof below !== 'number' || !(below >= 0)) {
          throw new RangeError(`below must be a number >= 0, not ${below}`);
        }
        return core._pj_gaps_tolerance(gaps(), below);
      },
      free: () => state.free(),
    };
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

  // What the output can hold of the request (collect needs multi-part
  // lines), before any input is read.
  function checkOutput(options, to) {
    const request = makeRequest(
        { ...options, groupBy: undefined }, FILE_OPTIONS);
    let toPtr = 0;
    try {
      toPtr = cString(to);
      if (!core._pj_request_check(request, toPtr)) fail();
    } finally {
      if (toPtr) core._pj_dealloc(toPtr);
      core._pj_request_free(request);
    }
  }

  function convertBytes(input, options) {
    try {
      return convertJoined(input, options);
    } finally {
      // An inputBuffer is the call's, read or not.
      if (input instanceof InputBuffer) input.free();
    }
  }

  function convertJoined(input, options) {
    if (options === null || typeof options !== 'object') {
      throw new TypeError('options must be an object with from and to');
    }
    const to = formatName(options.to, WRITE_FORMATS, 'output');
    checkOutput(options, to);
    return withJoinedFile(input, options, (state) => {
      // What the output leaves out, in the tool's words.
      let toPtr = 0;
      try {
        toPtr = cString(to);
        const lost = core.UTF8ToString(core._pj_m_not_written(state.table, toPtr));
        if (lost) state.warnings.push(lost);
      } finally {
        if (toPtr) core._pj_dealloc(toPtr);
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
    // The whole format table: every format's names, what reads and writes it
    // ("native" here, "gdal" only in the tool) and what it can hold.
    formats: FORMATS,
    join: (segments, options = {}) => joinArray(segments, options, 2),
    join3d: (segments, options = {}) => joinArray(segments, options, 3),
    polygonize: (segments, options = {}) => joinArray(segments, options, 2, true),
    polygonize3d: (segments, options = {}) => joinArray(segments, options, 3, true),
    node: (segments, options = {}) => nodeArray(segments, options),
    convert: (input, options) => decoder.decode(convertBytes(input, options)),
    // Throws what convert or openFile would throw for these options (the
    // join request's words), before any input is read.
    checkOptions(options) {
      const request = makeRequest(options, FILE_OPTIONS);
      core._pj_request_free(request);
      if (options.to !== undefined) checkOutput(options, formatName(options.to, WRITE_FORMATS, 'output'));
    },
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
    // A file's bytes in the module's memory, for openFile and convert.
    inputBuffer: (size) => new InputBuffer(size),
    // For the page: a joined file kept open, to draw (the input segments as
    // x0 y0 x1 y1 and the polylines), to look into (its CRS, its lines'
    // attributes and sources, its dangling ends and gaps) and to write in
    // any format on demand. The caller must call free().
    openFile(input, options = {}) {
      try {
        return openedView(openJoined(input, options));
      } finally {
        // An inputBuffer is the call's, read or not.
        if (input instanceof InputBuffer) input.free();
      }
    },
    // A Shapefile ({ shp, dbf, cpg, prj }, each bytes; cpg and prj may be
    // text) read by the package's own reader and joined, kept open as
    // openFile's.
    openShapefile: (files, options = {}) => {
      if (options !== null && typeof options === 'object' && 'from' in options) {
        throw new TypeError("unknown option 'from'");
      }
      return openedView(openJoined(null, options, readShapefile(files)));
    },
  };
}
