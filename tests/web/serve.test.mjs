// host/web/serve.mjs, the server of ./play web, as a browser's requests
// meet it: the site's regular files and nothing else, and no request that
// stops it.
//
//   node --test tests/web/serve.test.mjs
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const serve = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'host', 'web', 'serve.mjs');

let work;
let server;   // the server's process
let origin;

// The status of a GET of `target`, sent as it is (not normalized).
function statusOf(target, method = 'GET') {
    return new Promise((resolve, reject) => {
        const { hostname, port } = new URL(origin);
        const request = http.request({ hostname, port, path: target, method }, (response) => {
            response.resume();
            response.on('end', () => resolve(response.statusCode));
        });
        request.on('error', reject);
        request.end();
    });
}

before(async () => {
    // A site, and beside it what must not be served: a secret, reached from
    // inside the site by links.
    work = mkdtempSync(path.join(tmpdir(), 'padstorm-serve-'));
    const site = path.join(work, 'site');
    mkdirSync(path.join(site, 'sub'), { recursive: true });
    mkdirSync(path.join(work, 'outside'));
    writeFileSync(path.join(site, 'index.html'), '<!doctype html>');
    writeFileSync(path.join(site, 'sub', 'a.js'), '');
    writeFileSync(path.join(work, 'outside', 'secret.txt'), 'secret');
    symlinkSync(path.join(work, 'outside', 'secret.txt'), path.join(site, 'secret.txt'));
    symlinkSync('../../outside', path.join(site, 'sub', 'out'));
    symlinkSync('index.html', path.join(site, 'same.html'));
    symlinkSync('..', path.join(site, 'sub', 'up'));
    // A named pipe that nobody writes to: opening it to read waits for ever.
    execFileSync('mkfifo', [path.join(site, 'pipe.html')]);
    symlinkSync('../pipe.html', path.join(site, 'sub', 'pipe.js'));
    // The site is named by a link of its own, as a build folder may be.
    symlinkSync(site, path.join(work, 'site-link'));

    server = spawn(process.execPath, [serve, path.join(work, 'site-link')], { stdio: ['ignore', 'pipe', 'inherit'] });
    origin = await new Promise((resolve, reject) => {
        let out = '';
        server.stdout.on('data', (data) => {
            out += data;
            const address = /http:\/\/127\.0\.0\.1:\d+/.exec(out);
            if (address) resolve(address[0]);
        });
        server.on('exit', (code) => reject(new Error(`the server exited (${code}) before it served`)));
    });
});

after(() => {
    // (SIGKILL: a server stuck opening a pipe would not end on SIGTERM.)
    server?.kill('SIGKILL');
    if (work) rmSync(work, { recursive: true, force: true });
});

test('serves the site\'s files, links within it too, and nothing outside it', async () => {
    const cases = [
        ['/', 200],
        ['/index.html', 200],
        ['/sub/a.js', 200],
        ['/same.html', 200],             // a link to a file of the site
        ['/sub/up/index.html', 200],     // through a link to a folder of the site
        ['/missing.html', 404],
        ['/sub', 404],                   // a folder
        ['/secret.txt', 404],            // a link to a file outside the site
        ['/sub/out/secret.txt', 404],    // through a link to a folder outside
        ['/..%2f..%2foutside/secret.txt', 404],
        ['/sub/..%2F..%2F..%2Foutside%2Fsecret.txt', 404],
    ];
    for (const [target, status] of cases) assert.equal(await statusOf(target), status, target);
    assert.equal(await statusOf('/index.html', 'HEAD'), 200);
    assert.equal(await statusOf('/index.html', 'POST'), 404);
});

test('a malformed path is a bad request, and the server goes on serving', async () => {
    for (const target of ['/%FF', '/%', '/%E0%A4%A', '/sub/%C0%AF', '/%00', '/index.html%00.js', '/%ZZ']) {
        assert.equal(await statusOf(target), 400, target);
        assert.equal(server.exitCode, null, `the server exited after ${target}`);
    }
    assert.equal(await statusOf('/'), 200);
});

// (Each request for the pipe used to take one of the few threads that open
// files, for good; four of them, and nothing was answered.)
test('a named pipe in the site is 404 to every request, and the server answers on', { timeout: 30000 }, async () => {
    const targets = ['/pipe.html', '/sub/pipe.js'].flatMap((target) => Array(4).fill(target));
    const statuses = await Promise.all(targets.map((target) => statusOf(target)));
    assert.deepEqual(statuses, targets.map(() => 404));
    assert.equal(await statusOf('/pipe.html', 'HEAD'), 404);
    assert.equal(await statusOf('/'), 200);
    assert.equal(await statusOf('/sub/a.js'), 200);
});
