// padstorm's page in Debian's real Chromium, driven by playwright-core:
// frames, keys by their effect, recordings saved and played, New game. Each
// frame the page shows is checked against padstorm-replay.
//
//   PADSTORM_SITE=build/web/site PADSTORM_REPLAY=build/web/bin/padstorm-replay.js \
//       node --test tests/web/page.test.mjs
//
// (tests/web/e2e.sh sets these and says SKIPPED when a tool is missing.)
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import zlib from 'node:zlib';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { serveSite } from '../../host/web/serve.mjs';
import { launchChromium } from './chromium.mjs';

const site = process.env.PADSTORM_SITE;
const replayTool = process.env.PADSTORM_REPLAY;
const games = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'games');
const shipRow = 15;     // the ship's playfield row 13, on the screen
const energyRow = 8;

// --- padstorm-replay, the oracle --------------------------------------------

// The replay tool's output for a script, as text.
function replay(script, ...options) {
    const [command, args] = replayTool.endsWith('.js') ? ['node', [replayTool]] : [replayTool, []];
    return execFileSync(command, [...args, ...options, '-'], { input: script, encoding: 'utf8', maxBuffer: 64 << 20 });
}

// Every frame of a replay with --utf8, as the textarea shows it (no final LF).
function replayFrames(script, ...options) {
    return replay(script, '--utf8', ...options)
        .split(/^@(?:frame|end) .*\n/m)
        .filter((frame) => frame !== '')
        .map((frame) => frame.replace(/\n$/, ''));
}

const lastFrame = (script) => replayFrames(script, '--last')[0];

// The first 200 frames of a game nobody touches.
const idleFrames = new Set(replayFrames('*200\n'));

function shipColumn(frame) {
    return frame.split('\n')[shipRow].indexOf('^');
}

function energyBar(frame) {
    return frame.split('\n')[energyRow].replace(/.*ENERGY: /, '').trimEnd();
}

// --- the site, served on 127.0.0.1 ------------------------------------------

let server;
let origin;
let browser;
let page;
let trouble;   // what the page did wrong: errors logged, requests elsewhere
let downloads;

before(async () => {
    ({ server, origin } = await serveSite(site));
    browser = await launchChromium();
    downloads = mkdtempSync(path.join(tmpdir(), 'padstorm-web-'));
});

after(async () => {
    await browser?.close();
    server?.close();
    if (downloads) rmSync(downloads, { recursive: true, force: true });
});

// The site's files, given by the browser itself for requests to `folder`:
// the page as if it were on a web server elsewhere.
async function serveAt(context, folder) {
    await context.route(`${folder}**`, (route) => {
        const name = new URL(route.request().url()).pathname.slice(1) || 'index.html';
        return route.fulfill({ path: path.join(site, name) });
    });
}

let pageFolder;   // where the page is: requests elsewhere are trouble

// Opens the page of the site at `folder` (a URL ending in /) in a fresh
// browser context, as `page`, noting its trouble.
async function openPage(folder, { file = '', viewport = { width: 1280, height: 720 } } = {}) {
    const context = await browser.newContext({ acceptDownloads: true, viewport });
    page = await context.newPage();
    pageFolder = folder;
    page.on('console', (message) => {
        if (message.type() === 'error' || message.type() === 'warning') trouble.push(`console: ${message.text()}`);
    });
    page.on('pageerror', (error) => trouble.push(`page error: ${error.message}`));
    page.on('requestfailed', (request) => trouble.push(`failed: ${request.url()}`));
    page.on('request', (request) => {
        const url = request.url();
        if (!url.startsWith(pageFolder) && !url.startsWith('data:') && !url.startsWith('blob:')) {
            trouble.push(`request outside the page's origin: ${url}`);
        }
    });
    await page.goto(`${folder}${file}`);
}

// Reloads the page with its clock under the test's hand: stopped, a
// little after wherever it had got to by the end of the load (which may
// take seconds on a busy machine), then run for 200 ms.
async function stopClock() {
    await page.clock.install({ time: 0 });
    await page.goto(`${origin}/`);
    await page.clock.pauseAt(await page.evaluate(() => Date.now()) + 10000);
    await page.clock.runFor(200);
}

// Loads `url`, of the site at `folder`, afresh in the test's page (through
// about:blank, so that an address that differs only in its fragment is a
// new page too): quicker than a new browser context.
async function reopen(url, folder = pageFolder) {
    pageFolder = folder;
    await page.goto('about:blank');
    await page.goto(url);
}

beforeEach(async () => {
    trouble = [];
    await openPage(`${origin}/`);
});

afterEach(async () => {
    await page.context().close();
    assert.deepEqual(trouble, []);
});

// --- helpers ----------------------------------------------------------------

const shown = () => page.inputValue('#window');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Waits until `check(value)` holds for the textarea's value; returns it.
async function frameWhere(check, what, ms = 5000) {
    const end = Date.now() + ms;
    let value = await shown();
    while (!check(value)) {
        if (Date.now() > end) assert.fail(`no frame ${what} in ${ms} ms; the textarea holds:\n${value}`);
        await sleep(10);
        value = await shown();
    }
    return value;
}

async function statusWhere(pattern, ms = 10000) {
    await page.waitForFunction((source) => new RegExp(source).test(document.getElementById('status').textContent),
        pattern.source, { timeout: ms });
    return page.textContent('#status');
}

