// The files of a zip, read in the browser: the central directory at its
// end lists them; each is stored or deflated, which the browser's
// DecompressionStream undoes. Nothing else of the format is needed for the
// Shapefiles people zip.
/* global PolyjoinPage */
PolyjoinPage.unzip = async (blob) => {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  // The end record is 22 bytes, after which a comment of up to 64 KiB.
  let end = -1;
  for (let at = bytes.length - 22; at >= Math.max(0, bytes.length - 22 - 65535); --at) {
    if (view.getUint32(at, true) === 0x06054b50) {
      end = at;
      break;
    }
  }
  if (end < 0) throw new Error(`${blob.name}: not a zip (no end of its central directory)`);
  const count = view.getUint16(end + 10, true);
  let at = view.getUint32(end + 16, true);
  // Past 4 GiB or 65535 entries a zip keeps its directory elsewhere (zip64),
  // which a browser's memory would not hold anyway.
  if (count === 0xffff || at === 0xffffffff) throw new Error(`${blob.name}: a zip64 archive, which the page cannot read`);
  const names = new TextDecoder();
  const files = [];
  for (let i = 0; i < count; ++i) {
    if (at + 46 > bytes.length || view.getUint32(at, true) !== 0x02014b50) {
      throw new Error(`${blob.name}: its directory is broken at entry ${i + 1}`);
    }
    const method = view.getUint16(at + 10, true);
    const packed = view.getUint32(at + 20, true);
    const nameLength = view.getUint16(at + 28, true);
    const extra = view.getUint16(at + 30, true);
    const comment = view.getUint16(at + 32, true);
    const local = view.getUint32(at + 42, true);
    if (packed === 0xffffffff || local === 0xffffffff) {
      throw new Error(`${blob.name}: a zip64 archive, which the page cannot read`);
    }
    const name = names.decode(bytes.subarray(at + 46, at + 46 + nameLength));
    at += 46 + nameLength + extra + comment;
    if (name.endsWith('/')) continue;  // a folder
    const dataAt = local + 30 + view.getUint16(local + 26, true) + view.getUint16(local + 28, true);
    const data = bytes.subarray(dataAt, dataAt + packed);
    if (dataAt + packed > bytes.length) throw new Error(`${blob.name}: ${name} goes past its end`);
    let content;
    if (method === 0) {
      content = data;
    } else if (method === 8) {
      const stream = new Blob([data]).stream().pipeThrough(new DecompressionStream('deflate-raw'));
      content = new Uint8Array(await new Response(stream).arrayBuffer());
    } else {
      throw new Error(`${blob.name}: ${name} is packed by method ${method}, which the page cannot undo`);
    }
    files.push(new File([content], name));
  }
  return files;
};
