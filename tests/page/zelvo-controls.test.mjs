// zelvo.js in Chromium: the series' number texts, the full faces' knob (drawing, drag, wheel, keys,
// double-click, typed values) and the row of choice buttons.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { kitSession, openKit } from './support/kit-page.mjs';

const session = kitSession();

const openControls = () =>
    openKit(session.browser, session.url('kit-zelvo.html'), { viewport: { width: 800, height: 400 } });
const near = (a, b, tol = 1e-6) => Math.abs(a - b) <= tol;

test('number texts: parseNum, fmtHz and fmtDb', async () => {
    const { page, context, check } = await openControls();
    const parse = [
        ['2.4k', 2400], ['2.4 k', 2400], ['2.40 kHz', 2400], ['abc', NaN], ['', NaN], ['k', NaN],
        ['−3 dB', -3], ['-3', -3], ['+6', 6], [' 12 ms', 12], ['.5', 0.5], ['7.', 7], ['1e3', 1], ['dB 3', NaN],
    ];
    const hz = [
        [20, '20.0 Hz'], [99.94, '99.9 Hz'], [99.96, '100 Hz'], [100, '100 Hz'], [999.4, '999 Hz'],
        [999.6, '1.00 kHz'], [2400, '2.40 kHz'], [9994, '9.99 kHz'], [9996, '10.0 kHz'], [12000, '12.0 kHz'],
    ];
    const db = [
        [[-3, 1], '−3.0 dB'], [[3, 1], '+3.0 dB'], [[0, 1], '0.0 dB'], [[-0.04, 1], '0.0 dB'],
        [[6.25, 2], '+6.25 dB'], [[-12, 0], '−12 dB'], [[1.5], '+1.5 dB'],
    ];
    const got = await page.evaluate(([p, h, d]) => ({
        parse: p.map(([t]) => Zelvo.parseNum(t)),
        hz: h.map(([x]) => Zelvo.fmtHz(x)),
        db: d.map(([args]) => Zelvo.fmtDb(...args)),
        kept: Zelvo.sounds,
    }), [parse, hz, db]);
    parse.forEach(([t, x], i) => assert.ok(Object.is(got.parse[i], x) || got.parse[i] === x, `parseNum(${t})`));
    assert.deepEqual(got.hz, hz.map((c) => c[1]));
    assert.deepEqual(got.db, db.map((c) => c[1]));
    assert.equal(got.kept, 'kept', 'members already on Zelvo survive');
    check();
    await context.close();
});

test('the knob drawing: a 122 px box, 21 ticks, the value as an accessible slider', async () => {
    const { page, context, check } = await openControls();
    const seen = await page.evaluate(() => {
        const k = freq.el, face = k.querySelector('[role=slider]'), svg = k.querySelector('svg');
        return {
            box: [svg.getBoundingClientRect().width, svg.getBoundingClientRect().height],
            ticks: k.querySelectorAll('.zkTick').length,
            aria: ['aria-label', 'aria-valuemin', 'aria-valuemax', 'aria-valuenow', 'aria-valuetext']
                .map((a) => face.getAttribute(a)),
            tab: face.tabIndex, value: k.querySelector('.zkValue').textContent,
            needle: k.querySelector('.zkNeedle').getAttribute('transform'),
            gain: gain.get(),
        };
    });
    const deg = -138 + 276 * Math.log(1000 / 20) / Math.log(1000);
    assert.deepEqual(seen, {
        box: [122, 122], ticks: 21, aria: ['Frequency', '20', '20000', '1000', '1.00 kHz'], tab: 0,
        value: '1.00 kHz', needle: `rotate(${deg.toFixed(2)} 61 61)`, gain: 6,
    });
    check();
    await context.close();
});

async function dragGain(page, dy, shift) {
    const box = await page.locator('.zKnob:nth-child(2) svg').boundingBox();
    const x = box.x + box.width / 2, y = box.y + box.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    if (shift) await page.keyboard.down('Shift');
    await page.mouse.move(x, y - dy / 2, { steps: 4 });
    await page.mouse.move(x, y - dy, { steps: 4 });
    if (shift) await page.keyboard.up('Shift');
    await page.mouse.up();
}

