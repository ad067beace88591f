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

async function makeLink(script) {
    const packed = new Blob([script]).stream().pipeThrough(new CompressionStream('deflate'));
    const bytes = new Uint8Array(await new Response(packed).arrayBuffer());
    return `${location.href.split('#')[0]}#${linkVersion}.${toBase64url(bytes)}`;
}

// The script of a link's fragment ('#1.…'), unpacked to at most
// maxScriptBytes; a LinkError saying, in one sentence, why not.
async function readLink(fragment) {
    const broken = 'This link is broken: it was changed or damaged on the way.';
    const cut = 'This link is cut short: copy the whole of it.';
    const match = /^#(\d{1,9})\.([\s\S]*)$/.exec(fragment);
    if (match === null) throw new LinkError('This link is broken: it does not start with a version number and a dot.');
    if (match[1] !== linkVersion) throw new LinkError(`This link is of version ${match[1]}, which this page cannot read.`);
    const data = match[2];
    if (data === '') throw new LinkError(cut);
    // Only base64url as makeLink writes it: every character counts.
    if (!/^[A-Za-z0-9_-]*$/.test(data) || data.length % 4 === 1) throw new LinkError(broken);
    const bytes = Uint8Array.from(atob(data.replace(/-/g, '+').replace(/_/g, '/')), (c) => c.charCodeAt(0));
    if (toBase64url(bytes) !== data) throw new LinkError(broken);
    const reader = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('deflate')).getReader();
    const chunks = [];
    let size = 0;
    try {
        for (;;) {
            const { done, value } = await reader.read();
            if (done) break;
            size += value.length;
            if (size > maxScriptBytes) {
                reader.cancel();
                throw new LinkError(`This link holds a game of over ${maxScriptBytes >> 20} MB, more than a recording may be.`);
            }
            chunks.push(value);
        }
    } catch (error) {
        if (error instanceof LinkError) throw error;
        throw new LinkError(/truncated/i.test(error.message) ? cut : broken);
    }
    const script = new Uint8Array(size);
    let at = 0;
    for (const chunk of chunks) {
        script.set(chunk, at);
        at += chunk.length;
    }
    return script;
}

// Plays the game loaded to its end, unseen, in slices so that the page
// answers meanwhile; New game stops it (the promise then never settles).
function playUnseen() {
    return new Promise((resolve) => {
        const slice = () => {
            const end = performance.now() + sliceMs;
            let goesOn = true;
            while (goesOn && performance.now() < end) goesOn = game._web_tick() === 1;
            if (goesOn) {
                timer = setTimeout(slice, 0);
            } else {
                timer = 0;
                resolve();
            }
        };
        slice();
    });
}

const results = { won: 'won', lost: 'lost', quit: 'quit', on: 'not ended (the recording stops first)' };

// The game in the page's address: its result, score, wave and length, from
// its keys replayed here (nothing of them is taken from the link), then
// Watch plays it. A link that cannot be read is said so, and a game starts.
async function openLink() {
    const load = ++loads;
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
    if (load !== loads) return;
    if (error === '') {
        const bad = checkScript(script);
        if (bad !== '') error = `This link's game cannot be played: ${bad}.`;
    }
    if (error !== '') {
        newGame();
        say(error, true);
        return;
    }
    area.value = '';
    game._web_play_script();
    await playUnseen();
    const [result, score, wave, ticks] = game.UTF8ToString(game._web_outcome()).split(' ');
    document.getElementById('shared-result').textContent =
        `The game in this link: ${results[result]}, score ${score}, wave ${wave}, ${ticks} ticks.`;
    shared.hidden = false;
    shareBytes = script;
    scriptName = 'The game in the link';
    playButton.disabled = false;
    say('Watch plays it, at the speed chosen.');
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
    const long = link.length > chatLinkChars
        ? ` It is ${link.length} characters long: a chat may cut it short, and then Save recording and send the file.`
        : '';
    say(`${copied ? 'The link is copied, and' : 'The link is'} in the box below: whoever opens it sees the game's result and can watch it.${long}`);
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