// Keeps every value the textarea shows, from now on. With `play`, presses
// Play first, in the same turn of the page's event loop, so that no tick of
// the game that was on can come between; returns what the textarea held
// then (that game's last frame, until the first tick of the playback).
async function watchFrames(play = false) {
    return page.evaluate((play) => {
        const area = document.getElementById('window');
        if (play) document.getElementById('play').click();
        const before = area.value;
        window.seen = new Set();
        const look = () => {
            window.seen.add(area.value);
            window.seenTimer = setTimeout(look, 2);
        };
        look();
        return before;
    }, play);
}
const framesSeen = () => page.evaluate(() => [...window.seen]);

const firstFrame = () => frameWhere((value) => idleFrames.has(value) && value.includes('WAVE: 1'), 'of wave 1');

// Drops a file named `name` holding `text` onto the page.
async function drop(name, text) {
    await page.evaluate(([name, text]) => {
        const data = new DataTransfer();
        data.items.add(new File([text], name, { type: 'text/plain' }));
        document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
    }, [name, text]);
}

async function saveRecording() {
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save')]);
    assert.match(download.suggestedFilename(), /^padstorm-\d{4}-\d\d-\d\d-\d{6}\.keys$/);
    const file = path.join(downloads, download.suggestedFilename());
    await download.saveAs(file);
    return readFileSync(file, 'utf8');
}

// --- the tests --------------------------------------------------------------

describe('the page', () => {
    test('shows the first frames of a game, and three ArrowLefts put the ship three columns left', async () => {
        const first = await firstFrame();
        assert.equal(first.split('\n').length, 20);
        for (const line of first.split('\n')) assert.equal([...line].length, 60);
        const column = shipColumn(first);
        for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowLeft');
        await frameWhere((value) => shipColumn(value) === column - 3, 'with the ship three columns left');
    });

    // Each key and each touch button by what it does to the frame.
    const effects = [
        ['ArrowLeft', 'Left', 'moves the ship left', (before, now) => shipColumn(now) === shipColumn(before) - 1],
        ['ArrowRight', 'Right', 'moves the ship right', (before, now) => shipColumn(now) === shipColumn(before) + 1],
        ['ArrowUp', 'Up', 'fires the laser above the ship, spending no energy',
            (before, now) => now.split('\n').slice(2, shipRow).some((row) => row[shipColumn(before)] === '|') &&
                energyBar(now) === '0000000000'],
        ['ArrowDown', 'Down', 'spends 25 energy on the special attack',
            (before, now) => energyBar(before) === '0000000000' && energyBar(now) === '0000000.'],
        ['q', 'Q', 'ends the game', () => true],
        ['Q', 'Q', 'ends the game', () => true],
    ];
    for (const [key, button, does, check] of effects) {
        for (const how of ['key', 'button']) {
            test(`${how === 'key' ? key : `the ${button} button`} ${does}`, async () => {
                const before = await firstFrame();
                if (how === 'key') await page.keyboard.press(key); else await page.click(`#pad button:text-is("${button}")`);
                if (button === 'Q') {
                    await statusWhere(/Game over/);
                } else {
                    await frameWhere((value) => check(before, value), `where ${key} ${does}`, 2000);
                }
            });
        }
    }

    test('a game played by key presses, ended with Q and saved, replays to the page\'s frames', async () => {
        await firstFrame();
        await watchFrames();
        for (const key of ['ArrowLeft', 'ArrowLeft', 'ArrowUp', 'ArrowRight', 'ArrowDown', 'ArrowRight', 'ArrowUp']) {
            await page.keyboard.press(key);
            await sleep(120);
        }
        await sleep(500);
        await page.keyboard.press('q');
        await statusWhere(/Game over/);
        const last = await shown();
        const recording = await saveRecording();
        for (const name of ['left', 'up', 'right', 'down', 'q']) assert.match(recording, new RegExp(`\\b${name}\\b`));
        assert.equal(last, lastFrame(recording));
        const all = new Set(replayFrames(recording));
        for (const frame of await framesSeen()) assert.ok(all.has(frame), `a frame the replay does not have:\n${frame}`);
        // The game has ended: keys and time change nothing now.
        await page.keyboard.press('ArrowLeft');
        await sleep(200);
        assert.equal(await shown(), last);
    });

    test('text typed into the textarea stays until the next frame, and its keys reach the game', async () => {
        const before = await firstFrame();
        await page.evaluate(() => {
            window.typed = [];
            const area = document.getElementById('window');
            area.addEventListener('input', () => window.typed.push(area.value));
        });
        await page.focus('#window');
        await page.keyboard.type('zx');
        const typed = await page.evaluate(() => window.typed);
        assert.ok(typed.some((value) => value.includes('z')), 'the typed z was never in the textarea');
        await frameWhere((value) => !value.includes('z') && !value.includes('x'), 'without the typed text');
        await page.keyboard.press('ArrowLeft');
        await frameWhere((value) => shipColumn(value) === shipColumn(before) - 1, 'with the ship one column left');
        await page.keyboard.type('q');
        await statusWhere(/Game over/);
        assert.ok((await page.evaluate(() => window.typed)).some((value) => value.includes('q')));
        // The frame of the tick that took the q replaced it.
        const recording = await saveRecording();
        assert.equal(await shown(), lastFrame(recording));
    });

    test('a page busy for a second runs one late tick, not the twenty it missed', async () => {
        await firstFrame();
        const saved = [];
        page.on('download', (download) => saved.push(download));
        // Saves the recording before and after the page is busy for a second;
        // 25 ms after it the late tick has run, and the next is not due.
        await page.evaluate(async () => {
            const save = document.getElementById('save');
            save.click();
            const end = performance.now() + 1000;
            while (performance.now() < end);
            await new Promise((resolve) => setTimeout(resolve, 25));
            save.click();
        });
        await frameWhere(() => saved.length === 2, 'after two saves');
        const ticks = [];
        for (const download of saved) {
            const text = readFileSync(await download.path(), 'utf8');
            ticks.push(Number(replay(text, '--quiet').split(' ')[1]));
        }
        assert.ok(ticks[1] - ticks[0] >= 1 && ticks[1] - ticks[0] <= 2, `ticks ${ticks[0]}, then ${ticks[1]}`);
    });

    test('New game after an ended game starts wave 1 afresh', async () => {
        await firstFrame();
        for (let i = 0; i < 4; i++) await page.keyboard.press('ArrowRight');
        await page.keyboard.press('ArrowDown');
        await sleep(600);
        await page.keyboard.press('q');
        await statusWhere(/Game over/);
        const ended = await shown();
        await page.click('#new-game');
        await frameWhere((value) => value !== ended && idleFrames.has(value), 'of a fresh game');
        assert.equal(await page.textContent('#status'), '');
        const recording = await saveRecording();
        assert.doesNotMatch(recording, /right|down|q/);
    });
});

