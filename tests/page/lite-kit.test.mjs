// The Lite face kit (qz-lite.js, qz-lite.css) in Chromium: a small face built with QZLite.init (a linear
// knob, a log knob 5..4000 like Release, a stepped bipolar knob, a toggle and a menu), as a browser preview
// and hosted through the backend double.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pathToFileURL } from 'node:url';
import fs from 'node:fs';
import path from 'node:path';
import { assemblePage } from '../../tools/page-server.mjs';
import { kitSession, kitFixtures, openKit, sentMessages, clearSent, deliver } from './support/kit-page.mjs';

const session = kitSession();

// a window big enough that the face shows at 100 %
const BIG = { width: 1000, height: 700 };
const openFace = (opts = {}) =>
    openKit(session.browser, session.url('kit-lite.html'), { viewport: BIG, ...opts });
const value = (page, id) => page.evaluate((i) => kit.v[i], id);
const sets = async (page) => (await sentMessages(page, 'set')).map((m) => [m.id, m.v]);
const close = (a, b, tol = 1e-3) => Math.abs(a - b) <= tol;

/** Drags the knob labelled `label` vertically by dy screen pixels (up is positive) with a mouse button. */
async function drag(page, label, dy, { shift = false, button = 'left' } = {}) {
    const box = await page.locator(`.liteKnob[aria-label="${label}"] svg`).boundingBox();
    const x = box.x + box.width / 2, y = box.y + box.height / 2;
    await page.mouse.move(x, y);
    if (shift) await page.keyboard.down('Shift');
    await page.mouse.down({ button });
    await page.mouse.move(x, y - dy / 2, { steps: 3 });
    await page.mouse.move(x, y - dy, { steps: 3 });
    await page.mouse.up({ button });
    if (shift) await page.keyboard.up('Shift');
}

test('the chassis: texts, controls in plate order, accessible knobs and the fixed layout', async () => {
    const { page, context, check } = await openFace();
    const seen = await page.evaluate(() => {
        const q = (s) => document.querySelector(s), h = (s) => q(s).getBoundingClientRect().height;
        const knobs = [...document.querySelectorAll('.liteKnob')].map((k) => ({
            role: k.getAttribute('role'), tab: k.tabIndex, label: k.getAttribute('aria-label'),
            min: k.getAttribute('aria-valuemin'), max: k.getAttribute('aria-valuemax'),
            now: k.getAttribute('aria-valuenow'), text: k.getAttribute('aria-valuetext'),
            shown: k.querySelector('.liteValue').textContent, grad: k.querySelector('radialGradient').id,
        }));
        const canvas = q('.liteScene').getBoundingClientRect();
        return {
            name: q('.liteName b').textContent, tagline: q('.liteName').textContent,
            seal: q('.liteSeal').textContent, status: q('#liteStatus').textContent,
            get: q('.liteGet').textContent, full: q('.liteGet').title,
            order: [...q('.liteControls').children].map((c) => c.className),
            knobs, switchText: q('.liteSwitch button').textContent,
            switchPressed: q('.liteSwitch button').getAttribute('aria-pressed'),
            menu: [q('.liteMenu select').value, [...q('.liteMenu select').options].map((o) => o.textContent)],
            power: [q('#litePower').textContent, q('#litePower').getAttribute('aria-pressed')],
            sizes: [h('#app'), h('.liteTop'), h('.litePlate'), h('.liteFoot'), canvas.width, canvas.height,
                    q('.liteKnob svg').getBoundingClientRect().width],
            label: [getComputedStyle(q('.liteLabel')).fontSize, getComputedStyle(q('.liteLabel')).textTransform],
            value: [getComputedStyle(q('.liteValue')).fontSize, getComputedStyle(q('.liteValue')).fontVariantNumeric],
            select: getComputedStyle(q('#app')).userSelect,
            windowKey: q('#winSize').options.length,
        };
    });
    assert.deepEqual(seen, {
        name: 'Kit', tagline: 'KitTest face · Lite', seal: 'Lite · Free',
        status: 'Preview: a sound to hear it with, in the browser', get: 'Get the full version',
        full: 'The "full" kit',
        order: ['liteKnob', 'liteKnob', 'liteKnob', 'liteSwitch', 'liteMenu'],
        knobs: [
            { role: 'slider', tab: 0, label: 'Level', min: '-24', max: '24', now: '0', text: '0 dB', shown: '0 dB',
              grad: 'lk_level' },
            { role: 'slider', tab: 0, label: 'Release', min: '5', max: '4000', now: '180', text: '180 ms',
              shown: '180 ms', grad: 'lk_release' },
            { role: 'slider', tab: 0, label: 'Width', min: '-1', max: '1', now: '0', text: '0', shown: '0',
              grad: 'lk_width' },
        ],
        switchText: 'HP', switchPressed: 'false', menu: ['1', ['Gate', 'Duck', 'Expand']], power: ['On', 'true'],
        sizes: [560, 54, 156, 30, 860, 302, 74], label: ['9px', 'uppercase'], value: ['12px', 'tabular-nums'],
        select: 'none', windowKey: 7,
    });
    check();
    await context.close();
});

