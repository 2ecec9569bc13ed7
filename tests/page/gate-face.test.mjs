// The product's page in Chromium, as a user meets it: in a browser (the preview) and inside the plug-in,
// where a stand-in for JUCE's bridge records what the page sends and delivers the state stream.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { launchChromium, openPage } from './support/chromium.mjs';
import { openKit, deliver } from './support/kit-page.mjs';
import { servePage, assemblePage, root } from '../../tools/page-server.mjs';

const backendDouble = { path: path.join(root, 'tests/page/support/backend-double.js') };
let server, browser;
before(async () => { server = await servePage(); browser = await launchChromium(); });
after(async () => { await browser?.close(); await server?.close(); });

const MINUS = '\u2212';
// at "100 %" the face keeps its designed size in a window with 8 px to spare around it
const designWindow = { width: 916, height: 576 };
const knob = (page, label) => page.getByRole('slider', { name: label });
const valueText = (page, label) => knob(page, label).getAttribute('aria-valuetext');
const box = (page, selector) => page.locator(selector).evaluate((e) => {
    const r = e.getBoundingClientRect();
    return { w: Math.round(r.width), h: Math.round(r.height) };
});

function state(p = {}, x = {}, extra = {}) {
    return {
        p: { threshold: -26, range: 40, release: 180, bypass: false, ...p }, x, peak: 0, rms: 0, clip: 1,
        bpm: 120, playing: false, ppq: 0, hasPos: false, ...extra,
    };
}

