// The window sizing script (qz-window.js) in Chromium: the zoom for each mode and browser window, the size
// menu and its stored choice, the refit after resizing, and the events every apply dispatches.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { kitSession, openKit } from './support/kit-page.mjs';

const session = kitSession();

const KEY = 'qzwin2.win-test';
const store = (mode) => [(m) => { if (m !== null) localStorage.setItem('qzwin2.win-test', m); }, mode];
const openWindow = (viewport, mode = null, opts = {}) =>
    openKit(session.browser, session.url('kit-window.html'), { viewport, init: store(mode), ...opts });
const zoom = (page) => page.evaluate(() => Number(document.getElementById('app').style.zoom));
const events = (page) => page.evaluate(() => window.__events.map((e) => e[0]));
const clearEvents = (page) => page.evaluate(() => { window.__events.length = 0; });

test('the zoom for each stored mode and browser window', async () => {
    // [window, stored mode, menu shows, zoom]
    const cases = [
        [[700, 500], '1', '1', 700 / 916],
        [[700, 500], '1.5', '1.5', 1.5],
        [[2000, 1400], 'fit', 'fit', 2],
        [[2000, 1400], '1', '1', 1],
        [[1200, 800], 'fit', 'fit', 1200 / 916],
        [[300, 200], 'fit', 'fit', 0.5],
        [[1000, 700], '0.75', '0.75', 0.75],
        [[1000, 700], '2', '1', 1],            // not a menu value: behaves as 100 %
        [[700, 500], null, '1', 700 / 916],    // nothing stored
    ];
    for (const [[width, height], mode, shown, z] of cases) {
        const { page, context, check } = await openWindow({ width, height }, mode);
        const label = `${width} x ${height}, mode ${mode}`;
        assert.ok(Math.abs(await zoom(page) - z) < 1e-4, `${label}: zoom ${await zoom(page)}, not ${z}`);
        assert.equal(await page.evaluate(() => document.getElementById('winSize').value), shown, label);
        assert.deepEqual(await events(page), ['qzwindow', 'resize'], `${label}: one apply`);
        check();
        await context.close();
    }
});

test('the window frame: style added once, size menu filled, a choice stored and applied', async () => {
    const { page, context, check } = await openWindow({ width: 1000, height: 700 });
    const seen = await page.evaluate(() => {
        const app = document.getElementById('app'), menu = document.getElementById('winSize');
        QZWindow.init(app, 900, 560, 'win-test');          // a second init adds no second style element
        return {
            styles: document.querySelectorAll('#qzWinCss').length,
            bodyWin: document.body.classList.contains('win'), appWin: app.classList.contains('win'),
            width: getComputedStyle(app).width, height: getComputedStyle(app).height,
            overflow: getComputedStyle(document.body).overflow,
            options: [...menu.options].map((o) => [o.value, o.textContent]),
            menuClass: menu.className, title: menu.title, fontSize: getComputedStyle(menu).fontSize,
            sizes: QZWindow.SIZES.length,
        };
    });
    assert.deepEqual(seen, {
        styles: 1, bodyWin: true, appWin: true, width: '900px', height: '560px', overflow: 'hidden',
        options: [['0.75', '75 %'], ['0.9', '90 %'], ['1', '100 %'], ['1.1', '110 %'], ['1.25', '125 %'],
                  ['1.5', '150 %'], ['fit', 'Fit']],
        menuClass: 'qzWinSize', title: 'Window size — designed at 900 × 560', fontSize: '11px', sizes: 7,
    });
    await page.evaluate(() => { window.__events.length = 0; });
    await page.selectOption('#winSize', '1.25');
    assert.equal(await zoom(page), 1.25);
    assert.equal(await page.evaluate((k) => localStorage.getItem(k), KEY), '1.25');
    assert.deepEqual(await page.evaluate(() => window.__events.slice(-2)),
                     [['qzwindow', '1.25'], ['resize', '1.25']], 'qzwindow, then resize, after the zoom is set');
    check();
    await context.close();
});

test('resizing the browser refits 80 ms after the last resize, only in the modes that follow the window',
     async () => {
    // [mode, window afterwards, zoom before, zoom afterwards]
    const cases = [
        ['fit', [1400, 900], 1000 / 916, 1400 / 916],
        ['1', [700, 500], 1, 700 / 916],
        ['1.25', [700, 500], 1.25, 1.25],
    ];
    for (const [mode, [width, height], z0, z1] of cases) {
        const { page, context, check } = await openWindow({ width: 1000, height: 700 }, mode, { clock: true });
        assert.ok(Math.abs(await zoom(page) - z0) < 1e-4, `mode ${mode} before`);
        await clearEvents(page);
        // the browser dispatches "resize" a little after the window changes: each step waits for its event
        const resizeTo = async (w, n) => {
            await page.setViewportSize({ width: w, height });
            await page.waitForFunction((k) => window.__events.filter((e) => e[0] === 'resize').length >= k, n);
        };
        await resizeTo(width - 10, 1);
        await page.clock.runFor(60);
        await resizeTo(width, 2);
        await page.clock.runFor(60);
        assert.ok(Math.abs(await zoom(page) - z0) < 1e-4, `mode ${mode}: a new resize restarts the wait`);
        await page.clock.runFor(25);
        assert.ok(Math.abs(await zoom(page) - z1) < 1e-4, `mode ${mode}: ${await zoom(page)}, not ${z1}`);
        await page.clock.runFor(1000);
        const applies = z0 === z1 ? 0 : 1;
        assert.equal((await events(page)).filter((e) => e === 'qzwindow').length, applies,
                     `mode ${mode}: the apply's own resize event does not apply again`);
        check();
        await context.close();
    }
});

test('choosing Fit applies once: its own resize event is ignored', async () => {
    const { page, context, check } = await openWindow({ width: 1000, height: 700 }, '1', { clock: true });
    await clearEvents(page);
    await page.selectOption('#winSize', 'fit');
    await page.clock.runFor(1000);
    assert.deepEqual(await events(page), ['qzwindow', 'resize']);
    check();
    await context.close();
});

test('local storage that throws: the mode starts at 100 % and choices still apply', async () => {
    const breakStorage = () => {
        Object.defineProperty(window, 'localStorage', { get() { throw new Error('storage is off'); } });
    };
    const { page, context, check } = await openKit(session.browser, session.url('kit-window.html'),
                                                   { viewport: { width: 1000, height: 700 }, init: [breakStorage] });
    assert.equal(await page.evaluate(() => document.getElementById('winSize').value), '1');
    await page.selectOption('#winSize', '0.9');
    assert.equal(await zoom(page), 0.9);
    check();
    await context.close();
});

test('data-auto on the script element windows the page once it has loaded', async () => {
    const { page, context, check } = await openKit(session.browser, session.url('kit-auto.html'),
                                                   { viewport: { width: 1000, height: 700 } });
    const seen = await page.evaluate(() => {
        const app = document.getElementById('app');
        const before = document.getElementById('winSize').title;
        QZWindow.auto('other', 300, 200);                    // already windowed: nothing happens
        return { win: app.classList.contains('win'), w: app.style.getPropertyValue('--w'),
                 h: app.style.getPropertyValue('--h'), title: document.getElementById('winSize').title,
                 same: before === document.getElementById('winSize').title, finish: window.__finish,
                 zoom: app.style.zoom };
    });
    assert.deepEqual(seen, { win: true, w: '600px', h: '400px', title: 'Window size — designed at 600 × 400',
                             same: true, finish: ['auto-face', 'brass', 'finish'], zoom: '1' });
    check();
    await context.close();
});