test('the knob drawing follows the value: arc from the left end or, bipolar, from the top', async () => {
    const { page, context, check } = await openFace();
    const draw = (label) => page.evaluate((l) => {
        const k = document.querySelector(`.liteKnob[aria-label="${l}"]`);
        return { arc: k.querySelector('.lkArc').getAttribute('d'),
                 needle: k.querySelector('.lkNeedle').getAttribute('transform') };
    }, label);
    // the drawing's geometry: angles clockwise from straight up, radius 30
    const pt = (a) => `${(30 * Math.sin(a)).toFixed(3)} ${(-30 * Math.cos(a)).toFixed(3)}`;
    const arc = (a0, a1) => `M ${pt(a0)} A 30 30 0 ${a1 - a0 > Math.PI ? 1 : 0} 1 ${pt(a1)}`;
    // [label, value, arc from and to (null: no arc), needle angle in radians]
    const cases = [
        ['Level', -24, null, -2.36],
        ['Level', 24, [-2.36, 2.36], 2.36],
        ['Level', 0, [-2.36, 0], 0],
        ['Level', -23.9, null, -2.36 + 4.72 * 0.1 / 48],         // shorter than 0.01 radian
        ['Level', -23.8, [-2.36, -2.36 + 4.72 * 0.2 / 48], -2.36 + 4.72 * 0.2 / 48],
        ['Width', 0, null, 0],
        ['Width', -1, [-2.36, 0], -2.36],
        ['Width', 0.5, [0, 1.18], 1.18],
    ];
    for (const [label, v, span, a] of cases) {
        await page.evaluate(([l, x]) => kit.set(l.toLowerCase(), x), [label, v]);
        const d = await draw(label);
        assert.equal(d.arc, span && arc(...span), `${label} at ${v}`);
        assert.equal(d.needle, `rotate(${(a * 180 / Math.PI).toFixed(2)})`, `${label} at ${v}`);
    }
    check();
    await context.close();
});

test('values, clamping and the default text', async () => {
    const { page, context, check } = await openFace();
    // [id, value set, value kept, text shown]
    const cases = [
        ['level', 2.25, 2.25, '2.3 dB'], ['level', -2.25, -2.25, '−2.2 dB'], ['level', 40, 24, '24 dB'],
        ['level', -100, -24, '−24 dB'], ['level', -0.04, -0.04, '0 dB'], ['width', 0.3, 0.3, '0.3'],
        ['release', 1, 5, '5 ms'], ['release', 2500, 2500, '2.50 s'],
    ];
    for (const [id, x, kept, text] of cases) {
        await page.evaluate(([i, v]) => kit.set(i, v), [id, x]);
        assert.equal(await value(page, id), kept, `${id} ${x}`);
        assert.equal(await page.evaluate((i) => kit.specs[i] && document.querySelector(
            `.liteKnob[aria-label="${kit.specs[i].label}"] .liteValue`).textContent, id), text, `${id} ${x}`);
    }
    // switch and menu values are not limited; an unchanged value calls nothing
    await page.evaluate(() => { window.__changes.length = 0; kit.set('mode', 7); kit.set('mode', 7); kit.set('hp', 3); });
    assert.deepEqual(await page.evaluate(() => window.__changes), [['mode', 7], ['hp', 3]]);
    check();
    await context.close();
});