describe('playing a recording', () => {
    test('the won game at Fastest ends in the replay tool\'s last frame', async () => {
        const script = path.join(games, 'win.keys');
        await firstFrame();
        await page.setInputFiles('#script', script);
        await statusWhere(/win\.keys: \d+ ticks/);
        await page.selectOption('#speed', { label: 'Fastest' });
        await page.click('#play');
        await statusWhere(/has played/);
        const text = readFileSync(script, 'utf8');
        assert.equal(await shown(), lastFrame(text));
        assert.match(await shown(), /YOU WIN!/);
        // What was played is the game's recording too.
        assert.equal(lastFrame(await saveRecording()), lastFrame(text));
    });

    test('at 4× and at 1× every frame is the replay tool\'s, and keys of the page do not reach it', async () => {
        const text = 'left *3\n*12\nup\n*12\nright right\n*6\n';
        for (const speed of ['4×', '1×']) {
            await page.selectOption('#speed', { label: speed });
            await page.setInputFiles('#script', { name: 'short.keys', mimeType: 'text/plain', buffer: Buffer.from(text) });
            await statusWhere(/short\.keys: 35 ticks/);
            const before = await watchFrames(true);  // the game that was on until Play
            await page.keyboard.press('q');
            await statusWhere(/has played/);
            const all = new Set(replayFrames(text));
            for (const frame of (await framesSeen()).filter((f) => f !== before)) assert.ok(all.has(frame), `${speed}: a frame the replay does not have:\n${frame}`);
            assert.equal(await shown(), lastFrame(text));
        }
    });

    test('a bad script shows its line and token, plays nothing and leaves the game alone', async () => {
        const before = await firstFrame();
        await page.keyboard.press('ArrowLeft');
        await frameWhere((value) => shipColumn(value) === shipColumn(before) - 1, 'with the ship one column left');
        await page.setInputFiles('#script', { name: 'bad.keys', mimeType: 'text/plain', buffer: Buffer.from('left\nup fire\n') });
        const status = await statusWhere(/bad\.keys/);
        assert.match(status, /line 2: .*'fire'/);
        assert.ok(await page.$eval('#status', (element) => element.classList.contains('error')), 'the message is shown as an error');
        assert.ok(await page.isDisabled('#play'));
        // The game goes on where it was.
        await page.keyboard.press('ArrowLeft');
        await frameWhere((value) => shipColumn(value) === shipColumn(before) - 2, 'with the ship two columns left');
        assert.match(await saveRecording(), /left/);
    });

    // Scripts whose host goes away, or whose game ends at once: the page
    // ends where the game did, says so plainly, and New game plays afresh.
    const endings = [
        ['close', 'left left\nclose\nright right\n', 'left left\n'],
        ['q at once', 'q\nleft *5\n', 'q\n'],
    ];
    for (const [what, text, played] of endings) {
        test(`a script that ends with ${what}: the page shows the game's last frame, and New game plays afresh`, async () => {
            await firstFrame();
            await page.setInputFiles('#script', { name: 'ends.keys', mimeType: 'text/plain', buffer: Buffer.from(text) });
            await statusWhere(/ends\.keys: \d+ ticks/);
            assert.ok(!(await page.$eval('#status', (element) => element.classList.contains('error'))), 'a loaded script is no error');
            await page.selectOption('#speed', { label: 'Fastest' });
            await page.click('#play');
            await statusWhere(/has played/);
            // (Q on the very first tick leaves its frame empty: nothing was drawn yet.)
            assert.equal(await shown(), lastFrame(played) ?? '');
            const ended = await shown();
            await page.click('#new-game');
            const fresh = await frameWhere((value) => value !== ended && idleFrames.has(value), 'of a fresh game');
            await page.keyboard.press('ArrowLeft');
            await frameWhere((value) => shipColumn(value) === shipColumn(fresh) - 1, 'with the ship one column left');
        });
    }

    test('a script that starts with a byte-order mark, as Notepad saves it, plays as it would without', async () => {
        await firstFrame();
        const text = 'left *3\r\nup\r\n*20\r\nq\r\n';
        const bom = Buffer.from([0xef, 0xbb, 0xbf]);
        await page.setInputFiles('#script', { name: 'bom.keys', mimeType: 'text/plain', buffer: Buffer.concat([bom, Buffer.from(text)]) });
        assert.match(await statusWhere(/bom\.keys/), /bom\.keys: 25 ticks/);
        await page.selectOption('#speed', { label: 'Fastest' });
        await page.click('#play');
        await statusWhere(/has played/);
        assert.equal(await shown(), lastFrame(text));
    });

    test('of two scripts given one after the other, the second is loaded, even when the first is read last', async () => {
        await firstFrame();
        const first = 'right *5\n';
        const second = 'left *3\nq\n';
        // The first file's read ends when the test says so.
        await page.evaluate((text) => {
            const read = Blob.prototype.arrayBuffer;
            Blob.prototype.arrayBuffer = function () {
                if (this.name !== 'first.keys') return read.call(this);
                return new Promise((resolve) => {
                    window.endFirstRead = () => resolve(new TextEncoder().encode(text).buffer);
                });
            };
        }, first);
        await page.setInputFiles('#script', { name: 'first.keys', mimeType: 'text/plain', buffer: Buffer.from(first) });
        await page.waitForFunction(() => window.endFirstRead !== undefined);
        await drop('second.keys', second);
        await statusWhere(/second\.keys: 4 ticks/);
        // The first read ends; what the page does with it is done by the
        // time a task after it runs.
        await page.evaluate(async () => {
            window.endFirstRead();
            await new Promise((resolve) => setTimeout(resolve, 0));
        });
        assert.match(await page.textContent('#status'), /^second\.keys: 4 ticks/);
        await page.selectOption('#speed', { label: 'Fastest' });
        await page.click('#play');
        await statusWhere(/second\.keys: the recording has played/);
        assert.equal(await shown(), lastFrame(second));
    });

    test('at Fastest, a recording of slow ticks leaves the page answering: Save recording and New game work', async () => {
        await firstFrame();
        // A line of a megabyte of keys, ten million times: each tick takes
        // milliseconds.
        const text = `${'left '.repeat(200000)}*10000000\n`;
        await page.setInputFiles('#script', { name: 'slow.keys', mimeType: 'text/plain', buffer: Buffer.from(text) });
        await statusWhere(/slow\.keys: 10000000 ticks/);
        await page.selectOption('#speed', { label: 'Fastest' });
        await page.click('#play');
        await statusWhere(/slow\.keys: playing at full speed/);
        assert.match(await saveRecording(), /^left left /);
        await page.click('#new-game');
        await frameWhere((value) => idleFrames.has(value) && value.includes('WAVE: 1'), 'of a fresh game');
        assert.equal(await page.textContent('#status'), '');
        assert.doesNotMatch(await saveRecording(), /left/);
    });

    test('a script dropped onto the page plays like a picked one', async () => {
        await firstFrame();
        const text = readFileSync(path.join(games, 'lose.keys'), 'utf8');
        await drop('lose.keys', text);
        await statusWhere(/lose\.keys: \d+ ticks/);
        await page.selectOption('#speed', { label: 'Fastest' });
        await page.click('#play');
        await statusWhere(/has played/);
        assert.equal(await shown(), lastFrame(text));
        assert.match(await shown(), /ASPLODE/);
    });
});