describe('in a browser', () => {
    test('the chassis at 900 × 560: header, scene, plate and foot; the knobs with their texts', async () => {
        const { page, context, errors } = await openPage(browser, server.url, { viewport: designWindow });
        assert.deepEqual(await box(page, '#app'), { w: 900, h: 560 });
        assert.deepEqual(await box(page, '.liteTop'), { w: 900, h: 54 });
        assert.deepEqual(await box(page, '#scene'), { w: 860, h: 302 });
        assert.deepEqual(await box(page, '.litePlate'), { w: 860, h: 156 });
        // the plate lays out its own changing numbers: laid out from the root, the scene would be too
        const contain = await page.locator('.litePlate').evaluate((e) => getComputedStyle(e).contain.split(' '));
        assert.ok(contain.includes('size') && contain.includes('layout'), `plate contain: ${contain}`);
        assert.equal((await box(page, '.liteFoot')).h, 30);
        assert.equal(await valueText(page, 'Threshold'), `${MINUS}26.0 dB`);
        assert.equal(await valueText(page, 'Range'), '40.0 dB');
        assert.equal(await valueText(page, 'Release'), '180 ms');
        assert.equal(await page.locator('#status').textContent(), 'Press Play');
        assert.deepEqual(await page.locator('#source option').allTextContents(),
                         ['Noisy drum take', 'Drum loop', 'Pink noise', 'Audio file\u2026']);
        assert.deepEqual(errors, []);
        await context.close();
    });

    test('every control has an accessible name; the knobs are focusable sliders with their value text', async () => {
        const { page, context } = await openPage(browser, server.url, { viewport: designWindow });
        const unnamed = await page.evaluate(() => [...document.querySelectorAll('button, select, input, [role=slider]')]
            .filter((e) => !(e.getAttribute('aria-label') || e.textContent.trim() || e.title))
            .map((e) => e.outerHTML.slice(0, 80)));
        assert.deepEqual(unnamed, []);
        for (const [label, text] of [['Threshold', `${MINUS}26.0 dB`], ['Range', '40.0 dB'], ['Release', '180 ms']]) {
            await knob(page, label).focus();
            assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), label);
            assert.equal(await valueText(page, label), text);
        }
        assert.equal(await page.getByRole('img').getAttribute('aria-label'),
                     'The mist gate: the portcullis rises with the sound and fog pours through while it is open');

        // the power button keeps one name whatever it shows, and says once whether it is pressed
        const power = page.getByRole('button', { name: 'Power', exact: true });
        assert.deepEqual([await power.getAttribute('aria-pressed'), await power.textContent()], ['true', 'On']);
        await power.click();
        assert.deepEqual([await power.getAttribute('aria-pressed'), await power.textContent()], ['false', 'Off']);

        // a knob's ends with Home and End, its default with Delete
        await knob(page, 'Threshold').focus();
        for (const [key, text] of [['End', '0.0 dB'], ['Home', `${MINUS}80.0 dB`], ['Delete', `${MINUS}26.0 dB`]]) {
            await page.keyboard.press(key);
            assert.equal(await valueText(page, 'Threshold'), text, key);
        }

        // the full version's label is reached with Tab after the preview's controls
        await page.locator('#source').focus();
        await page.keyboard.press('Tab');
        assert.deepEqual(await page.evaluate(() => [document.activeElement.className, document.activeElement.title]),
                         ['liteGet', 'Zelvo Gate: gate, expander and ducker, external key, key filters, lookahead']);
        await context.close();
    });

    test('Release texts as the knob moves: drag to the ends, then values set in between', async () => {
        const { page, context, errors } = await openPage(browser, server.url);
        const release = knob(page, 'Release');
        const b = await release.boundingBox();
        const drag = async (dy) => {
            await page.mouse.move(b.x + b.width / 2, b.y + 30);
            await page.mouse.down();
            await page.mouse.move(b.x + b.width / 2, b.y + 30 + dy, { steps: 5 });
            await page.mouse.up();
        };
        await drag(200);
        assert.equal(await release.getAttribute('aria-valuetext'), '5.0 ms');
        await drag(-200);
        assert.equal(await release.getAttribute('aria-valuetext'), '4.00 s');
        await release.dblclick();
        assert.equal(await release.getAttribute('aria-valuetext'), '180 ms');
        for (const [value, text] of [[999.6, '1000 ms'], [1000, '1.00 s'], [9.9, '9.9 ms']]) {
            await page.evaluate((v) => GateLite.kit.set('release', v), value);
            assert.equal(await release.getAttribute('aria-valuetext'), text);
        }
        await knob(page, 'Threshold').focus();
        await page.keyboard.press('ArrowUp');
        assert.equal(await valueText(page, 'Threshold'), `${MINUS}24.4 dB`, 'an arrow moves 2 % of the travel');
        assert.deepEqual(errors, []);
        await context.close();
    });

    test('the size menu scales the face and is remembered; a stored size that is not on the menu reads 100 %', async () => {
        const { page, context, errors } = await openPage(browser, server.url, { viewport: { width: 1500, height: 1000 } });
        const zoom = () => page.evaluate(() => Number(document.getElementById('app').style.zoom));
        assert.equal(await zoom(), 1);
        await page.selectOption('#winSize', '1.5');
        assert.equal(await zoom(), 1.5);
        await page.reload();
        assert.equal(await page.inputValue('#winSize'), '1.5');
        assert.equal(await zoom(), 1.5);
        assert.deepEqual(await box(page, '#app'), { w: 1350, h: 840 });

        await page.evaluate(() => localStorage.setItem('qzwin2.qz-gate-lite', '2'));
        await page.reload();
        assert.equal(await page.inputValue('#winSize'), '1');
        assert.equal(await zoom(), 1);
        assert.deepEqual(errors, []);
        await context.close();
    });

    test('"1" shrinks the face to a small window and "fit" follows the window; a fixed size does not', async () => {
        const { page, context } = await openPage(browser, server.url, { viewport: { width: 700, height: 500 } });
        const zoom = () => page.evaluate(() => Number(document.getElementById('app').style.zoom));
        assert.ok(Math.abs(await zoom() - 700 / 916) < 1e-4, '"1" under a window smaller than the design');
        await page.selectOption('#winSize', 'fit');
        await page.setViewportSize({ width: 1832, height: 1152 });
        await page.waitForFunction(() => Number(document.getElementById('app').style.zoom) === 2);
        await page.selectOption('#winSize', '1.25');
        await page.evaluate(() => {
            window.__resizes = 0;
            addEventListener('resize', () => { window.__resizes += 1; });
        });
        await page.setViewportSize({ width: 800, height: 600 });
        // the page refits 80 ms after the last resize, on its own timer: a timer of 300 ms set once the
        // resize has reached the page ends after that, however slowly the machine runs them
        await page.waitForFunction(() => window.__resizes > 0);
        await page.evaluate(() => new Promise((done) => setTimeout(done, 300)));
        assert.equal(await zoom(), 1.25);
        await context.close();
    });

    test('opened straight from disk it shows the same face without errors', async () => {
        const folder = assemblePage();
        const { page, context, errors } = await openPage(browser, 'file://' + path.join(folder, 'index.html'),
                                                         { viewport: designWindow });
        await page.waitForFunction(() => window.GateLite && GateLite.scene && GateLite.scene.geometry);
        assert.deepEqual(await box(page, '#scene'), { w: 860, h: 302 });
        assert.deepEqual(errors, []);
        await context.close();
    });
});