test('dragging a knob: 180 px for the whole travel, 700 with Shift, measured on screen through the zoom',
     async () => {
    // [zoom of the face, drag in screen px, Shift, release afterwards (5 × 800^position)]
    const cases = [
        [1, 90, false, 5 * Math.sqrt(800)],            // 141.42
        [1, 90, true, 5 * 800 ** (90 / 700)],          // position 0.1286
        [0.5, 90, false, 4000],                         // 90 px count as 180: the whole travel
        [1, -50, false, 5],                             // down from the bottom: held at the bottom
    ];
    const { page, context, check } = await openFace();
    for (const [zoom, dy, shift, expected] of cases) {
        await page.evaluate((z) => { kit.set('release', 5); document.getElementById('app').style.zoom = z; }, zoom);
        await drag(page, 'Release', dy, { shift });
        const got = await value(page, 'release');
        assert.ok(close(got, expected, 0.01), `zoom ${zoom}, ${dy} px, Shift ${shift}: ${got}, not ${expected}`);
        assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Release');
    }
    check();
    await context.close();
});

test('wheel, arrow keys and double-click', async () => {
    const { page, context, check } = await openFace();
    const level = page.locator('.liteKnob[aria-label="Level"]');
    await level.focus();
    // [key, level afterwards]: 0.02 of the travel (0.005 with Shift) = 0.96 dB (0.24 dB)
    // Home and End: the ends; Delete and Backspace: the default (0 dB); other keys: nothing
    const keys = [['ArrowUp', 0.96], ['ArrowRight', 1.92], ['Shift+ArrowUp', 2.16], ['ArrowDown', 1.2],
                  ['Shift+ArrowLeft', 0.96], ['ArrowLeft', 0], ['End', 24], ['ArrowUp', 24], ['Delete', 0],
                  ['Home', -24], ['a', -24], ['Backspace', 0], ['Tab', null]];
    for (const [key, expected] of keys) {
        if (expected === null) break;
        await page.keyboard.press(key);
        assert.ok(close(await value(page, 'level'), expected), `${key}: ${await value(page, 'level')}`);
    }
    // the same on a logarithmic knob: [key, release afterwards]
    await page.locator('.liteKnob[aria-label="Release"]').focus();
    for (const [key, expected] of [['End', 4000], ['Delete', 180], ['Home', 5], ['Backspace', 180]]) {
        await page.keyboard.press(key);
        assert.equal(await value(page, 'release'), expected, key);
    }
    await level.focus();
    const box = await level.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + 30);
    await page.mouse.wheel(0, -100);
    await page.waitForFunction(() => kit.v.level !== 0);
    assert.ok(close(await value(page, 'level'), 0.48), 'wheel up: 0.01 of the travel');
    await page.mouse.wheel(0, 100);
    await page.mouse.wheel(0, 100);
    await page.waitForFunction(() => Math.abs(kit.v.level + 0.48) < 1e-6);
    assert.equal(await page.evaluate(() => scrollY), 0, 'the page does not scroll');

    await page.evaluate(() => kit.set('release', 900));
    await page.locator('.liteKnob[aria-label="Release"] svg').dblclick();
    assert.equal(await value(page, 'release'), 180, 'double-click: back to the default');
    check();
    await context.close();
});

test('a sideways wheel or swipe leaves a knob alone; hosted, only the up and down steps are sent', async () => {
    const { page, context, check } = await openFace({ hosted: true, viewport: { width: 900, height: 560 } });
    await deliver(page, { p: { level: 0, release: 180, width: 0, hp: false, mode: 1, bypass: false } });
    await page.evaluate(() => {
        window.__wheels = 0;
        window.addEventListener('wheel', () => { window.__wheels++; }, { capture: true });
    });
    const box = await page.locator('.liteKnob[aria-label="Level"] svg').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    // [sideways, up or down (negative: up), steps of 0.01 of the travel (0.48 dB)]
    const cases = [[100, 0, 0], [-100, 0, 0], [3, 0, 0], [0, -100, 1], [40, -100, 1], [-40, 100, -1], [0, 3, -1]];
    let level = 0, wheels = 0;
    for (const [dx, dy, steps] of cases) {
        await clearSent(page);
        await page.mouse.wheel(dx, dy);
        await page.waitForFunction((n) => window.__wheels === n, ++wheels);
        level += steps * 0.48;
        assert.ok(close(await value(page, 'level'), level), `wheel ${dx}, ${dy}: ${await value(page, 'level')}`);
        assert.equal((await sets(page)).length, Math.abs(steps), `wheel ${dx}, ${dy}`);
    }
    check();
    await context.close();
});