test('knob moves: drag, Shift, zoom, wheel, arrows, double-click', async () => {
    const { page, context, check } = await openControls();
    const setGain = (v, zoom = 1) => page.evaluate(([x, z]) => {
        gain.set(x, true); document.getElementById('app').style.zoom = z;
    }, [v, zoom]);
    // [start, drag up in screen px, Shift, zoom, gain afterwards]: 190 px for the whole 48 dB
    const drags = [[6, -95, false, 1, -18], [6, 95, true, 1, 6 + 24 * 0.15], [-24, 95, false, 0.5, 24],
                   [20, 95, false, 1, 24]];
    for (const [start, dy, shift, zoom, expected] of drags) {
        await setGain(start, zoom);
        await dragGain(page, dy, shift);
        const got = await page.evaluate(() => gain.get());
        assert.ok(near(got, expected, 1e-3), `from ${start}, ${dy} px, Shift ${shift}, zoom ${zoom}: ${got}`);
    }
    await setGain(0);
    const face = page.locator('.zKnob:nth-child(2) [role=slider]');
    await face.focus();
    // [key, change in dB]: 0.01 of the travel (0.001 with Shift)
    let expected = 0;
    for (const [key, step] of [['ArrowUp', 0.48], ['ArrowRight', 0.48], ['Shift+ArrowDown', -0.048],
                               ['ArrowLeft', -0.48]]) {
        await page.keyboard.press(key);
        expected += step;
        assert.ok(near(await page.evaluate(() => gain.get()), expected), key);
    }
    const box = await face.boundingBox();
    await page.mouse.move(box.x + 61, box.y + 61);
    await setGain(0);
    await page.mouse.wheel(0, -100);
    await page.waitForFunction(() => gain.get() !== 0);
    assert.ok(near(await page.evaluate(() => gain.get()), 0.576), 'wheel: 0.012 of the travel');
    await page.keyboard.down('Shift');
    await page.mouse.wheel(0, 100);
    await page.keyboard.up('Shift');
    await page.waitForFunction(() => Math.abs(gain.get() - 0.576) > 1e-9);
    assert.ok(near(await page.evaluate(() => gain.get()), 0.48), 'Shift wheel: 0.002 of the travel');

    await page.evaluate(() => { window.__changes.length = 0; });
    await face.dblclick();
    assert.deepEqual(await page.evaluate(() => [gain.get(), window.__changes.at(-1)]), [0, ['gain', 0]]);
    check();
    await context.close();
});

test('typing a value: Enter or leaving commits, Escape cancels, nonsense is ignored', async () => {
    const { page, context, check } = await openControls();
    // [knob, typed, how it ends, value afterwards]
    const cases = [
        ['gain', '−3.5 dB', 'Enter', -3.5], ['gain', 'abc', 'Enter', -3.5], ['gain', '12', 'Escape', -3.5],
        ['gain', '99', 'Enter', 24], ['freq', '2.4k', 'blur', 2400], ['freq', '5', 'Enter', 20],
    ];
    for (const [knob, text, end, expected] of cases) {
        const value = page.locator(`.zKnob:nth-child(${knob === 'freq' ? 1 : 2}) .zkValue`);
        await value.click();
        const input = value.locator('input');
        assert.equal(await input.evaluate((el) => el === document.activeElement), true, 'the field has the focus');
        await input.fill(text);
        if (end === 'blur') await page.mouse.click(700, 350);
        else await input.press(end);
        const seen = await page.evaluate((k) => [window[k].get(), window[k].el.querySelectorAll('input').length,
                                                window[k].el.querySelector('.zkValue').textContent], knob);
        assert.equal(seen[0], expected, `${knob} "${text}" ${end}`);
        assert.equal(seen[1], 0, 'the field is gone');
        assert.equal(seen[2], await page.evaluate((k) => window[k].el.querySelector('[role=slider]')
            .getAttribute('aria-valuetext'), knob), 'the value text is back');
    }
    check();
    await context.close();
});

test('the row of choice buttons', async () => {
    const { page, context, check } = await openControls();
    const pressed = () => page.evaluate(() => [...mode.el.querySelectorAll('button')]
        .map((b) => b.getAttribute('aria-pressed')));
    assert.deepEqual(await pressed(), ['true', 'false']);
    await page.getByRole('button', { name: 'Duck' }).click();
    assert.deepEqual([await pressed(), await page.evaluate(() => mode.get())], [['false', 'true'], 1]);
    await page.evaluate(() => { mode.set(0, true); mode.set(5); mode.set(-1); mode.set(0); });
    assert.deepEqual(await pressed(), ['true', 'false']);
    assert.deepEqual(await page.evaluate(() => window.__changes.filter((c) => c[0] === 'mode')), [['mode', 1]],
                     'a quiet set, a value out of the row and an unchanged value call nothing');
    check();
    await context.close();
});
