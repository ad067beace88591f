// Serves a built site (build/web/site) on 127.0.0.1, for ./play web, the
// page's tests and its benchmark. Only files inside the site are served: no
// link that leads out of it. A request never stops the server.
//
//   node host/web/serve.mjs SITE_DIR [PORT]    (PORT 0 or absent: a free one)
import { constants } from 'node:fs';
import { open, realpath } from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const types = {
    '.html': 'text/html; charset=utf-8',
    '.js': 'text/javascript; charset=utf-8',
    '.wasm': 'application/wasm',
};

// The file a request names, or null for a malformed path (bad %-escapes,
// a NUL).
function requestedName(url) {
    try {
        const name = decodeURIComponent(new URL(url, 'http://127.0.0.1').pathname);
        return name.includes('\0') ? null : name;
    } catch {
        return null;
    }
}

// The bytes of the regular file at `real`, or null for anything else (a
// folder, a named pipe, a device). It is opened without waiting, as a pipe
// with no writer would make it wait for ever, and what was opened is what
// is checked.
async function regularFile(real) {
    const handle = await open(real, constants.O_RDONLY | constants.O_NONBLOCK | constants.O_NOCTTY);
    try {
        return (await handle.stat()).isFile() ? await handle.readFile() : null;
    } finally {
        await handle.close();
    }
}

// Answers one request: 400 for a malformed path, 404 for anything but a
// regular file of the site, as the site's real folder holds it once every
// link on the way is followed.
async function answer(root, request, response) {
    const name = requestedName(request.url);
    if (name === null) {
        response.writeHead(400).end();
        return;
    }
    const file = path.join(root, name.endsWith('/') ? `${name}index.html` : name);
    let body = null;
    try {
        const real = await realpath(file);
        if (['GET', 'HEAD'].includes(request.method) && real.startsWith(root + path.sep)) body = await regularFile(real);
    } catch {
        // (missing, unreadable: not served)
    }
    if (body === null) {
        response.writeHead(404).end();
        return;
    }
    response.writeHead(200, {
        'Content-Type': types[path.extname(file)] ?? 'application/octet-stream',
        'Cache-Control': 'no-store',
    });
    response.end(request.method === 'HEAD' ? undefined : body);
}

// Starts serving `dir`; resolves to the server and its origin
// (http://127.0.0.1:PORT).
export async function serveSite(dir, port = 0) {
    const root = await realpath(dir);
    const server = http.createServer((request, response) => {
        answer(root, request, response).catch(() => {
            if (!response.headersSent) response.writeHead(500);
            response.end();
        });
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