test('only the primary button drags a knob; a lost pointer capture ends the drag and its gesture', async () => {
    const { page, context, check } = await openFace({ hosted: true, viewport: { width: 900, height: 560 } });
    await deliver(page, { p: { level: 0, release: 180, width: 0, hp: false, mode: 1, bypass: false } });
    // [button, level after a drag 45 px up, gestures sent]
    const cases = [['right', 0, []], ['middle', 0, []], ['left', 12, [true, false]]];
    for (const [button, expected, grabs] of cases) {
        await page.evaluate(() => kit.set('level', 0, true));
        await clearSent(page);
        await drag(page, 'Level', 45, { button });
        assert.ok(close(await value(page, 'level'), expected), `${button}: ${await value(page, 'level')}`);
        const sent = await sentMessages(page);
        assert.deepEqual(sent.filter((m) => m.t === 'grab').map((m) => m.v), grabs, button);
        assert.equal(sent.some((m) => m.t === 'set'), expected !== 0, button);
    }

    // the capture is taken away half-way: the drag ends there, once, and the pointer moves nothing more
    await page.evaluate(() => {
        kit.set('level', 0, true);
        const knob = document.querySelector('.liteKnob[aria-label="Level"]');
        knob.addEventListener('pointerdown', (e) => { window.__pointer = e.pointerId; });
    });
    await clearSent(page);
    const box = await page.locator('.liteKnob[aria-label="Level"] svg').boundingBox();
    const x = box.x + box.width / 2, y = box.y + box.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x, y - 45, { steps: 3 });
    await page.evaluate(() => document.querySelector('.liteKnob[aria-label="Level"]').releasePointerCapture(window.__pointer));
    await page.mouse.move(x, y - 90, { steps: 3 });
    await page.mouse.up();
    assert.ok(close(await value(page, 'level'), 12), `the level stays where the drag ended: ${await value(page, 'level')}`);
    const sent = await sentMessages(page);
    assert.deepEqual(sent.filter((m) => m.t === 'grab').map((m) => m.v), [true, false]);
    assert.deepEqual(sent.at(-1), { t: 'grab', id: 'level', v: false }, 'nothing after the gesture ends');
    check();
    await context.close();
});

test('switch, menu, power button and meters', async () => {
    const { page, context, check } = await openFace({ viewport: BIG });
    const btn = page.locator('.liteSwitch button');
    await btn.click();
    assert.deepEqual([await value(page, 'hp'), await btn.getAttribute('aria-pressed')], [1, 'true']);
    await btn.click();
    assert.deepEqual([await value(page, 'hp'), await btn.getAttribute('aria-pressed')], [0, 'false']);
    await page.selectOption('.liteMenu select', '2');
    assert.equal(await value(page, 'mode'), 2);

    // the power button keeps one name and tells its state once, by "pressed"; it shows On or Off
    const power = page.getByRole('button', { name: 'Power', exact: true });
    await power.click();
    assert.deepEqual([await value(page, 'bypass'), await power.textContent(), await power.getAttribute('aria-pressed')],
                     [1, 'Off', 'false']);
    await power.click();
    assert.deepEqual([await value(page, 'bypass'), await power.textContent(), await power.getAttribute('aria-pressed')],
                     [0, 'On', 'true']);

    // the full version's label takes focus, so its title (what the full version adds) can be reached
    await page.locator('.liteGet').focus();
    assert.equal(await page.evaluate(() => document.activeElement.className), 'liteGet');

    // [meter, level, bar height in px of the 110 px meter]
    for (const [id, t, px] of [['mIn', 0.5, 55], ['mIn', 2, 110], ['mOut', -1, 0], ['mOut', 0.25, 27.5]]) {
        const got = await page.evaluate(([i, v]) => {
            const el = document.getElementById(i);
            kit.meter(el, v);
            return [el.children.length, el.firstElementChild.tagName, el.firstElementChild.getBoundingClientRect().height];
        }, [id, t]);
        assert.deepEqual(got, [1, 'I', px], `${id} at ${t}`);
    }
    check();
    await context.close();
});

