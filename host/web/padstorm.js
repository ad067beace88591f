// padstorm's page: runs a tick of the game every 50 ms, shows each frame in
// the textarea, and gives the game every key pressed on the page without
// taking any away. A plain script, after the game's (padstorm-game.js,
// which defines createPadstorm), so that the page plays opened from the
// disk too.
'use strict';

const tickMs = 50;
// The keys that act, as the Windows virtual-key codes the game reads.
const keyCodes = { ArrowLeft: 0x25, ArrowUp: 0x26, ArrowRight: 0x27, ArrowDown: 0x28, q: 0x51, Q: 0x51 };
const maxScriptBytes = 16 << 20;
// A slice of a Fastest replay: ticks for this long, then the page answers.
const sliceMs = 8;
// A game link: the page's address, '#1.' and the key script compressed
// with deflate in zlib's format (its check finds a changed character), in
// base64url without padding. padstorm-replay reads the same links
// (script/game_link.h).
const linkVersion = '1';
// Longer links than this, some chats cut; Chromium takes no longer address
// than the other.
const chatLinkChars = 2000;
const maxLinkChars = 2 * 1024 * 1024;
// The addresses by which a computer reaches itself (./play web serves the
// page on 127.0.0.1): a link to one opens nowhere else.
const ownComputer = /^(localhost|127(\.\d{1,3}){3}|\[::1\])$/i;

let game;          // the game's module, once loaded
const area = document.getElementById('window');
const status = document.getElementById('status');
const speed = document.getElementById('speed');
const playButton = document.getElementById('play');
const scriptInput = document.getElementById('script');
const openButton = document.getElementById('open');

let timer = 0;      // the pending tick, or the next slice of a Fastest replay
let due = 0;        // performance.now() at which the next tick is due
let scriptName = '';
let playing = false;  // a recording is playing
let loads = 0;      // scripts given so far: the last one given is the one loaded
let shareBytes = null;  // the recording loaded, which Share shares; else the game played
let reading = 0;    // the load of the link being read and replayed, or 0
const shared = document.getElementById('shared');
const linkBox = document.getElementById('link');

function say(text, isError = false) {
    status.textContent = text;
    status.classList.toggle('error', isError);
}

// The frame replaces whatever the textarea holds, typed text included.
function show() {
    const text = game.UTF8ToString(game._web_frame());
    if (area.value !== text) area.value = text;
}

function stop() {
    clearTimeout(timer);
    timer = 0;
}

function ended(fromScript) {
    stop();
    playing = false;
    show();
    say(fromScript ? `${scriptName}: the recording has played.` : 'Game over. New game starts another.');
}

// One tick every 50 ms (at 4×, every 12.5 ms). A tick that comes late (the
// tab was hidden, the page busy) is the only one: the ticks missed are not
// made up.
function onTick(fromScript) {
    const now = performance.now();
    const goesOn = game._web_tick() === 1;
    show();
    if (!goesOn) {
        ended(fromScript);
        return;
    }
    const interval = fromScript ? tickMs / Number(speed.value) : tickMs;
    due += interval;
    if (due < now) due = now + interval;
    timer = setTimeout(() => onTick(fromScript), due - performance.now());
}

// Fastest: the whole recording in slices of a few milliseconds each, so
// that the page answers between them however long a tick takes.
function onSlice() {
    const end = performance.now() + sliceMs;
    let goesOn = true;
    while (goesOn && performance.now() < end) goesOn = game._web_tick() === 1;
    if (goesOn) {
        show();
        timer = setTimeout(onSlice, 0);
    } else {
        ended(true);
    }
}

// The first tick at once: the first frame shows as soon as the game is
// ready.
function newGame() {
    stop();
    reading = 0;
    playing = false;
    shareBytes = null;
    game._web_new_game();
    say('');
    due = performance.now();
    onTick(false);
}

// Plays the recording on at the speed chosen, from now.
function keepPlaying() {
    stop();
    if (speed.value === '0') {
        say(`${scriptName}: playing at full speed.`);
        onSlice();
    } else {
        say(`${scriptName}: playing at ${speed.value}×.`);
        due = performance.now() + tickMs / Number(speed.value);
        timer = setTimeout(() => onTick(true), tickMs / Number(speed.value));
    }
}

