// Makes the npm package's folder and the page's folder from web/ and the two
// linked cores (three): node assemble.mjs SOURCE_DIR BINARY_DIR VERSION.
// The package's index.js is the shared API with the ES module core imported;
// index.cjs the same for require(), over the Node core; the page's worker is
// the classic core, the API, draw.js and worker.js in one text,
// which the page starts from a Blob, so that it runs from a local folder too.
import { copyFileSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const [source, binary, version] = process.argv.slice(2);
const read = (...parts) => readFileSync(join(...parts), 'utf8');
const api = read(source, 'js', 'api.js').replaceAll('@VERSION@', version);

const pkg = join(binary, 'package');
mkdirSync(pkg, { recursive: true });
copyFileSync(join(binary, 'core.mjs'), join(pkg, 'core.mjs'));
for (const file of ['index.d.ts', 'README.md']) copyFileSync(join(source, 'npm', file), join(pkg, file));
// The same declarations for require(): TypeScript reads a .d.cts as the
// CommonJS entry's, so that a CommonJS project compiles against it.
copyFileSync(join(source, 'npm', 'index.d.ts'), join(pkg, 'index.d.cts'));
writeFileSync(join(pkg, 'package.json'), read(source, 'npm', 'package.json').replaceAll('@VERSION@', version));
writeFileSync(join(pkg, 'index.js'), `import createPolyjoinCore from './core.mjs';

${api}
const polyjoin = makePolyjoin(await createPolyjoinCore());
export const {
  version, readFormats, writeFormats, formats, join, join3d, polygonize, polygonize3d, node, convert,
  convertBytes, joinGeoJSON, checkOptions, openFile, openShapefile, inputBuffer, memoryInUse,
} =
  polyjoin;
export default polyjoin;
`);
// The CommonJS entry: the Node core, compiled as it loads, and the same API.
writeFileSync(join(pkg, 'index.cjs'), `// The CommonJS entry of polyjoin (see index.js for the ES module).
${read(binary, 'core-node.js')}
${api}
const core = {};
createPolyjoinCore(core);
const polyjoin = makePolyjoin(core);
module.exports = { ...polyjoin, default: polyjoin };
`);

const site = join(binary, 'site');
mkdirSync(site, { recursive: true });
// Every file of the page but the worker's and its drawing's, which go into
// worker-source.js.
const inWorker = ['worker.js', 'draw.js'];
for (const file of readdirSync(join(source, 'page')).filter((f) => !inWorker.includes(f))) {
  copyFileSync(join(source, 'page', file), join(site, file));
}
const worker = [read(binary, 'core-classic.js'), api, read(source, 'page', 'draw.js'),
                read(source, 'page', 'worker.js')].join('\n');
writeFileSync(join(site, 'worker-source.js'),
  `// The page's worker, started from a Blob (see page.js).\nvar POLYJOIN_WORKER_SOURCE = ${JSON.stringify(worker)};\n`);