test('hosted: nothing is sent before the first state; then moves, gestures and defaults go to the plug-in',
     async () => {
    const { page, context, check } = await openFace({ hosted: true, viewport: { width: 900, height: 560 } });
    assert.deepEqual(await sentMessages(page, 'ready'), [{ t: 'ready' }]);
    assert.equal(await page.evaluate(() => QZLite.HOST), true);
    await drag(page, 'Level', 45);
    assert.deepEqual((await sentMessages(page)).filter((m) => m.t !== 'zoom' && m.t !== 'ready'),
                     [{ t: 'grab', id: 'level', v: true }, { t: 'grab', id: 'level', v: false }],
                     'before the first state only the gestures go out');
    assert.ok(close(await value(page, 'level'), 12), 'the face still moves');

    await deliver(page, { p: { level: 12, release: 180, width: 0, hp: false, mode: 1, bypass: false } });
    await clearSent(page);
    await page.evaluate(() => kit.set('release', 5));
    await drag(page, 'Release', 90);
    const sent = await sentMessages(page);
    assert.deepEqual(sent[1], { t: 'grab', id: 'release', v: true });
    assert.deepEqual(sent.at(-1), { t: 'grab', id: 'release', v: false });
    assert.ok(close(sent.at(-2).v, 141.42, 0.01), `the drag ends at ${sent.at(-2).v}`);

    await clearSent(page);
    await page.locator('.liteKnob[aria-label="Release"] svg').dblclick();
    assert.deepEqual((await sets(page)).at(-1), ['release', 180], 'double-click sends the default');

    await clearSent(page);
    await page.locator('.liteSwitch button').click();
    await page.selectOption('.liteMenu select', '2');
    await page.locator('#litePower').click();
    assert.deepEqual(await sets(page), [['hp', true], ['mode', 2], ['bypass', true]],
                     'toggles go as booleans, menus as indexes');

    // a wheel step at the top of the range changes and sends nothing
    await page.evaluate(() => kit.set('release', 4000));
    await clearSent(page);
    const box = await page.locator('.liteKnob[aria-label="Release"] svg').boundingBox();
    await page.mouse.move(box.x + 30, box.y + 30);
    await page.mouse.wheel(0, -100);
    await page.mouse.wheel(0, 100);
    await page.waitForFunction(() => kit.v.release < 4000);
    assert.deepEqual((await sets(page)).length, 1, 'only the step down is sent');
    check();
    await context.close();
});

test('hosted: the face fills the window whatever its size, scaled from the top left corner', async () => {
    // [window, scale]
    for (const [width, height, z] of [[675, 420, 0.75], [1800, 1120, 2], [1000, 560, 1]]) {
        const { page, context, check } = await openFace({ hosted: true, viewport: { width, height } });
        const rect = await page.evaluate(() => {
            const r = document.getElementById('app').getBoundingClientRect();
            return [r.left, r.top, r.width, r.height, getComputedStyle(document.getElementById('app')).zoom];
        });
        assert.deepEqual(rect, [0, 0, 900 * z, 560 * z, String(z)], `${width} x ${height}`);
        assert.deepEqual(await page.evaluate(() => [scrollX, scrollY]), [0, 0]);
        check();
        await context.close();
    }
});

test('hosted: a new instance asks for the window size the page remembers; a project keeps its own', async () => {
    const menu = (page) => page.evaluate(() => {
        const m = document.getElementById('winSize');
        return [m.value, m.options[m.selectedIndex].textContent, m.options.length];
    });
    const remembered = (page) => page.evaluate(() => localStorage.getItem('qzwin2.qz-kit'));
    // [size the page remembers, the first state's "winScale" (none: a new instance), scales asked for,
    //  the menu afterwards: value, text, number of sizes]
    const cases = [
        ['1.25', undefined, [1.25], ['1.25', '125 %', 7]],
        [null, undefined, [1], ['1', '100 %', 7]],
        ['0.75', 1.25, [], ['1.25', '125 %', 7]],
        ['1.5', 0.9214, [], ['0.921', '92 %', 8]],
    ];
    for (const [stored, winScale, asked, shown] of cases) {
        const label = `remembered ${stored}, winScale ${winScale}`;
        const init = [(m) => { if (m !== null) localStorage.setItem('qzwin2.qz-kit', m); }, stored];
        const { page, context, check } = await openFace({ hosted: true, init });
        assert.deepEqual(await sentMessages(page), [{ t: 'ready' }], `${label}: nothing asked before the first state`);
        await deliver(page, { p: {}, ui: '', sr: 48000, standalone: false, winScale });
        assert.deepEqual((await sentMessages(page, 'zoom')).map((m) => m.v), asked, label);
        assert.deepEqual(await menu(page), shown, label);
        assert.equal(await remembered(page), stored, `${label}: the remembered size is left as it was`);
        check();
        await context.close();
    }

    // the project's own size sits among the others; choosing it again asks for it but is not remembered
    const init = [() => localStorage.setItem('qzwin2.qz-kit', '1.5')];
    const { page, context, check } = await openFace({ hosted: true, init });
    await deliver(page, { p: {}, ui: '', winScale: 0.9214 });
    assert.deepEqual(await page.evaluate(() => [...document.getElementById('winSize').options].map((o) => o.value)),
                     ['0.75', '0.9', '0.921', '1', '1.1', '1.25', '1.5', 'fit']);
    await page.selectOption('#winSize', '1.1');
    await page.selectOption('#winSize', '0.921');
    assert.deepEqual((await sentMessages(page, 'zoom')).map((m) => m.v), [1.1, 0.921]);
    assert.equal(await remembered(page), '1.1');
    check();
    await context.close();
});

