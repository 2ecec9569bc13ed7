// The host bridge (qz-host.js) in Chromium, hosted through the backend double and as a browser preview:
// what it sends and when, what it takes from the state stream, and how it scales the face.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { kitSession, openKit, sentMessages, clearSent, deliver } from './support/kit-page.mjs';

const session = kitSession();
const openHost = (opts) => openKit(session.browser, session.url('kit-host.html'), opts);

const attach = (page) => page.evaluate(() => QZHost.attach(window.__face));

test('without the page bridge the script is inert: nothing styled, scaled or sent', async () => {
    const { page, context, check } = await openHost();
    // a bridge appearing later must not be used either: the decision is made when the script loads
    await page.evaluate(() => {
        window.__sent = [];
        window.__JUCE__ = { backend: { emitEvent: (id, m) => window.__sent.push({ id, message: m }),
                                       addEventListener() {} } };
    });
    await attach(page);
    await page.evaluate(() => {
        QZHost.set('threshold', -3); QZHost.grab('threshold', true); QZHost.saveUi('x'); QZHost.msg({ a: 1 });
        window.dispatchEvent(new Event('qzwindow'));
    });
    const seen = await page.evaluate(() => ({
        active: QZHost.active, started: QZHost.started, touched: Object.keys(QZHost.touched).length,
        styles: document.querySelectorAll('style').length, hosted: document.body.classList.contains('hosted'),
        zoom: document.getElementById('app').style.zoom, transform: document.getElementById('app').style.transform,
        sent: window.__sent.length,
    }));
    assert.deepEqual(seen, { active: false, started: false, touched: 0, styles: 1, hosted: false, zoom: '0.8',
                             transform: '', sent: 0 });
    check();
    await context.close();
});

test('attach styles the hosted page, hides preview-only parts and says "ready" once, last', async () => {
    const { page, context, check } = await openHost({ hosted: true });
    assert.deepEqual(await sentMessages(page), [], 'nothing is sent before attach');
    await attach(page);
    const seen = await page.evaluate(() => {
        const shown = (sel) => getComputedStyle(document.querySelector(sel)).display !== 'none';
        return {
            hosted: document.body.classList.contains('hosted'),
            bodyBg: getComputedStyle(document.body).backgroundColor,
            htmlOverflow: getComputedStyle(document.documentElement).overflow,
            hidden: document.querySelector('.previewOnly').classList.contains('qzHostHide'),
            hiddenVisibility: getComputedStyle(document.querySelector('.previewOnly')).visibility,
            std: shown('.std'), play: shown('#play'),
            inlineZoom: document.getElementById('app').style.getPropertyValue('zoom'),
            marked: document.getElementById('app').hasAttribute('data-qzhost'),
        };
    });
    assert.deepEqual(seen, { hosted: true, bodyBg: 'rgb(5, 5, 6)', htmlOverflow: 'hidden', hidden: true,
                             hiddenVisibility: 'hidden', std: false, play: false, inlineZoom: '', marked: true });
    assert.deepEqual(await sentMessages(page), [{ t: 'ready' }]);
    check();
    await context.close();
});

test('set and saveUi stay silent until the first state message has been handled; grab does not', async () => {
    const { page, context, check } = await openHost({ hosted: true });
    await attach(page);
    await clearSent(page);
    await page.evaluate(() => { QZHost.set('threshold', -12); QZHost.saveUi('early'); QZHost.grab('threshold', 1); });
    assert.deepEqual(await sentMessages(page), [{ t: 'grab', id: 'threshold', v: true }]);
    assert.deepEqual(await page.evaluate(() => QZHost.touched), {});

    await deliver(page, { p: { threshold: -20 } });
    await clearSent(page);
    await page.evaluate(() => {
        QZHost.set('threshold', -12); QZHost.set('bypass', true); QZHost.grab('threshold', 0);
        QZHost.saveUi('x'.repeat(9000)); QZHost.saveUi(42);
    });
    const sent = await sentMessages(page);
    assert.deepEqual(sent.slice(0, 3), [{ t: 'set', id: 'threshold', v: -12 }, { t: 'set', id: 'bypass', v: true },
                                        { t: 'grab', id: 'threshold', v: false }]);
    assert.equal(sent[3].t, 'ui');
    assert.equal(sent[3].v, 'x'.repeat(8000), 'a 9000-character text goes as its first 8000');
    assert.deepEqual(sent[4], { t: 'ui', v: '42' });
    assert.deepEqual(Object.keys(await page.evaluate(() => QZHost.touched)).sort(), ['bypass', 'threshold']);
    check();
    await context.close();
});

