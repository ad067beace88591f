// The page's time from load to its first frame in headless Chromium: from
// the start of the navigation to the moment the page puts its first frame
// in the textarea
// (the first tick comes as soon as the game has loaded), and from the
// page's load event to that frame. Prints the median and the range of RUNS
// loads, each in a fresh browser context.
//
//   node bench/web-first-frame.mjs SITE_DIR [RUNS]
import { serveSite } from '../host/web/serve.mjs';
import { launchChromium } from '../tests/web/chromium.mjs';

const [site, runs = '7'] = process.argv.slice(2);
const { server, origin } = await serveSite(site);
const browser = await launchChromium();
const times = [];
const loaded = [];
try {
    for (let i = 0; i < Number(runs); i++) {
        const context = await browser.newContext();
        const page = await context.newPage();
        // Notes the moment the page first puts a frame in its textarea, by
        // the textarea's own setter (looking at the textarea from a timer
        // would add the timer's own lateness, several milliseconds under
        // load). The browser paints it at its next frame.
        await page.addInitScript(() => {
            const value = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value');
            Object.defineProperty(HTMLTextAreaElement.prototype, 'value', {
                configurable: true,
                get() { return value.get.call(this); },
                set(text) {
                    value.set.call(this, text);
                    if (window.firstFrameAt === undefined && this.id === 'window' && text !== '') {
                        window.firstFrameAt = performance.now();
                    }
                },
            });
        });
        await page.goto(`${origin}/`);
        await page.waitForFunction(() => window.firstFrameAt !== undefined);
        times.push(await page.evaluate(() => window.firstFrameAt));
        loaded.push(await page.evaluate(() => performance.getEntriesByType('navigation')[0].loadEventEnd));
        await context.close();
    }
} finally {
    await browser.close();
    server.close();
}
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const range = (values) => `median ${median(values).toFixed(1)} ms (${Math.min(...values).toFixed(1)} to ` +
    `${Math.max(...values).toFixed(1)} ms)`;
const afterLoad = times.map((t, i) => t - loaded[i]);
console.log(`first frame: ${range(times)} over ${times.length} loads; load event at median ` +
    `${median(loaded).toFixed(1)} ms; first frame after the load event: ${range(afterLoad)}`);
