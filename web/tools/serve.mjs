// Serves a folder over HTTP on this machine only, for the page and its tests:
// node web/tools/serve.mjs [FOLDER] [PORT]. The page needs no server (it
// also runs opened as a local file); this is for those who prefer one.
import { createReadStream, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
                '.mjs': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
                '.png': 'image/png', '.svg': 'image/svg+xml' };

export function serve(folder, port = 0, host = '127.0.0.1') {
  const root = resolve(folder);
  const server = createServer((request, response) => {
    let path;
    try {
      path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname));
    } catch {
      // A malformed escape (%E0%A4%A) names no file; one bad request must
      // not stop the server for every other.
      response.writeHead(400).end('bad request');
      return;
    }
    let file = join(root, path);
    if (!file.startsWith(root)) file = root;
    try {
      if (statSync(file).isDirectory()) file = join(file, 'index.html');
      statSync(file);
    } catch {
      response.writeHead(404).end('not found');
      return;
    }
    response.writeHead(200, { 'Content-Type': types[extname(file)] ?? 'application/octet-stream' });
    createReadStream(file).pipe(response);
  });
  return new Promise((done) => server.listen(port, host, () => done(server)));
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const here = fileURLToPath(new URL('.', import.meta.url));
  const folder = process.argv[2] ?? join(here, '..', '..', 'build', 'wasm', 'web', 'site');
  const server = await serve(folder, Number(process.argv[3] ?? 8000));
  console.log(`polyjoin page at http://127.0.0.1:${server.address().port}/ (Ctrl-C stops)`);
}