test('msg sends typed arrays and data views as plain arrays', async () => {
    const { page, context, check } = await openHost({ hosted: true });
    await page.evaluate(() => QZHost.msg({
        kind: 'curve', pts: new Float32Array([0.5, 2]), raw: new DataView(new Uint8Array([3, 4, 5]).buffer, 1),
        n: 7, list: [1, 2],
    }));
    assert.deepEqual(await sentMessages(page),
                     [{ t: 'msg', v: { kind: 'curve', pts: [0.5, 2], raw: [4, 5], n: 7, list: [1, 2] } }]);
    check();
    await context.close();
});

test('a parameter the face moved ignores the stream for 250 ms', async () => {
    const { page, context, check } = await openHost({ hosted: true, clock: true });
    await attach(page);
    await deliver(page, { p: {} });
    const fresh = () => page.evaluate(() => [QZHost.fresh('threshold'), QZHost.fresh('range')]);
    await page.evaluate(() => QZHost.set('threshold', -30));
    assert.deepEqual(await fresh(), [false, true], 'just set; never set');
    await page.clock.runFor(200);
    assert.deepEqual(await fresh(), [false, true], '200 ms later');
    await page.clock.runFor(50);
    assert.deepEqual(await fresh(), [false, true], 'exactly 250 ms later');
    await page.clock.runFor(50);
    assert.deepEqual(await fresh(), [true, true], '300 ms later');
    check();
    await context.close();
});

test('state messages: the visible share, the sample rate, the saved text and a failing face', async () => {
    const { page, context, check } = await openHost({ hosted: true });
    await attach(page);
    // [message, clip afterwards, sr afterwards]
    const steps = [
        [{ clip: 0.2, sr: 0 }, 1, 0],            // too small a share
        [{ clip: 1.5, sr: 44100 }, 1, 44100],    // above the whole
        [{ clip: 0.998 }, 1, 44100],             // within 0.004 of the current share
        [{ clip: 0.25, sr: 0 }, 0.25, 44100],    // taken; a zero rate keeps the last one
        [{ clip: '0.5', sr: 48000 }, 0.25, 48000],
        [{ clip: 1 }, 1, 48000],
    ];
    for (const [msg, clip, sr] of steps) {
        await deliver(page, msg);
        assert.deepEqual(await page.evaluate(() => [QZHost.clip, QZHost.sr]), [clip, sr], JSON.stringify(msg));
    }
    await deliver(page, { clip: 0.5 });
    assert.equal(await page.evaluate(() => document.body.style.width), '450px', 'the body shows the visible share');
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('app')).zoom), '0.5');

    // not objects: ignored before they reach the face
    await page.evaluate(() => { window.__states.length = 0; window.__deliver('text'); window.__deliver(null); });
    assert.equal(await page.evaluate(() => window.__states.length), 0);

    await page.evaluate(() => { window.__throw = true; });
    for (const ui of ['one', undefined, 'two', 5]) await deliver(page, ui === undefined ? { p: {} } : { ui });
    const seen = await page.evaluate(() => ({ states: window.__states.length, uis: window.__uis,
                                             started: QZHost.started }));
    assert.deepEqual(seen, { states: 4, uis: ['one', 'two'], started: true },
                     'a throwing face still sees every message; only string texts reach onUi');
    check();
    await context.close();
});