function playScript() {
    stop();
    game._web_play_script();
    playing = true;
    keepPlaying();
}

// Hands a key script to the game to check: '' or why it cannot be played.
function checkScript(bytes) {
    const at = game._malloc(Math.max(bytes.length, 1));
    game.HEAPU8.set(bytes, at);
    const error = game.UTF8ToString(game._web_load_script(at, bytes.length));
    game._free(at);
    return error;
}

// Checks a key script; the game in progress goes on until Play. Of scripts
// given one after another, the last one given counts, whichever is read
// first.
async function loadScript(file) {
    const load = ++loads;
    // A link still being read is dropped, and a game starts as on any page.
    if (reading !== 0) newGame();
    playButton.disabled = true;
    if (file.size > maxScriptBytes) {
        say(`${file.name}: too large (over ${maxScriptBytes >> 20} MB)`, true);
        return;
    }
    let bytes;
    try {
        bytes = new Uint8Array(await file.arrayBuffer());
    } catch (error) {
        if (load === loads) say(`${file.name}: cannot be read (${error.message})`, true);
        return;
    }
    if (load !== loads) return;
    const error = checkScript(bytes);
    if (error !== '') {
        say(`${file.name}: ${error}`, true);
        return;
    }
    shareBytes = bytes;
    scriptName = file.name;
    shared.hidden = true;
    const ticks = game._web_script_ticks();
    say(`${file.name}: ${ticks} tick${ticks === 1 ? '' : 's'}. Play starts it.`);
    playButton.disabled = false;
}

// --- game links ---------------------------------------------------------------

class LinkError extends Error {}

