// A small static server for the page, on this machine only (127.0.0.1).
// It sends the headers that make the page cross-origin isolated, so the
// engine can share memory between its search threads:
//   node server.mjs [--port 8080] [--no-isolation]
// Paths: / the page (this folder), /engine/ the threaded WebAssembly build
// (../build-wasm), /engine-st/ the one-thread build (../build-wasm-st),
// /lib/ the board and rules libraries from node_modules.
// VOREL_WASM_DIR and VOREL_WASM_ST_DIR name other build folders.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
};
const port = Number(option('--port', process.env.PORT || 8080));
const isolated = !args.includes('--no-isolation');

const roots = [
  ['/engine/', path.resolve(here, process.env.VOREL_WASM_DIR || '../build-wasm')],
  ['/engine-st/', path.resolve(here, process.env.VOREL_WASM_ST_DIR || '../build-wasm-st')],
  ['/lib/cm-chessboard/', path.join(here, 'node_modules/cm-chessboard')],
  ['/lib/chess.js/', path.join(here, 'node_modules/chess.js/dist/esm')],
  ['/', here],
];
// The page's own folder serves only what the page is made of.
const pageFiles = /^\/(index\.html|app\.js|engine\.js|style\.css)?$/;

const types = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm', '.svg': 'image/svg+xml', '.png': 'image/png', '.json': 'application/json',
};

function resolve(urlPath) {
  for (const [prefix, dir] of roots) {
    if (!urlPath.startsWith(prefix)) continue;
    if (prefix === '/' && !pageFiles.test(urlPath)) return null;
    const rel = urlPath.slice(prefix.length) || 'index.html';
    const file = path.resolve(dir, rel);
    // No way out of the folder.
    if (file !== dir && !file.startsWith(dir + path.sep)) return null;
    return file;
  }
  return null;
}

const server = http.createServer((req, res) => {
  let urlPath;
  try {
    urlPath = decodeURIComponent(new URL(req.url, 'http://localhost').pathname);
  } catch {
    res.writeHead(400).end();
    return;
  }
  const headers = { 'Cache-Control': 'no-cache', 'Cross-Origin-Resource-Policy': 'same-origin' };
  if (isolated) {
    headers['Cross-Origin-Opener-Policy'] = 'same-origin';
    headers['Cross-Origin-Embedder-Policy'] = 'require-corp';
  }
  const file = resolve(urlPath);
  fs.stat(file || '', (err, st) => {
    if (!file || err || !st.isFile() || (req.method !== 'GET' && req.method !== 'HEAD')) {
      res.writeHead(404, { ...headers, 'Content-Type': 'text/plain' }).end('not found\n');
      return;
    }
    headers['Content-Type'] = types[path.extname(file)] || 'application/octet-stream';
    headers['Content-Length'] = st.size;
    res.writeHead(200, headers);
    if (req.method === 'HEAD') res.end();
    else fs.createReadStream(file).pipe(res);
  });
});

server.listen(port, '127.0.0.1', () => {
  const { port: p } = server.address();
  console.log(`Vorel page on http://127.0.0.1:${p}/ (${isolated ? 'cross-origin isolated: search threads' : 'not isolated: one thread'})`);
});
