// What the package's tests share: the package under test (POLYJOIN_PACKAGE,
// a folder or an installed package's index.js; the build's by default), the
// native tool to compare with (POLYJOIN_TOOL), and seeded random inputs.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

export const repo = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const tool = process.env.POLYJOIN_TOOL ?? join(repo, 'build', 'default', 'cli', 'polyjoin');
const packagePath =
  process.env.POLYJOIN_PACKAGE ?? join(repo, 'build', 'wasm', 'web', 'package', 'index.js');

// The folder of the package under test, for what finds it by name.
export const packageFolder = dirname(packagePath);

export async function loadPackage() {
  return import(pathToFileURL(packagePath).href);
}

// The tool's arguments for the package's options.
export function toolArguments(options) {
  const args = [];
  if (options.decimals !== undefined) args.push('--decimals', String(options.decimals));
  if (options.tolerance !== undefined) args.push('--tolerance', String(options.tolerance));
  if (options.directed) args.push('--directed');
  if (options.splitAtJunctions) args.push('--split-at-junctions');
  if (options.provenance) args.push('--provenance');
  if (options.strict) args.push('--strict');
  if (options.groupBy) args.push('--group-by', [].concat(options.groupBy).join(','));
  if (options.keep) args.push('--keep', options.keep);
  if (options.collect) args.push('--collect');
  return args;
}

// Runs the tool on `text` written to a file named `name` in a fresh folder:
// { status, stdout, stderr }, so that messages name the same input.
export function runTool(text, name, args) {
  const folder = mkdtempSync(join(tmpdir(), 'polyjoin-web-'));
  try {
    writeFileSync(join(folder, name), text);
    const run = spawnSync(tool, [name, ...args], { cwd: folder, encoding: 'utf8', maxBuffer: 1 << 30 });
    return { status: run.status, stdout: run.stdout, stderr: run.stderr };
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

export function toolVersion() {
  return execFileSync(tool, ['--version'], { encoding: 'utf8' }).trim();
}

// A seeded generator of doubles in [0, 1).
export function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// The option sets every comparison runs under.
export const optionSets = [
  {},
  { decimals: 2 },
  { decimals: 0 },
  { tolerance: 0.05 },
  { directed: true },
  { splitAtJunctions: true },
  { provenance: true },
  { directed: true, splitAtJunctions: true, provenance: true, decimals: 1 },
];
