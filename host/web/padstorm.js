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
    const at = game._malloc(Math.max(bytes.length, 1));
    game.HEAPU8.set(bytes, at);
    const error = game.UTF8ToString(game._web_load_script(at, bytes.length));
    game._free(at);
    if (error !== '') {
        say(`${file.name}: ${error}`, true);
        return;
    }
    scriptName = file.name;
    const ticks = game._web_script_ticks();
    say(`${file.name}: ${ticks} tick${ticks === 1 ? '' : 's'}. Play starts it.`);
    playButton.disabled = false;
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
    newGame();
}, (error) => say(`The game could not start: ${error.message || error}`, true));