test('the face is scaled with a transform to the window, and reads the scale as its zoom', async () => {
    const { page, context, check } = await openHost({ hosted: true, viewport: { width: 450, height: 280 } });
    await attach(page);
    const read = () => page.evaluate(() => {
        const app = document.getElementById('app');
        return {
            transform: app.style.transform, origin: app.style.transformOrigin,
            zoom: app.style.zoom, computed: getComputedStyle(app).zoom,
            other: getComputedStyle(document.body).zoom, width: document.body.style.width,
            display: getComputedStyle(app).getPropertyValue('display'),
        };
    });
    assert.deepEqual(await read(), { transform: 'scale(0.5)', origin: '0px 0px', zoom: '0.5', computed: '0.5',
                                     other: '1', width: '450px', display: 'block' });
    await page.evaluate(() => { document.getElementById('app').style.zoom = '3'; });
    assert.equal((await read()).zoom, '0.5', 'writes to the zoom are ignored');

    // [window, scale]: the smaller of the two ratios
    for (const [w, h, z] of [[1800, 1120, 2], [1800, 700, 1.25], [900, 560, 1], [1, 1, 1]]) {
        await page.setViewportSize({ width: w, height: h });
        await page.waitForFunction((zz) => getComputedStyle(document.getElementById('app')).zoom === String(zz), z);
        assert.equal((await read()).transform, `scale(${z})`, `${w} x ${h}`);
    }
    check();
    await context.close();
});

test('the pixel ratio counts the web view\'s own zoom inside the plug-in, and only there', async () => {
    // [hosted, devicePixelRatio, the window's width over the page's (a web view zoomed by the desktop's
    // text scale), pixel ratio]
    const cases = [
        [true, 1, 1, 1], [true, 2, 1, 2], [true, 1, 1.5, 1.5], [true, 2, 1.25, 2.5], [true, 1, 0.75, 0.75],
        [true, 1, 1.004, 1], // rounding of a window a pixel wider than the page
        [false, 2, 1.5, 2],  // a browser's window is wider than its page by its frame
    ];
    for (const [hosted, scale, zoom, ratio] of cases) {
        const init = [(z) => {
            Object.defineProperty(window, 'outerWidth', { configurable: true, get: () => innerWidth * z });
        }, zoom];
        const { page, context, check } = await openHost({ hosted, scale, init });
        assert.equal(await page.evaluate(() => QZHost.pixelRatio()), ratio, `hosted ${hosted}, ${scale}, ${zoom}`);
        check();
        await context.close();
    }
});

test('the size menu asks the plug-in for a window scale, once per new value', async () => {
    const { page, context, check } = await openHost({ hosted: true });
    await attach(page);
    await deliver(page, { p: {} }); // a new instance: the page sizes the window
    // [menu value (null: no menu), scale asked for or undefined for nothing sent]
    const steps = [['fit', 1], ['fit', undefined], ['1', undefined], ['1.25', 1.25], ['1.25', undefined],
                   ['abc', 1], ['1.25', 1.25], [null, 1]];
    for (const [value, z] of steps) {
        await clearSent(page);
        await page.evaluate((v) => {
            const menu = document.getElementById('winSize');
            if (v === null) menu.remove(); else menu.value = v;
            window.dispatchEvent(new Event('qzwindow'));
        }, value);
        assert.deepEqual(await sentMessages(page), z === undefined ? [] : [{ t: 'zoom', v: z }], `menu at ${value}`);
    }
    check();
    await context.close();
});

test('no window scale is asked for before the first state; the project\'s scale wins over the menu\'s', async () => {
    // [the first state's "winScale", scales asked for on it, the menu afterwards]; the menu stands at 1.25
    const cases = [
        [undefined, [1.25], '1.25'],    // a new instance: the menu's size
        [1.25, [], '1.25'],             // the project's scale, which the menu holds
        [1, [], '1'],
        [0.8, [], '0.8'],               // none of the menu's sizes: shown as its own
        [1.2489, [], '1.25'],           // near one of them: shown as that one
        ['1.5', [1.25], '1.25'],        // not a number: a new instance
        [0, [1.25], '1.25'],
    ];
    for (const [winScale, asked, shown] of cases) {
        const label = `winScale ${winScale}`;
        const { page, context, check } = await openHost({ hosted: true });
        await page.evaluate(() => { document.getElementById('winSize').value = '1.25'; });
        await attach(page);
        await page.evaluate(() => window.dispatchEvent(new Event('qzwindow')));
        assert.deepEqual(await sentMessages(page), [{ t: 'ready' }], `${label}: before the first state`);
        await deliver(page, { p: {}, ui: '', winScale });
        assert.deepEqual((await sentMessages(page, 'zoom')).map((m) => m.v), asked, label);
        assert.equal(await page.evaluate(() => document.getElementById('winSize').value), shown, label);

        // later messages do not move the menu; the host resizing the window asks for nothing new
        await clearSent(page);
        await deliver(page, { p: {}, ui: '', winScale: 2 });
        await page.evaluate(() => window.dispatchEvent(new Event('qzwindow')));
        assert.deepEqual(await sentMessages(page), [], label);
        assert.equal(await page.evaluate(() => document.getElementById('winSize').value), shown, label);
        check();
        await context.close();
    }
});