describe('inside the plug-in', () => {
    async function hosted(viewport, before) {
        const opened = await openPage(browser, server.url, { init: [backendDouble].concat(before || []), viewport });
        await opened.page.waitForFunction(() => window.__sent.length > 0);
        opened.sent = () => opened.page.evaluate(() => window.__sent.map((s) => s.message));
        opened.deliver = (s) => opened.page.evaluate((st) => window.__deliver(st), s);
        return opened;
    }

    test('attaches with "ready", hides the preview controls and sends nothing before the first state', async () => {
        const { page, context, errors, sent, deliver } = await hosted();
        const first = await sent();
        assert.deepEqual(first[0], { t: 'ready' });
        assert.equal(await page.locator('#play').count(), 0, 'no preview controls inside the plug-in');
        await knob(page, 'Range').focus();
        await page.keyboard.press('ArrowUp');
        assert.equal((await sent()).filter((m) => m.t === 'set').length, 0, 'the face\'s own values are not sent');

        await deliver(state({ range: 20 }, {}, { ui: '', sr: 48000, standalone: false }));
        assert.equal(await valueText(page, 'Range'), '20.0 dB', 'the plug-in\'s value replaces the face\'s');
        await page.keyboard.press('ArrowUp');
        const sets = (await sent()).filter((m) => m.t === 'set');
        assert.deepEqual(sets, [{ t: 'set', id: 'range', v: 21.6 }]);
        assert.deepEqual(errors, []);
        await context.close();
    });

    test('a drag is one gesture; the plug-in\'s echo of an older value is ignored for 250 ms', async () => {
        const { page, context, sent, deliver } = await hosted();
        await deliver(state());
        const threshold = knob(page, 'Threshold');
        const b = await threshold.boundingBox();
        await page.mouse.move(b.x + b.width / 2, b.y + 30);
        await page.mouse.down();
        await page.mouse.move(b.x + b.width / 2, b.y + 30 - 45, { steps: 3 });
        await page.mouse.up();
        const moves = (await sent()).filter((m) => m.t === 'grab' || m.t === 'set');
        assert.deepEqual(moves[0], { t: 'grab', id: 'threshold', v: true });
        assert.deepEqual(moves.at(-1), { t: 'grab', id: 'threshold', v: false });
        assert.ok(Math.abs(moves.at(-2).v - -6) < 1e-9, `a quarter of the travel up from −26: ${moves.at(-2).v}`);

        // a move and the plug-in's echo of the value before it, in one go so no machine is too slow for it
        await page.evaluate(() => {
            GateLite.kit.set('threshold', -10);
            window.__deliver({ p: { threshold: -26, range: 40, release: 180, bypass: false }, x: {}, clip: 1 });
        });
        assert.equal(await valueText(page, 'Threshold'), `${MINUS}10.0 dB`, 'a stale echo right after the move');
        await page.waitForTimeout(400);
        await deliver(state({ threshold: -26 }));
        assert.equal(await valueText(page, 'Threshold'), `${MINUS}26.0 dB`, 'the stream is followed again');
        await context.close();
    });

    test('bypass from the stream turns the power button off without an echo; the button sends it', async () => {
        const { page, context, sent, deliver } = await hosted();
        await deliver(state());
        await deliver(state({ bypass: true }));
        const power = page.locator('#litePower');
        assert.equal(await power.textContent(), 'Off');
        assert.equal((await sent()).filter((m) => m.t === 'set').length, 0);
        await power.click();
        assert.equal(await power.textContent(), 'On');
        assert.deepEqual((await sent()).filter((m) => m.t === 'set'), [{ t: 'set', id: 'bypass', v: false }]);
        await context.close();
    });

    test('the size menu asks the plug-in for a window scale, once per choice', async () => {
        const { page, context, sent, deliver } = await hosted();
        await deliver(state());
        await page.selectOption('#winSize', '1.25');
        await page.selectOption('#winSize', 'fit');
        const zooms = (await sent()).filter((m) => m.t === 'zoom').map((m) => m.v);
        assert.deepEqual(zooms, [1, 1.25, 1]);
        await context.close();
    });

    test('the face is scaled to the window with a transform, and to the share the plug-in says shows', async () => {
        const { page, context, deliver } = await hosted({ width: 450, height: 280 });
        const scale = () => page.evaluate(() => document.getElementById('app').style.transform);
        assert.equal(await scale(), 'scale(0.5)');
        await deliver(state({}, {}, { clip: 0.5 }));
        assert.equal(await scale(), 'scale(0.25)');
        await deliver(state({}, {}, { clip: 0.2 }));
        assert.equal(await scale(), 'scale(0.25)', 'a share of 0.2 or less is not believed');
        await context.close();
    });

    test('meters and scene follow the engine\'s reports, and rest when they stop', async () => {
        const { page, context, deliver, errors } = await hosted();
        await deliver(state());
        const report = { type: 'meter', live: true, inPk: 0.5, outPk: 0.25, key: 0.5, red: 20, redMin: 20 };
        await page.evaluate((r) => {
            window.__report = () => window.__deliver({
                p: { threshold: -26, range: 40, release: 180, bypass: false }, x: r, peak: 0, rms: 0, clip: 1,
                bpm: 120, playing: false, ppq: 0, hasPos: false });
            window.__feeding = setInterval(window.__report, 33);
        }, report);
        await page.waitForFunction(() => document.getElementById('nGr').textContent === '\u221220.0');
        // the held peaks sink 8 dB a second from the frame that took a report: read the numbers a frame after
        // one, and allow for the time from that frame's start (the time the face steps from, which may come
        // before the report itself) to the reading; never higher than the peak
        const { nIn, nOut, since } = await page.evaluate(() => new Promise((done) => {
            clearInterval(window.__feeding);
            window.__report();
            requestAnimationFrame((taken) => requestAnimationFrame(() => {
                const read = (id) => Number(document.getElementById(id).textContent.replace('\u2212', '-'));
                done({ nIn: read('nIn'), nOut: read('nOut'), since: (performance.now() - taken) / 1000 });
                window.__feeding = setInterval(window.__report, 33);
            }));
        }));
        const sunk = 8 * since + 0.1;
        assert.ok(nIn <= -6.0 + 0.05 && nIn >= -6.0 - sunk, `In shows the input peak, 0.5 → −6.0 dB: ${nIn}`);
        assert.ok(nOut <= -12.0 + 0.05 && nOut >= -12.0 - sunk, `Out shows the output peak, 0.25 → −12.0 dB: ${nOut}`);
        const gr = await page.locator('#mGr > i').evaluate((e) => e.getBoundingClientRect().height);
        assert.ok(Math.abs(gr - 23) < 0.6, `the Shut bar shows 20 of 80 dB over 92 px: ${gr}`);
        await page.waitForFunction(() => Math.abs(GateLite.face.disp.lift - (0.1061 + 0.8939 * 0.5)) < 1e-3);

        await page.evaluate(() => clearInterval(window.__feeding));
        await page.waitForFunction(() => document.getElementById('nGr').textContent === '—');
        await page.waitForFunction(() => Math.abs(GateLite.face.disp.lift - 0.1061) < 1e-3);
        assert.deepEqual(errors, []);
        await context.close();
    });

    test('the engraving: bypassed and open, then "no sound" and shut', async () => {
        // what the scene writes on its canvas, frame by frame, from its first drawing on
        const spy = () => {
            const fill = CanvasRenderingContext2D.prototype.fillText;
            window.__drawn = new Set();
            window.__order = [];
            CanvasRenderingContext2D.prototype.fillText = function (text, ...rest) {
                window.__drawn.add(String(text));
                window.__order.push(String(text));
                return fill.call(this, text, ...rest);
            };
        };
        const { page, context, deliver } = await hosted(undefined, spy);
        const drawn = (text) => page.waitForFunction((t) => window.__drawn.has(t), text);
        await deliver(state({ bypass: true }));
        await drawn('THE GATE \u00b7 BYPASSED');
        await drawn('Open');
        await drawn('no sound');
        await page.evaluate(() => { window.__drawn.clear(); });
        await deliver(state({ bypass: false, threshold: -40 }));
        await drawn('THE GATE');
        await drawn(`${MINUS}40.0`);
        // each line is written when it changes: the last word written stays shown, through the drawings
        // that follow (counted, not timed: a busy machine draws fewer in a given time)
        await drawn('Shut');
        const drawings = await page.evaluate(() => GateLite.face.drawn);
        await page.waitForFunction((d) => GateLite.face.drawn >= d + 6, drawings);
        const said = await page.evaluate(() => window.__order.filter((t) => t === 'Open' || t === 'Shut'));
        assert.equal(said.at(-1), 'Shut', `without sound the gate is shut: ${said}`);
        const reduction = await page.evaluate(() => window.__order.filter((t) => t === 'no sound' || / dB$/.test(t)));
        assert.equal(reduction.at(-1), 'no sound', `without sound the engraving says so: ${reduction}`);
        await context.close();
    });

    test('reports that are not live (the host stopped calling the plug-in) leave the gate at rest', async () => {
        const { page, context, deliver } = await hosted();
        for (let i = 0; i < 5; i++)
            await deliver(state({ range: 80 }, { type: 'meter', live: false, inPk: 0.5, outPk: 0.5, key: 0.5, red: 0, redMin: 0 }));
        // the portcullis starts on the ground: frames must have run since the reports before it tells anything
        const delivered = await page.evaluate(() => GateLite.face.frames);
        await page.waitForFunction((f) => GateLite.face.frames >= f + 2 && GateLite.face.disp.lift < 1e-4, delivered);
        assert.equal(await page.evaluate(() => GateLite.face.active), false);
        assert.equal(await page.locator('#nGr').textContent(), '—');
        await context.close();
    });
});

