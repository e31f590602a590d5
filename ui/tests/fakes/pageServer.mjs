// Serves a built page (ui/dist) on 127.0.0.1 the way the desktop shell does: "/" is the
// index, the query is ignored, anything unknown is 404, and every answer carries the
// production content-security policy.
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { extname, join, normalize } from 'node:path';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.txt': 'text/plain; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.webp': 'image/webp',
  '.ico': 'image/x-icon',
  '.woff2': 'font/woff2',
  '.json': 'application/json',
};

/** The policy file: one directive a line, "#" lines are comments. */
export async function readPolicy(file) {
  const text = await readFile(file, 'utf8');
  return text
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line && !line.startsWith('#'))
    .join('; ');
}

/** `extra`: further answers by path, `{ type, body }` (a benchmark's data, read by the page). */
export async function startPageServer({ root, policy, extra = {} }) {
  const server = createServer(async (req, res) => {
    let path = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
    if (Object.hasOwn(extra, path)) {
      res.writeHead(200, { 'Content-Type': extra[path].type, 'Content-Security-Policy': policy });
      res.end(extra[path].body);
      return;
    }
    if (path === '/') path = '/index.html';
    const file = normalize(join(root, path));
    const type = TYPES[extname(file)];
    try {
      if (!file.startsWith(root + '/') || !type) throw new Error('not served');
      const body = await readFile(file);
      res.writeHead(200, { 'Content-Type': type, 'Content-Security-Policy': policy });
      res.end(body);
    } catch {
      res.writeHead(404, { 'Content-Security-Policy': policy });
      res.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return { origin: `http://127.0.0.1:${port}`, close: () => new Promise((r) => server.close(r)) };
}
