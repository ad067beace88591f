// The page's time from load to its first frame in headless Chromium: from
// the start of the navigation to the first time the textarea holds a frame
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
        // Looks at the textarea every millisecond from the page's start.
        await page.addInitScript(() => {
            const look = () => {
                const area = document.getElementById('window');
                if (area && area.value !== '') {
                    window.firstFrameAt = performance.now();
                    return;
                }
                setTimeout(look, 1);
            };
            look();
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