describe('inside the plug-in, on a clock the test moves', () => {
    const meter = (live, inPk = 0.5) => ({ type: 'meter', live, inPk, outPk: 0.25, key: 0.5, red: 20, redMin: 20 });
    const shown = (page) => page.evaluate(() => [GateLite.face.active, document.getElementById('nGr').textContent,
                                                GateLite.face.disp.lift]);
    // at Range 40 with 20 dB of reduction the portcullis hangs half-way between its shut position and the top
    const halfOpen = 0.1061 + 0.8939 * 0.5;

    test('large host buffers: a live report keeps the face playing, and it rests 500 ms after the last', async () => {
        // [reports a message, one every 33 ms: 1 live, 0 not (no audio block ran since the message before)]
        const patterns = [['one in four not live', [1, 1, 1, 0]], ['every other not live', [1, 0]],
                          ['two in three not live', [1, 0, 0]]];
        for (const [name, pattern] of patterns) {
            const { page, context, check } = await openKit(browser, server.url, { hosted: true, clock: true });
            await page.evaluate(() => {
                window.__shut = [];
                const n = document.getElementById('nGr');
                new MutationObserver(() => window.__shut.push(n.textContent))
                    .observe(n, { childList: true, characterData: true, subtree: true });
            });
            const seen = [];
            for (let i = 0; i < 90; i++) {
                await deliver(page, state({}, meter(pattern[i % pattern.length] === 1)));
                await page.clock.runFor(33);
                seen.push(await shown(page));
            }
            // the number is written when it changes: once, to the reduction, and never back to "—" between
            const writes = await page.evaluate(() => window.__shut);
            assert.ok(writes.length >= 1, `${name}: the Shut number was never written`);
            assert.deepEqual(writes.filter((t) => t !== `${MINUS}20.0`), [], `${name}: the Shut number throughout`);
            assert.ok(seen.every(([active]) => active), `${name}: playing throughout`);
            const lifts = seen.slice(45).map(([, , lift]) => lift);
            assert.ok(lifts.every((l) => Math.abs(l - halfOpen) < 1e-3), `${name}: a steady portcullis: ${lifts}`);

            // only reports that are not live from here: the face plays on until 500 ms after the last live one
            const last = await page.evaluate(() => GateLite.face.lastReport);
            let rested = null;
            for (let i = 0; i < 30 && rested === null; i++) {
                await page.clock.runFor(33);
                await deliver(page, state({}, meter(false)));
                const [active, text] = await shown(page);
                const now = await page.evaluate(() => performance.now());
                if (!active) rested = [now - last, text];
                else assert.equal(text, `${MINUS}20.0`, `${name}: ${now - last} ms after the last live report`);
            }
            assert.ok(rested && rested[0] >= 500 && rested[0] < 550, `${name}: rests ${rested && rested[0]} ms after`);
            assert.equal(rested[1], '—');
            check();
            await context.close();
        }
    });

    test('a scene that cannot be drawn never stops the meters and numbers', async () => {
        // what the web view lacks, before the page's scripts run; the scene's texts and warnings are noted
        const lacking = (what) => {
            const proto = CanvasRenderingContext2D.prototype, fill = proto.fillText, warn = console.warn;
            window.__drawn = new Set();
            window.__warned = [];
            proto.fillText = function (text, ...rest) {
                window.__drawn.add(String(text));
                return fill.call(this, text, ...rest);
            };
            console.warn = (...args) => { window.__warned.push(args.map(String).join(' ')); warn.apply(console, args); };
            if (what === 'roundRect') {
                delete proto.roundRect;
                delete Path2D.prototype.roundRect;
            } else {
                proto[what] = function () { throw new TypeError(`no ${what} here`); };
            }
        };
        // [drawing call missing or failing, the scene still draws]
        const cases = [['roundRect', true], ['ellipse', false], ['drawImage', false]];
        for (const [what, draws] of cases) {
            const { page, context, check } = await openKit(browser, server.url,
                                                          { hosted: true, clock: true, init: [lacking, what] });
            const numbers = () => page.evaluate(() => ['nIn', 'nGr', 'nOut'].map((id) => document.getElementById(id).textContent));
            // between two reports the held peaks sink 8 dB a second, so a number may read a little lower
            const near = (text, db) => Math.abs(Number(text.replace(MINUS, '-')) - db) <= 0.3;
            await deliver(page, state({}, meter(true, 0.25)));
            await page.clock.runFor(17);
            const [nIn, nGr, nOut] = await numbers();
            assert.ok(near(nIn, -12) && nGr === `${MINUS}20.0` && near(nOut, -12), `${what}: ${nIn} ${nGr} ${nOut}`);
            await deliver(page, state({}, meter(true, 0.5)));
            await page.clock.runFor(17);
            assert.ok(near((await numbers())[0], -6), `${what}: In follows the sound: ${(await numbers())[0]}`);
            const bar = () => page.locator('#mGr > i').evaluate((e) => e.style.height);
            assert.equal(await bar(), '25%', `${what}: the Shut bar shows 20 of 80 dB`);
            await page.clock.runFor(600);
            assert.equal((await numbers())[1], '—', `${what}: rests when the reports stop`);
            assert.equal(await bar(), '0%');

            const seen = await page.evaluate(() => ({ key: window.__drawn.has('KEY'), warned: window.__warned.length }));
            assert.deepEqual(seen, { key: draws, warned: draws ? 0 : 1 }, `${what}: drawn, or one warning`);
            check();
            await context.close();
        }
    });
});