test('oneKnob sends only what changed, takes fresh values from the stream and restores both slots', async () => {
    const { page, context, check } = await openHost({ hosted: true, clock: true });
    await page.evaluate(() => {
        window.S = { slot: 'A', slots: { A: { amt: 0.5, preset: 1 }, B: { amt: 0.2, preset: 0 } }, bypass: false };
        window.__paints = 0;
        window.__restored = [];
        window.__takes = 0;
        window.knob = QZHost.oneKnob({
            S, count: 4, paint: () => window.__paints++, more: () => ({ tone: 3 }),
            take: (p) => { window.__takes++; return p.tone === 9; },
            extra: () => ({ look: 'dark' }), restore: (u) => window.__restored.push(u),
        });
        QZHost.attach(Object.assign({}, window.__face, { onUi: knob.onUi, onState: knob.onState }));
        knob.push();
    });
    await clearSent(page);
    assert.deepEqual(await sentMessages(page), [], 'nothing pushed before the first state');

    await deliver(page, { p: { amount: 0.50005, character: 1, bypass: false } });
    assert.equal(await page.evaluate(() => window.__paints), 0, 'nothing changed, nothing painted');
    await page.evaluate(() => knob.push());
    assert.deepEqual(await sentMessages(page), [
        { t: 'set', id: 'amount', v: 0.5 }, { t: 'set', id: 'character', v: 1 },
        { t: 'set', id: 'bypass', v: false }, { t: 'set', id: 'tone', v: 3 }]);
    await clearSent(page);
    await page.clock.runFor(300);
    await page.evaluate(() => { knob.push(); S.slots.A.amt = 0.6; knob.push(); });
    assert.deepEqual(await sentMessages(page), [{ t: 'set', id: 'amount', v: 0.6 }], 'only the changed key');

    await deliver(page, { p: { amount: 0.9, character: 2, bypass: false } });
    assert.deepEqual(await page.evaluate(() => S.slots.A), { amt: 0.6, preset: 2 },
                     'the echo of amount is ignored right after the face sent it');
    await page.clock.runFor(300);
    await deliver(page, { p: { amount: 1.7, character: 7.6, bypass: true } });
    assert.deepEqual(await page.evaluate(() => [S.slots.A, S.bypass]), [{ amt: 1, preset: 3 }, true]);
    await clearSent(page);
    await page.evaluate(() => knob.push());
    assert.deepEqual(await sentMessages(page), [], 'what was taken from the stream is not sent back');

    const paints = await page.evaluate(() => window.__paints);
    await deliver(page, { p: { tone: 9 } });
    assert.equal(await page.evaluate(() => window.__paints), paints + 1, 'take() reporting a change paints');

    await deliver(page, { p: {}, ui: JSON.stringify({ slot: 'B', slots: { A: { amt: -2, preset: -3 },
                                                                          B: { amt: 'x', preset: 2.6 },
                                                                          C: { amt: 0.1 } }, look: 'light' }) });
    assert.deepEqual(await page.evaluate(() => S), {
        slot: 'B', slots: { A: { amt: 0, preset: 0 }, B: { amt: 0.2, preset: 3 } }, bypass: true });
    assert.equal(await page.evaluate(() => window.__restored.at(-1).look), 'light');

    const restores = await page.evaluate(() => window.__restored.length);
    for (const bad of ['{', '[1,2]', '5', 'null'])
        await deliver(page, { p: {}, ui: bad });
    assert.equal(await page.evaluate(() => window.__restored.length), restores, 'broken saved texts are ignored');
    assert.equal(await page.evaluate(() => S.slot), 'B');

    await clearSent(page);
    await page.evaluate(() => knob.save());
    const [ui] = await sentMessages(page);
    assert.deepEqual(JSON.parse(ui.v), { slot: 'B', slots: { A: { amt: 0, preset: 0 }, B: { amt: 0.2, preset: 3 } },
                                         look: 'dark' });
    check();
    await context.close();
});
