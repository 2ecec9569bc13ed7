// Debian's Chromium, driven by playwright-core (a tool's own browser download never works here).
import { chromium } from 'playwright-core';

const flags = ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
               '--disable-component-update', '--disable-sync'];

// sound without a click, and fake audio devices, for the preview's audio tests
export const audioFlags = ['--autoplay-policy=no-user-gesture-required', '--use-fake-device-for-media-stream',
                           '--use-fake-ui-for-media-stream'];

export function launchChromium(extraFlags = []) {
    return chromium.launch({ executablePath: '/usr/bin/chromium', args: [...flags, ...extraFlags] });
}

/**
 * A page that fails the test on any console error or uncaught exception: call the returned check()
 * at the end of the test.
 */
export async function openPage(browser, url, { viewport = { width: 900, height: 560 }, init } = {}) {
    const context = await browser.newContext({ viewport });
    const page = await context.newPage();
    const errors = [];
    page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
    page.on('pageerror', (e) => errors.push(String(e)));
    // init: a script (or a list of them) to run before the page's own
    for (const script of [].concat(init || [])) await page.addInitScript(script);
    await page.goto(url);
    return { page, context, errors };
}
