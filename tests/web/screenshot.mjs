// The README's picture of the page: a game a few seconds in, in headless
// Chromium.
//
//   node tests/web/screenshot.mjs build/web/site docs/web.png
import { serveSite } from '../../host/web/serve.mjs';
import { launchChromium } from './chromium.mjs';

const [site, out] = process.argv.slice(2);
const { server, origin } = await serveSite(site);
const browser = await launchChromium();
try {
    const page = await browser.newPage({ viewport: { width: 760, height: 720 } });
    await page.goto(`${origin}/`);
    await page.waitForFunction(() => document.getElementById('window').value.includes('WAVE: 1'));
    for (const key of ['ArrowLeft', 'ArrowLeft', 'ArrowUp']) {
        await page.keyboard.press(key);
        await page.waitForTimeout(150);
    }
    await page.waitForTimeout(1500);
    await page.keyboard.press('ArrowUp');
    await page.waitForTimeout(200);
    await page.screenshot({ path: out, fullPage: true });
} finally {
    await browser.close();
    server.close();
}
