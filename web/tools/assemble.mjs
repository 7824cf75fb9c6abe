// Makes the npm package's folder and the page's folder from web/ and the two
// linked cores: node assemble.mjs SOURCE_DIR BINARY_DIR VERSION.
// The package's index.js is the shared API with the ES module core imported;
// the page's worker is the classic core, the API and worker.js in one text,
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
writeFileSync(join(pkg, 'package.json'), read(source, 'npm', 'package.json').replaceAll('@VERSION@', version));
writeFileSync(join(pkg, 'index.js'), `import createPolyjoinCore from './core.mjs';

${api}
const polyjoin = makePolyjoin(await createPolyjoinCore());
export const {
  version, readFormats, writeFormats, formats, join, join3d, polygonize, polygonize3d, node, convert,
  convertBytes, joinGeoJSON, checkOptions, openFile, openShapefile, memoryInUse,
} =
  polyjoin;
export default polyjoin;
`);

const site = join(binary, 'site');
mkdirSync(site, { recursive: true });
// Every file of the page but the worker's, which goes into worker-source.js.
for (const file of readdirSync(join(source, 'page')).filter((f) => f !== 'worker.js')) {
  copyFileSync(join(source, 'page', file), join(site, file));
}
const worker = `${read(binary, 'core-classic.js')}\n${api}\n${read(source, 'page', 'worker.js')}`;
writeFileSync(join(site, 'worker-source.js'),
  `// The page's worker, started from a Blob (see page.js).\nvar POLYJOIN_WORKER_SOURCE = ${JSON.stringify(worker)};\n`);