function toBase64url(bytes) {
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

const base64urlValues = new Int8Array(128).fill(-1);
for (const [value, c] of [...'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_'].entries()) {
    base64urlValues[c.charCodeAt(0)] = value;
}

// Base64url as toBase64url writes it, and only that, in one pass: no
// padding, no length that no bytes make (4k+1), and the bits left over in
// the last character all zero, so that every character counts. null if not.
function fromBase64url(text) {
    if (text.length % 4 === 1) return null;
    const bytes = new Uint8Array(Math.floor(text.length * 3 / 4));
    let bits = 0;
    let held = 0;
    let at = 0;
    for (let i = 0; i < text.length; i++) {
        const code = text.charCodeAt(i);
        const value = code < 128 ? base64urlValues[code] : -1;
        if (value < 0) return null;
        bits = ((bits << 6) | value) & 0xfff;
        held += 6;
        if (held >= 8) {
            held -= 8;
            bytes[at++] = bits >> held;
            bits &= (1 << held) - 1;
        }
    }
    return bits === 0 ? bytes : null;
}

async function makeLink(script) {
    const packed = new Blob([script]).stream().pipeThrough(new CompressionStream('deflate'));
    const bytes = new Uint8Array(await new Response(packed).arrayBuffer());
    return `${location.href.split('#')[0]}#${linkVersion}.${toBase64url(bytes)}`;
}

// The link's data is fed to the inflater this many bytes at a time: deflate
// makes at most about 1,000 bytes of one, so a piece unpacks to 1 MB at
// most, a few milliseconds' work, however the link was made.
const inflatePiece = 1024;

// The script of a link's fragment ('#1.…'), unpacked to at most
// maxScriptBytes; a LinkError saying, in one sentence, why not. The words
// are padstorm-replay's (script/game_link.cpp).
async function readLink(fragment) {
    const broken = 'This link is broken: it was changed or damaged on the way.';
    const misspelt = 'This link is broken: it has characters that no game link has, or lacks some.';
    const cut = 'This link is cut short: copy the whole of it.';
    const match = /^#(\d{1,9})\.([\s\S]*)$/.exec(fragment);
    if (match === null) throw new LinkError('This link is broken: it does not start with a version number and a dot.');
    if (match[1] !== linkVersion) throw new LinkError(`This link is of version ${match[1]}, which this page cannot read.`);
    const data = match[2];
    if (data === '') throw new LinkError(cut);
    const bytes = fromBase64url(data);
    if (bytes === null) throw new LinkError(misspelt);
    // Fed a piece at a time, and read as it comes: no more is unpacked than
    // shows the game is too large, and the page answers meanwhile. Input
    // that ends before the stream does fails only when it is closed.
    const stream = new DecompressionStream('deflate');
    const writer = stream.writable.getWriter();
    const reader = stream.readable.getReader();
    let fedAll = false;
    const feeding = (async () => {
        for (let at = 0; at < bytes.length; at += inflatePiece) await writer.write(bytes.subarray(at, at + inflatePiece));
        fedAll = true;
        await writer.close();
    })();
    feeding.catch(() => {});
    const chunks = [];
    let size = 0;
    let since = performance.now();
    try {
        for (;;) {
            const { done, value } = await reader.read();
            if (done) break;
            // (The stream's promises alone never let the page answer.)
            if (performance.now() - since > sliceMs) {
                await new Promise((resolve) => setTimeout(resolve, 0));
                since = performance.now();
            }
            size += value.length;
            if (size > maxScriptBytes) throw new LinkError(`This link holds a game of over ${maxScriptBytes >> 20} MB, more than a recording may be.`);
            chunks.push(value);
        }
        await feeding;
    } catch (error) {
        reader.cancel().catch(() => {});
        writer.abort().catch(() => {});
        if (error instanceof LinkError) throw error;
        throw new LinkError(fedAll ? cut : broken);
    }
    const script = new Uint8Array(size);
    let at = 0;
    for (const chunk of chunks) {
        script.set(chunk, at);
        at += chunk.length;
    }
    return script;
}

// The most time the page spends replaying a link's game before it shows
// it: a longer game is shown as far as that went, and Watch plays all of it.
const unseenMs = 3000;
// Ticks in one slice at most, however fast the clock says they go.
const sliceTicks = 1 << 16;

// Plays the game loaded on, unseen, in slices so that the page answers
// meanwhile, until it ends ('ended') or unseenMs of replay have gone
// ('stopped'), saying how far it got. New game, a recording given or
// another link stop it (the promise then never settles).
function playUnseen(total) {
    return new Promise((resolve) => {
        let spent = 0;
        const slice = () => {
            const start = performance.now();
            const end = start + sliceMs;
            let goesOn = true;
            for (let n = 0; goesOn && n < sliceTicks && performance.now() < end; n++) goesOn = game._web_tick() === 1;
            spent += performance.now() - start;
            timer = 0;
            if (!goesOn || spent >= unseenMs) {
                resolve(goesOn ? 'stopped' : 'ended');
                return;
            }
            const ticks = game.UTF8ToString(game._web_outcome()).split(' ')[3];
            say(`Replaying the game in the link: ${ticks} of its ${total} ticks…`);
            timer = setTimeout(slice, 0);
        };
        slice();
    });
}

const results = { won: 'won', lost: 'lost', quit: 'quit', on: 'not ended (the recording stops first)' };

// The game in the page's address: its result, score, wave and length, from
// its keys replayed here (nothing of them is taken from the link), then
// Watch plays it. A link that cannot be read is said so, and a game starts.
// After every wait it gives up if anything was given since (another link, a
// recording, New game): that one counts.
async function openLink() {
    const load = ++loads;
    reading = load;
    const current = () => load === loads && reading === load;
    stop();
    playing = false;
    shared.hidden = true;
    playButton.disabled = true;
    say('Reading the game in the link…');
    let script;
    let error = '';
    try {
        script = await readLink(location.hash);
    } catch (failure) {
        if (!(failure instanceof LinkError)) throw failure;
        error = failure.message;
    }
    if (!current()) return;
    if (error === '') {
        const bad = checkScript(script);
        if (bad !== '') error = `This link's game cannot be played: ${bad}.`;
    }
    if (error !== '') {
        newGame();
        say(error, true);
        return;
    }
    const total = game._web_script_ticks();
    area.value = '';
    game._web_play_script();
    const how = await playUnseen(total);
    if (!current()) return;
    reading = 0;
    const [result, score, wave, ticks] = game.UTF8ToString(game._web_outcome()).split(' ');
    document.getElementById('shared-result').textContent = how === 'ended'
        ? `The game in this link: ${results[result]}, score ${score}, wave ${wave}, ${ticks} ticks.`
        : `The game in this link: ${total} ticks long; after the first ${ticks}, not ended, score ${score}, wave ${wave}.`;
    shared.hidden = false;
    shareBytes = script;
    scriptName = 'The game in the link';
    playButton.disabled = false;
    say(how === 'ended'
        ? 'Watch plays it, at the speed chosen.'
        : `The page replays no more than ${unseenMs / 1000} seconds of a game before it shows it: Watch plays the whole game, at the speed chosen.`);
}

// Share: the link of the recording loaded, or else of the game played,
// copied to the clipboard where the page may, and in a box to copy by hand.
async function share() {
    const script = shareBytes ?? game.UTF8ToString(game._web_recording());
    const link = await makeLink(script);
    if (link.length > maxLinkChars) {
        linkBox.hidden = true;
        say(`The link would be ${link.length} characters long, too long for an address: Save recording and send the file instead.`, true);
        return;
    }
    linkBox.value = link;
    linkBox.hidden = false;
    let copied = true;
    try {
        await navigator.clipboard.writeText(link);
    } catch {
        copied = false;
    }
    const where = `${copied ? 'The link is copied, and' : 'The link is'} in the box below`;
    if (location.protocol === 'file:') {
        say(`${where}. This page is opened from the disk, so the link opens the game only where the page's files are at the same place, as on this computer: to send the game, Save recording and send the file.`);
    } else if (ownComputer.test(location.hostname)) {
        say(`${where}. This page is served by this computer to itself, so the link opens the game only here, while it is served: to send the game, Save recording and send the file.`);
    } else {
        const long = link.length > chatLinkChars
            ? ` It is ${link.length} characters long: a chat may cut it short, and then Save recording and send the file.`
            : '';
        say(`${where}: whoever opens it sees the game's result and can watch it.${long}`);
    }
}

function saveRecording() {
    const text = game.UTF8ToString(game._web_recording());
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([text], { type: 'text/plain' }));
    const d = new Date();
    const two = (n) => String(n).padStart(2, '0');
    link.download = `padstorm-${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}` +
        `-${two(d.getHours())}${two(d.getMinutes())}${two(d.getSeconds())}.keys`;
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
}