test('hosted: state intake takes fresh values, never sends them back, then calls the face', async () => {
    const { page, context, check } = await openFace({ hosted: true, clock: true });
    await page.evaluate(() => {
        window.__seenAtState = [];
        const prev = window.__states;
        window.__states = { push: (d) => { prev.push(d); window.__seenAtState.push(kit.v.level); } };
    });
    await clearSent(page);
    await deliver(page, { p: { level: 3, release: 500, hp: true, mode: 2, bypass: true, width: '0.5', other: 1 } });
    const seen = await page.evaluate(() => ({
        v: { ...kit.v }, power: document.getElementById('litePower').textContent,
        text: document.querySelector('.liteKnob[aria-label="Release"] .liteValue').textContent,
        changes: window.__changes.map((c) => c[0]).sort(), atState: window.__seenAtState,
    }));
    assert.deepEqual(seen, {
        v: { level: 3, release: 500, width: 0, hp: 1, mode: 2, bypass: 1 }, power: 'Off', text: '500 ms',
        changes: ['bypass', 'hp', 'level', 'mode', 'release'], atState: [3],
    });
    assert.deepEqual(await sets(page), [], 'values from the plug-in are not sent back');
    await page.evaluate(() => { window.__changes.length = 0; kit.set('level', -5, true); });
    assert.deepEqual([await value(page, 'level'), await page.evaluate(() => window.__changes), await sets(page)],
                     [-5, [['level', -5]], []], 'a face passing a value from the plug-in to set: kept, not sent');

    // the user turns the power back on; an older echo 200 ms later is ignored, one 300 ms later is taken
    await page.locator('#litePower').click();
    assert.deepEqual(await sets(page), [['bypass', false]]);
    await page.clock.runFor(200);
    await deliver(page, { p: { bypass: true } });
    assert.equal(await value(page, 'bypass'), 0);
    await page.clock.runFor(100);
    await deliver(page, { p: { bypass: true } });
    assert.equal(await value(page, 'bypass'), 1);
    assert.equal(await page.locator('#litePower').textContent(), 'Off');
    check();
    await context.close();
});

test('waiting: hosted and more than a second without a state message', async () => {
    const hosted = await openFace({ hosted: true, clock: true });
    const waiting = () => hosted.page.evaluate(() => kit.waiting());
    await deliver(hosted.page, { p: {} });
    assert.equal(await waiting(), false);
    await hosted.page.clock.runFor(1000);
    assert.equal(await waiting(), false, 'exactly a second');
    await hosted.page.clock.runFor(1);
    assert.equal(await waiting(), true);
    await deliver(hosted.page, { p: {} });
    assert.equal(await waiting(), false);
    assert.equal(await hosted.page.evaluate(() => getComputedStyle(document.getElementById('liteStatus')).visibility),
                 'hidden', 'the preview text is hidden inside the plug-in');
    hosted.check();
    await hosted.context.close();

    const preview = await openFace({ clock: true });
    await preview.page.clock.runFor(5000);
    assert.equal(await preview.page.evaluate(() => kit.waiting()), false);
    preview.check();
    await preview.context.close();
});

test('reduced motion turns transitions off', async () => {
    for (const [motion, duration] of [['no-preference', '0.15s'], ['reduce', '0s']]) {
        const { page, context, check } = await openFace();
        await page.emulateMedia({ reducedMotion: motion });
        const got = await page.evaluate(() => getComputedStyle(document.getElementById('litePower')).transitionDuration);
        assert.equal(got.split(',')[0], duration, motion);
        check();
        await context.close();
    }
});

test('the face works opened straight from disk', async () => {
    const dir = assemblePage([kitFixtures]);
    try {
        const url = pathToFileURL(path.join(dir, 'kit-lite.html')).href;
        const { page, context, check } = await openKit(session.browser, url, { viewport: BIG });
        assert.equal(await page.locator('.liteKnob').count(), 3);
        await page.locator('#litePower').click();
        assert.equal(await page.locator('#litePower').textContent(), 'Off');
        check();
        await context.close();
    } finally {
        fs.rmSync(dir, { recursive: true, force: true });
    }
});