describe('the first minutes', () => {
    test('the page opened from the disk plays, with no error', async () => {
        await page.context().close();
        await openPage(pathToFileURL(path.resolve(site)).href + '/', { file: 'index.html' });
        const before = await firstFrame();
        await page.keyboard.press('ArrowLeft');
        await frameWhere((value) => shipColumn(value) === shipColumn(before) - 1, 'with the ship one column left');
    });

    // Wherever the focus is but in a form control, the arrows play and do
    // not scroll a page taller than the window.
    for (const focus of ['body', '#new-game', '#window', '#pad button:text-is("Up")']) {
        test(`in a short window, with the focus on ${focus}, the arrows play and never scroll the page`, async () => {
            await page.context().close();
            await openPage(`${origin}/`, { viewport: { width: 1280, height: 360 } });
            const before = await firstFrame();
            assert.ok(await page.evaluate(() => document.documentElement.scrollHeight > window.innerHeight),
                'the page is no taller than the window');
            await page.evaluate(() => {
                window.scrolled = [];
                window.addEventListener('keydown', (event) => window.scrolled.push(!event.defaultPrevented));
            });
            if (focus === 'body') await page.evaluate(() => document.activeElement.blur());
            else await page.focus(focus);
            // (Taking the focus may have scrolled it into view.)
            const scrolled = await page.evaluate(() => window.scrollY);
            for (const key of ['ArrowDown', 'ArrowDown', 'ArrowLeft', 'ArrowUp', 'ArrowDown', 'ArrowRight', 'ArrowLeft']) {
                await page.keyboard.press(key);
            }
            assert.deepEqual(await page.evaluate(() => window.scrolled), [false, false, false, false, false, false, false]);
            assert.equal(await page.evaluate(() => window.scrollY), scrolled);
            // (One special attack, or more when the machine is so busy that a
            // later Down comes after the first one's seven ticks.)
            await frameWhere((value) => shipColumn(value) === shipColumn(before) - 1 && energyBar(value) !== energyBar(before),
                'with the ship one column left and the special attack fired');
        });
    }

    test('a speed chosen gives the arrows back to the game; an arrow in the speed box, on purpose, chooses', async () => {
        const before = await firstFrame();
        // Chosen as with the mouse.
        await page.focus('#speed');
        await page.selectOption('#speed', { label: '4×' });
        await page.keyboard.press('ArrowDown');
        await page.keyboard.press('ArrowDown');
        assert.equal(await page.inputValue('#speed'), '4');
        await frameWhere((value) => energyBar(value) === '0000000.', 'with the special attack fired');
        // Reached with the keyboard: an arrow chooses the next speed, once.
        await page.focus('#speed');
        await page.keyboard.press('ArrowDown');
        assert.equal(await page.inputValue('#speed'), '0');
        await page.keyboard.press('ArrowUp');
        assert.equal(await page.inputValue('#speed'), '0');
        await page.keyboard.press('ArrowLeft');
        await frameWhere((value) => shipColumn(value) === shipColumn(before) - 1, 'with the ship one column left');
    });

    test('a recording is picked through Open…, and the page shows no file picker of its own', async () => {
        await firstFrame();
        const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#open')]);
        await chooser.setFiles(path.join(games, 'win.keys'));
        await statusWhere(/^win\.keys: \d+ ticks\. Play starts it\.$/);
        assert.equal(await page.locator('input[type=file]:visible').count(), 0);
        assert.notEqual(await page.evaluate(() => document.activeElement.id), 'open');
    });

    // Ticks played by the page in about half a second, with the time taken.
    async function ticksInHalfASecond() {
        const saved = [];
        const onDownload = (download) => saved.push(download);
        page.on('download', onDownload);
        const ms = await page.evaluate(async () => {
            const save = document.getElementById('save');
            const start = performance.now();
            save.click();
            await new Promise((resolve) => setTimeout(resolve, 500));
            save.click();
            return performance.now() - start;
        });
        await frameWhere(() => saved.length === 2, 'after two saves');
        page.off('download', onDownload);
        const ticks = [];
        for (const download of saved) {
            const text = readFileSync(await download.path(), 'utf8');
            ticks.push(Number(replay(text, '--quiet').split(' ')[1]));
        }
        return { ticks: ticks[1] - ticks[0], ms };
    }

    // The speed by the page's own clock, under the test's hand: half a
    // second of it is 40 ticks at 4× and 10 at 1×, however busy the machine.
    test('half a second of the page\'s clock plays 40 ticks at 4× and 10 at 1×', async () => {
        await stopClock();
        await firstFrame();
        await page.setInputFiles('#script', { name: 'long.keys', mimeType: 'text/plain', buffer: Buffer.from('left *10000000\n') });
        await statusWhere(/long\.keys: 10000000 ticks/);
        const played = async () => Number(replay(await saveRecording(), '--quiet').split(' ')[1]);
        await page.selectOption('#speed', { label: '4×' });
        await page.click('#play');
        await page.clock.runFor(500);
        const fast = await played();
        assert.ok(fast >= 39 && fast <= 41, `${fast} ticks in 500 ms at 4×`);
        await page.selectOption('#speed', { label: '1×' });
        await page.clock.runFor(500);
        const slow = (await played()) - fast;
        assert.ok(slow >= 9 && slow <= 11, `${slow} ticks in 500 ms at 1×`);
    });

    // Speeds switched during a playback, in several orders: the status says
    // the speed, and at 1× and 4× the page plays no faster than that (a
    // busy machine only makes it slower).
    for (const speeds of [['1×', 'Fastest', '1×'], ['Fastest', '1×'], ['Fastest', '4×', 'Fastest', '1×'], ['4×', '1×']]) {
        test(`a recording played at ${speeds.join(', then ')} plays at the speed the status says`, async () => {
            await firstFrame();
            // The ship stays at the left wall, out of reach, for ten million ticks.
            const text = 'left *10000000\n';
            await page.setInputFiles('#script', { name: 'long.keys', mimeType: 'text/plain', buffer: Buffer.from(text) });
            await statusWhere(/long\.keys: 10000000 ticks/);
            await page.selectOption('#speed', { label: speeds[0] });
            await page.click('#play');
            for (const [i, label] of speeds.entries()) {
                if (i > 0) await page.selectOption('#speed', { label });
                const says = label === 'Fastest' ? 'playing at full speed' : `playing at ${label}`;
                assert.equal(await page.textContent('#status'), `long.keys: ${says}.`);
            }
            const last = speeds.at(-1);
            const { ticks, ms } = await ticksInHalfASecond();
            assert.ok(ticks >= 1, `no tick in ${ms} ms`);
            assert.ok(ticks <= ms / (50 / parseInt(last, 10)) + 2, `${ticks} ticks in ${ms} ms at ${last}`);
        });
    }

    // Refused with the reader's message; the game in progress goes on.
    for (const [name, bytes, message] of [
        ['empty.keys', Buffer.alloc(0), 'no ticks to play: the recording is empty'],
        ['mark.keys', Buffer.from([0xef, 0xbb, 0xbf]), 'no ticks to play: the recording is empty'],
        ['bad.keys', Buffer.from('left\nfire\n'), "line 2: unknown token 'fire'"],
    ]) {
        test(`${name} is refused and the game goes on`, async () => {
            await firstFrame();
            await page.setInputFiles('#script', { name: 'good.keys', mimeType: 'text/plain', buffer: Buffer.from('right\n') });
            await statusWhere(/good\.keys: 1 tick\./);
            await page.setInputFiles('#script', { name, mimeType: 'text/plain', buffer: bytes });
            assert.equal(await statusWhere(new RegExp(`^${name.replace('.', '\\.')}: `)), `${name}: ${message}`);
            assert.ok(await page.isDisabled('#play'));
            const before = await shown();
            await page.keyboard.press('ArrowLeft');
            await frameWhere((value) => shipColumn(value) === shipColumn(before) - 1, 'with the ship one column left');
        });
    }
});

