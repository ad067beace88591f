// Debian's Chromium, headless, through playwright-core (which downloads no
// browser of its own): for the page's tests, its screenshot and its
// benchmark. Each launch has a fresh profile of its own.
import { chromium } from 'playwright-core';

export function launchChromium() {
    return chromium.launch({
        executablePath: '/usr/bin/chromium',
        args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
            '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
}
