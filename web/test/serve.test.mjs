// The page's little server: its files, nothing outside its folder, and a
// bad request answered without stopping it.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { request } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { serve } from '../tools/serve.mjs';

// The raw path goes out as it is: fetch() would mend or refuse a bad escape.
// A server that stopped answers nothing, hence the time limit.
function get(port, path) {
  return new Promise((done, fail) => {
    request({ host: '127.0.0.1', port, path, signal: AbortSignal.timeout(5000) }, (response) => {
      let body = '';
      response.setEncoding('utf8');
      response.on('data', (chunk) => { body += chunk; });
      response.on('end', () => done({ status: response.statusCode, body }));
    }).on('error', fail).end();
  });
}

describe('serve', () => {
  const root = mkdtempSync(join(tmpdir(), 'polyjoin-serve-'));
  const site = join(root, 'site');
  let server;
  let port;
  before(async () => {
    mkdirSync(site);
    writeFileSync(join(site, 'index.html'), 'the page');
    writeFileSync(join(site, 'a b.js'), 'the script');
    writeFileSync(join(root, 'secret.txt'), 'outside');
    server = await serve(site);
    port = server.address().port;
  });
  after(() => {
    server?.close();
    rmSync(root, { recursive: true, force: true });
  });

  const cases = [
    ['the folder gives its index', '/', 200, 'the page'],
    ['an escaped name', '/a%20b.js', 200, 'the script'],
    ['a missing file', '/nope.js', 404, 'not found'],
    ['a malformed escape', '/%E0%A4%A', 400, 'bad request'],
    ['a truncated escape', '/%', 400, 'bad request'],
    ['a way out of the folder', '/../secret.txt', 404, 'not found'],
    ['an escaped way out', '/%2e%2e/secret.txt', 404, 'not found'],
  ];
  test('answers each request, and goes on after a bad one', async () => {
    for (const [name, path, status, body] of cases) {
      assert.deepEqual(await get(port, path), { status, body }, name);
    }
    assert.equal((await get(port, '/')).status, 200, 'still serving');
  });
});
