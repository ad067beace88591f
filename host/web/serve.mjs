// Serves a built site (build/web/site) on 127.0.0.1, for ./play web, the
// page's tests and its benchmark. Only files inside the site are served.
//
//   node host/web/serve.mjs SITE_DIR [PORT]    (PORT 0 or absent: a free one)
import { readFile } from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const types = {
    '.html': 'text/html; charset=utf-8',
    '.js': 'text/javascript; charset=utf-8',
    '.wasm': 'application/wasm',
};

// Starts serving `dir`; resolves to the server and its origin
// (http://127.0.0.1:PORT).
export async function serveSite(dir, port = 0) {
    const root = path.resolve(dir);
    const server = http.createServer(async (request, response) => {
        const name = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
        const file = path.join(root, name.endsWith('/') ? `${name}index.html` : name);
        if (!['GET', 'HEAD'].includes(request.method) || !file.startsWith(root + path.sep)) {
            response.writeHead(404).end();
            return;
        }
        try {
            const body = await readFile(file);
            response.writeHead(200, {
                'Content-Type': types[path.extname(file)] ?? 'application/octet-stream',
                'Cache-Control': 'no-store',
            });
            response.end(request.method === 'HEAD' ? undefined : body);
        } catch {
            response.writeHead(404).end();
        }
    });
    await new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, '127.0.0.1', resolve);
    });
    return { server, origin: `http://127.0.0.1:${server.address().port}` };
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
    const [dir, port = '0'] = process.argv.slice(2);
    if (!dir) {
        console.error('usage: node serve.mjs SITE_DIR [PORT]');
        process.exit(2);
    }
    const { origin } = await serveSite(dir, Number(port));
    console.log(`padstorm: playing at ${origin}/ (Ctrl-C stops)`);
    process.on('SIGINT', () => process.exit(0));
    process.on('SIGTERM', () => process.exit(0));
}