// Every key-down of the page, repeats too, before anything else sees it.
// Only the arrows' own doing is prevented, scrolling the page, and not in
// a form control that has the focus: typed text still lands in the
// textarea.
window.addEventListener('keydown', (event) => {
    const code = keyCodes[event.key];
    if (code === undefined || game === undefined) return;
    game._web_key(code);
    const inControl = event.target instanceof HTMLSelectElement || event.target instanceof HTMLInputElement;
    if (event.key.startsWith('Arrow') && !inControl) event.preventDefault();
}, true);

createPadstorm().then((loaded) => {
    game = loaded;
    for (const button of document.querySelectorAll('#pad button')) {
        button.addEventListener('click', () => game._web_key(Number(button.dataset.key)));
    }
    document.getElementById('new-game').addEventListener('click', newGame);
    document.getElementById('save').addEventListener('click', saveRecording);
    playButton.addEventListener('click', playScript);
    document.getElementById('watch').addEventListener('click', playScript);
    document.getElementById('share').addEventListener('click', share);
    window.addEventListener('hashchange', () => {
        if (location.hash.length > 1) openLink();
    });
    openButton.addEventListener('click', () => scriptInput.click());
    scriptInput.addEventListener('change', () => {
        if (scriptInput.files.length > 0) loadScript(scriptInput.files[0]);
        // So that picking the same file again (after editing it) reads it again.
        scriptInput.value = '';
        openButton.blur();
    });
    // A speed chosen applies at once, and the arrows play again, not choose.
    speed.addEventListener('change', () => {
        if (playing) keepPlaying();
        speed.blur();
    });
    // A key script dropped anywhere on the page.
    document.addEventListener('dragover', (event) => {
        event.preventDefault();
        document.body.classList.add('dropping');
    });
    document.addEventListener('dragleave', () => document.body.classList.remove('dropping'));
    document.addEventListener('drop', (event) => {
        event.preventDefault();
        document.body.classList.remove('dropping');
        if (event.dataTransfer.files.length > 0) loadScript(event.dataTransfer.files[0]);
    });
    if (location.hash.length > 1) openLink(); else newGame();
}, (error) => say(`The game could not start: ${error.message || error}`, true));
