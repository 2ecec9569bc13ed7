// Opening the kit's fixture pages (tests/page/fixtures/kit/): hosted with the backend double or as a browser
// preview, optionally on a clock the test moves by hand.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { before, after } from 'node:test';
import { launchChromium } from './chromium.mjs';
import { servePage } from '../../../tools/page-server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const kitFixtures = path.join(here, '../fixtures/kit');
export const backendDouble = path.join(here, 'backend-double.js');

/**
 * One server (the page folders plus the kit's fixtures) and one Chromium for a test file, started before
 * its first test and closed after its last: session.url(name) is a fixture's address.
 */
export function kitSession() {
    const session = { url: (name) => session.server.url + name };
    before(async () => {
        session.server = await servePage([kitFixtures]);
        session.browser = await launchChromium();
    });
    after(async () => {
        await session.browser?.close();
        await session.server?.close();
    });
    return session;
}

/**
 * Opens url in a new context. hosted: the page bridge double is present before the scripts run.
 * clock: time stands still and moves only with page.clock.runFor. init: [fn, arg] run
 * before the page's scripts. scale: the display's device pixels per CSS pixel. reducedMotion: 'reduce'
 * for a desktop that asks for less motion. Call check() at the end: it throws on console errors or page
 * errors.
 */
export async function openKit(browser, url, { viewport = { width: 900, height: 560 }, hosted = false,
                                               clock = false, init, scale = 1, reducedMotion } = {}) {
    const context = await browser.newContext({ viewport, deviceScaleFactor: scale,
                                               reducedMotion: reducedMotion || 'no-preference' });
    const page = await context.newPage();
    const errors = [];
    page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
    page.on('pageerror', (e) => errors.push(String(e)));
    if (clock) {
        await page.clock.install({ time: 0 });
        await page.clock.pauseAt(1000);
    }
    if (hosted) await page.addInitScript({ path: backendDouble });
    if (init) await page.addInitScript(init[0], init[1]);
    await page.goto(url);
    const check = () => { if (errors.length) throw new Error('page errors: ' + errors.join('\n')); };
    return { page, context, check };
}

/** The "qz" messages the page has sent so far, optionally only those of kind t. */
export async function sentMessages(page, t) {
    const all = await page.evaluate(() => window.__sent.filter((s) => s.id === 'qz').map((s) => s.message));
    return t ? all.filter((m) => m.t === t) : all;
}

/** Forgets the messages sent so far. */
export function clearSent(page) {
    return page.evaluate(() => { window.__sent.length = 0; });
}

/** Delivers one state message to the page, as the editor's timer does. */
export function deliver(page, state) {
    return page.evaluate((s) => window.__deliver(s), state);
}