describe('game links', () => {
    // What the page says of a link's game, and what the replay tool's end
    // line says of its script.
    const sharedSays = () => page.textContent('#shared-result');
    function replaySays(script) {
        const end = replay(script, '--quiet');
        const [, ticks, wave, score, health, quit] =
            /^@end (\d+) wave=(\d+) score=(\d+) health=(-?\d+) energy=\d+ quit=(\d)/.exec(end);
        const result = quit === '0' ? 'not ended (the recording stops first)'
            : wave === '9' ? 'won' : Number(health) <= 0 ? 'lost' : 'quit';
        return `The game in this link: ${result}, score ${score}, wave ${wave}, ${ticks} ticks.`;
    }

    async function share() {
        await page.click('#share');
        await statusWhere(/in the box below/);
        const link = await page.inputValue('#link');
        assert.ok(link.startsWith(`${origin}/#1.`), link);
        return link;
    }

    // Opens `link` in a fresh page and waits for what it says of the game.
    async function openLink(link) {
        await page.context().close();
        await openPage(`${origin}/`, { file: link.slice(`${origin}/`.length) });
        await page.waitForSelector('#shared:not([hidden])');
        return sharedSays();
    }

    async function watchAtFastest() {
        await page.selectOption('#speed', { label: 'Fastest' });
        await page.click('#watch');
        await statusWhere(/has played/);
        return shown();
    }

    test('Share after a played game gives a link whose page shows its result and plays its last frame', async () => {
        await firstFrame();
        for (const key of ['ArrowLeft', 'ArrowUp', 'ArrowRight', 'ArrowRight', 'ArrowDown', 'ArrowUp']) {
            await page.keyboard.press(key);
            await sleep(100);
        }
        await page.keyboard.press('q');
        await statusWhere(/Game over/);
        const recording = await saveRecording();
        const link = await share();
        assert.equal(await openLink(link), replaySays(recording));
        // Nothing plays before Watch.
        assert.equal(await shown(), '');
        assert.equal(await watchAtFastest(), lastFrame(recording));
    });

    test('the won game, loaded and shared, has a link under 2,000 characters that shows it won', async () => {
        const text = readFileSync(path.join(games, 'win.keys'), 'utf8');
        await firstFrame();
        await page.setInputFiles('#script', path.join(games, 'win.keys'));
        await statusWhere(/win\.keys: \d+ ticks/);
        const link = await share();
        assert.ok(link.length < 2000, `${link.length} characters`);
        const says = await openLink(link);
        assert.equal(says, replaySays(text));
        assert.match(says, /: won, /);
        const last = await watchAtFastest();
        assert.equal(last, lastFrame(text));
        assert.match(last, /YOU WIN!/);
    });

    test('the replay tool\'s link of the lost game opens in the page as lost', async () => {
        const script = path.join(games, 'lose.keys');
        const [command, args] = replayTool.endsWith('.js') ? ['node', [replayTool]] : [replayTool, []];
        const link = execFileSync(command, [...args, '--link', `${origin}/`, script], { encoding: 'utf8' }).trim();
        const says = await openLink(link);
        assert.equal(says, replaySays(readFileSync(script, 'utf8')));
        assert.match(says, /: lost, /);
    });

    // What the replay tool says of a link it cannot play, in the page's
    // words: "This link …." for its "the link …". (A link longer than a
    // command line may be is not asked.)
    function toolSays(fragment) {
        if (fragment.length > 100000) return null;
        const [command, args] = replayTool.endsWith('.js') ? ['node', [replayTool]] : [replayTool, []];
        try {
            execFileSync(command, [...args, '--quiet', fragment], { stdio: ['ignore', 'ignore', 'pipe'] });
        } catch (error) {
            return `${error.stderr.toString().trim().replace(/^padstorm-replay: the link /, 'This link ')
                .replace('this padstorm', 'this page')}.`;
        }
        return 'played';
    }

    // A link's fragment made here, by Node's zlib, of `script`.
    const madeHere = (script) => `#1.${zlib.deflateSync(Buffer.from(script), { level: 9 }).toString('base64url')}`;

    // Links no encoder makes, of a game that plays (as tests/replay_test.sh
    // makes them): 'spare' ends in a character whose bits beyond the data
    // are not all zero, another spelling of the same bytes; '4k+1' has one
    // character more than whole bytes need.
    function oddFragment(kind) {
        const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_';
        for (let n = 1; ; n++) {
            const data = madeHere('left\n'.repeat(n)).slice(3);
            if (kind === 'spare' && data.length % 4 > 1) return `#1.${data.slice(0, -1)}${alphabet[alphabet.indexOf(data.at(-1)) | 1]}`;
            if (kind === '4k+1' && data.length % 4 === 0) return `#1.${data}A`;
        }
    }

    // A zlib stream of `mb` MB of newlines in about mb KB: a raw deflate of
    // 1 MB of them, ending in a full flush (whole bytes, nothing drawn from
    // before), `mb` times; an empty last block; the Adler-32 of it all.
    function inflatesTo(mb) {
        const piece = zlib.deflateRawSync(Buffer.alloc(1 << 20, 10), { level: 9, finishFlush: zlib.constants.Z_FULL_FLUSH });
        const n = BigInt(mb) << 20n;
        const a = (1n + 10n * n) % 65521n;
        const b = (n + 10n * n * (n + 1n) / 2n) % 65521n;
        const check = Buffer.alloc(4);
        check.writeUInt32BE(Number((b << 16n) | a));
        return Buffer.concat([Buffer.from([0x78, 0xda]), ...Array(mb).fill(piece), Buffer.from([0x03, 0x00]), check]);
    }

    // The page's own link of a short game, made once: its data after '#1.'.
    let ownData = null;
    async function ownLink() {
        if (ownData === null) {
            await firstFrame();
            await page.setInputFiles('#script', { name: 'short.keys', mimeType: 'text/plain', buffer: Buffer.from('left *3\nup\n*40\nright *2\nq\n') });
            await statusWhere(/short\.keys: 47 ticks/);
            ownData = (await share()).split('#1.')[1];
        }
        return ownData;
    }

    // The bytes that the page gives its inflater, counted in window.fed: a
    // DecompressionStream whose input is counted on its way in. Each write
    // ends when the real one does, once its bytes are inflated, as a
    // DecompressionStream's own does.
    function countFed() {
        const Real = window.DecompressionStream;
        window.fed = 0;
        window.DecompressionStream = class {
            constructor(format) {
                const real = new Real(format);
                const writer = real.writable.getWriter();
                this.writable = new WritableStream({
                    write(chunk) {
                        window.fed += chunk.byteLength;
                        return writer.write(chunk);
                    },
                    close: () => writer.close(),
                    abort: (reason) => writer.abort(reason),
                });
                this.readable = real.readable;
            }
        };
    }

    // Links that cannot be played, most made from the page's own link of a
    // short game (`data`, after '#1.'): each gives one plain sentence, the
    // replay tool's, and a game to play. A row may hold the most of the
    // link's bytes that the page may unpack before it refuses, and whether
    // the link is pasted into the address bar of the open page rather than
    // opened.
    const broken = [
        ['a character changed', (data) => `#1.${data.slice(0, 8)}${data[8] === 'A' ? 'B' : 'A'}${data.slice(9)}`,
            /^This link is broken: it was changed or damaged on the way\.$/],
        ['the last character changed, in a bit of the data', (data) => {
            const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_';
            const spare = [0, 0, 4, 2][data.length % 4];
            return `#1.${data.slice(0, -1)}${alphabet[alphabet.indexOf(data.at(-1)) ^ (1 << spare)]}`;
        }, /^This link is broken: it was changed or damaged on the way\.$/],
        ['the link cut in half', (data) => `#1.${data.slice(0, Math.floor(data.length / 8) * 4)}`,
            /^This link is cut short: copy the whole of it\.$/],
        // Cut anywhere, the link gets the replay tool's words: cut short, or,
        // where what is left is no whole number of bytes, lacking characters.
        ...[1, 2, 3].map((less) => [`the link cut ${less} character${less > 1 ? 's' : ''} short`, (data) => `#1.${data.slice(0, -less)}`,
            /^This link is (cut short: copy the whole of it|broken: it has characters that no game link has, or lacks some)\.$/]),
        ['its last character\'s spare bits not zero', () => oddFragment('spare'),
            /^This link is broken: it has characters that no game link has, or lacks some\.$/],
        ['a length that no encoder makes (4k+1 characters)', () => oddFragment('4k+1'),
            /^This link is broken: it has characters that no game link has, or lacks some\.$/],
        ['padding', (data) => `#1.${data}=`,
            /^This link is broken: it has characters that no game link has, or lacks some\.$/],
        ['bytes after the end', (data) => `#1.${data}AAAA`, /^This link is broken: it was changed or damaged on the way\.$/],
        ['an unknown version', (data) => `#7.${data}`, /^This link is of version 7, which this page cannot read\.$/],
        ['a game of over 16 MB', () => madeHere(`${' '.repeat(16 << 20)}\n`),
            /^This link holds a game of over 16 MB, more than a recording may be\.$/],
        // 166 KB of link that unpack to 160 MB: refused once 16 MB are out,
        // after about 17 KB of it, where the whole link given at once took
        // the page seconds and hundreds of MB. (The same at 2 MB and 1.4 GB
        // makes each of the test's calls into the page take seconds.)
        ['166 KB that unpack to 160 MB', () => `#1.${inflatesTo(160).toString('base64url')}`,
            /^This link holds a game of over 16 MB, more than a recording may be\.$/, { unpacked: 1 / 4, pasted: true }],
    ];
    async function refusedAndPlayable(fragment, message, { unpacked = 1, pasted = false } = {}) {
        if (pasted) {
            await firstFrame();
            await page.evaluate(countFed);
            await page.evaluate((fragment) => { location.hash = fragment; }, fragment);
        } else {
            await page.addInitScript(countFed);
            await reopen(`${origin}/${fragment}`);
        }
        // (A page at a long address is slow to answer the test.)
        const status = await statusWhere(/This link/, 60000);
        assert.match(status, message);
        const tool = toolSays(fragment);
        if (tool !== null) assert.equal(status, tool, 'the replay tool says otherwise');
        const bytes = fragment.length * 3 / 4;
        const fed = await page.evaluate(() => window.fed);
        assert.ok(fed <= bytes * unpacked, `${fed} of the link's ${Math.floor(bytes)} bytes unpacked`);
        assert.ok(await page.$eval('#status', (element) => element.classList.contains('error')), 'the message is shown as an error');
        assert.ok(await page.isHidden('#shared'));
        const before = await firstFrame();
        await page.keyboard.press('ArrowLeft');
        await frameWhere((value) => shipColumn(value) === shipColumn(before) - 1, 'with the ship one column left');
    }
    for (const [what, change, message, options] of broken) {
        test(`a link with ${what} says so and leaves a game to play`, async () => {
            const fragment = change.length > 0 ? change(await ownLink()) : change();
            await refusedAndPlayable(fragment, message, options);
        });
    }

    // Ten million ticks a line, fifty thousand lines: 1,788 characters of
    // link, days of replay.
    test('a link of a game too long to replay first shows how far the page got, and Watch plays it', async () => {
        const fragment = madeHere('left *10000000\n'.repeat(50000));
        await reopen(`${origin}/${fragment}`);
        await page.waitForSelector('#shared:not([hidden])', { timeout: 60000 });
        assert.match(await sharedSays(),
            /^The game in this link: 500000000000 ticks long; after the first [1-9]\d*, not ended, score 0, wave 1\.$/);
        assert.equal(await page.textContent('#status'),
            'The page replays no more than 3 seconds of a game before it shows it: Watch plays the whole game, at the speed chosen.');
        assert.equal(await shown(), '');
        const frames = new Set(replayFrames('left *1000\n'));
        await page.selectOption('#speed', { label: '4×' });
        await page.click('#watch');
        assert.equal(await page.textContent('#status'), 'The game in the link: playing at 4×.');
        await frameWhere((value) => frames.has(value), 'of the game in the link');
    });

    // The page's clock stands still but for the test's runFor: the link's
    // replay goes no further than its first slice until the test says so.
    test('a recording given while a link\'s game is replayed is the one loaded: its name, its Play, its link', async () => {
        await stopClock();
        await firstFrame();
        await page.evaluate((fragment) => { location.hash = fragment; }, madeHere('left *1000000\nq\n'));
        await statusWhere(/^Replaying the game in the link: \d+ of its 1000001 ticks…$/);
        const text = 'right *3\nq\n';
        await page.setInputFiles('#script', { name: 'given.keys', mimeType: 'text/plain', buffer: Buffer.from(text) });
        await statusWhere(/^given\.keys: 4 ticks\. Play starts it\.$/);
        // Time enough for the link's whole replay, had it gone on.
        await page.clock.runFor(5000);
        assert.equal(await page.textContent('#status'), 'given.keys: 4 ticks. Play starts it.');
        assert.ok(await page.isHidden('#shared'));
        const link = await share();
        assert.equal(zlib.inflateSync(Buffer.from(link.split('#1.')[1], 'base64url')).toString(), text);
        await page.selectOption('#speed', { label: 'Fastest' });
        await page.click('#play');
        await statusWhere(/^given\.keys: the recording has played\.$/);
        assert.equal(await shown(), lastFrame(text));
    });

    // Share says who can open the link: anyone, for a page on the web; only
    // this computer, for a page it serves to itself (./play web) or opens
    // from the disk. Each link opens the game where it says it does.
    const places = [
        ['on the web', 'http://padstorm.test/', { routed: true }, /: whoever opens it sees the game's result and can watch it\.$/],
        ['served by this computer to itself', () => `${origin}/`, {},
            /\. This page is served by this computer to itself, so the link opens the game only here, while it is served: to send the game, Save recording and send the file\.$/],
        ['opened from the disk', () => `${pathToFileURL(path.resolve(site)).href}/`, { file: 'index.html' },
            /\. This page is opened from the disk, so the link opens the game only where the page's files are at the same place, as on this computer: to send the game, Save recording and send the file\.$/],
    ];
    for (const [what, folder, options, says] of places) {
        test(`Share on a page ${what} says who can open its link`, async () => {
            const address = typeof folder === 'function' ? folder() : folder;
            if (options.routed) await serveAt(page.context(), address);
            await reopen(`${address}${options.file ?? ''}`, address);
            await firstFrame();
            const text = readFileSync(path.join(games, 'lose.keys'), 'utf8');
            await page.setInputFiles('#script', { name: 'lose.keys', mimeType: 'text/plain', buffer: Buffer.from(text) });
            await statusWhere(/lose\.keys: \d+ ticks/);
            await page.click('#share');
            assert.match(await statusWhere(/in the box below/), says);
            const link = await page.inputValue('#link');
            assert.ok(link.startsWith(`${address}${options.file ?? ''}#1.`), link);
            await reopen(link);
            await page.waitForSelector('#shared:not([hidden])');
            assert.equal(await sharedSays(), replaySays(text));
        });
    }
});
