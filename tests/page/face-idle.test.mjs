// What the face draws, and when: only the parts of the scene that changed, the slow motion at rest about
// twelve times a second with the loop asleep in between (one frame a drawing, drawn from a timer), nothing
// while the page or the plug-in's window is hidden. Inside the plug-in (the bridge's stand-in), on a clock
// the test moves.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { kitSession, deliver } from './support/kit-page.mjs';
import { state, live, faceIn, counts, partialAgainstWhole } from './support/face-page.mjs';

const session = kitSession();
const hostedFace = (scale = 1) => faceIn(session, { scale });
const MINUS = '\u2212';


// counts every change to the plate (meters and numbers) from here on, in window.__plate
const watchPlate = (page) => page.evaluate(() => {
    window.__plate = 0;
    new MutationObserver((m) => { window.__plate += m.length; })
        .observe(document.querySelector('.litePlate'), { subtree: true, childList: true, characterData: true,
                                                         attributes: true });
});
const plateChanges = (page) => page.evaluate(() => window.__plate);

// the loop at rest between two counts about `seconds` apart: the slow motion drawn about twelve times a
// second, one frame a drawing (awake, a 60 Hz display would run five frames a drawing)
function assertRestingLoop(start, end, seconds) {
    const drawn = end.drawn - start.drawn, frames = end.frames - start.frames;
    assert.ok(drawn >= 20 && drawn <= 27, `the slow motion drawn about 12 times a second: ${drawn} in ${seconds} s`);
    assert.ok(frames <= drawn + 1, `the loop sleeps between drawings: ${frames} frames for ${drawn} drawings`);
}


describe('the scene draws only what changed', () => {
    // on a display of 1 and of 2 device pixels per CSS pixel: the parts' boxes are CSS pixels, the regions
    // redrawn whole device pixels
    for (const scale of [1, 2]) {
        const title = `every drawing, playing, stopping and at rest, leaves the pixels a whole redraw would (${scale}×)`;
        test(title, async () => {
            const { page, context, check } = await hostedFace(scale);
            // [what happens, display frames of 16 ms, the report delivered every other frame (null: none),
            //  ms left to pass first]
            const phases = [['a take playing', 90, (i) => live(i % 36 < 6 ? 0.6 : 0.004, i % 36 < 6 ? 0 : 38)],
                            ['the threshold moved', 10, null], ['the sound stopped, fog still out', 60, null],
                            ['at rest', 60, null], ['long at rest, only the slow motion left', 60, null, 6000]];
            let compared = 0;
            for (const [name, frames, report, settle] of phases) {
                if (name === 'the threshold moved') await deliver(page, state({ threshold: -40 }));
                if (settle) await page.clock.runFor(settle);
                for (let i = 0; i < frames; i++) {
                    if (report && i % 2 === 0) await deliver(page, state({}, report(i)));
                    const before = await counts(page);
                    await page.clock.runFor(16);
                    if ((await counts(page)).drawn === before.drawn) continue;
                    compared += 1;
                    assert.equal(await partialAgainstWhole(page), 0, `${name}, frame ${i}: only the changed parts redrawn`);
                }
            }
            assert.ok(compared > 100, `drawings compared: ${compared}`);
            check();
            await context.close();
        });
    }

    test('a frame with nothing new draws nothing, and the plate is not written at rest', async () => {
        const { page, context, check } = await hostedFace();
        await page.clock.runFor(6000); // the portcullis settles exactly
        await page.evaluate(() => {
            window.__calls = 0;
            const proto = CanvasRenderingContext2D.prototype;
            for (const name of ['drawImage', 'fill', 'fillRect', 'fillText', 'stroke'])
                proto[name] = ((real) => function (...a) { window.__calls += 1; return real.apply(this, a); })(proto[name]);
            window.__asked = 0;
            window.requestAnimationFrame = ((real) => (f) => { window.__asked += 1; return real(f); })(window.requestAnimationFrame);
        });
        await watchPlate(page);
        const start = await counts(page);
        const calls = [];
        for (let i = 0; i < 120; i++) {
            const before = await page.evaluate(() => [GateLite.face.frames, GateLite.face.drawn, window.__calls]);
            await page.clock.runFor(16);
            const after = await page.evaluate(() => [GateLite.face.frames, GateLite.face.drawn, window.__calls]);
            if (after[0] > before[0] && after[1] === before[1]) calls.push(after[2] - before[2]);
        }
        assertRestingLoop(start, await counts(page), 1.92);
        assert.equal(await page.evaluate(() => window.__asked), 0, 'each drawn straight from its timer: no display frame asked for');
        assert.deepEqual(calls.filter((n) => n !== 0), [], 'frames that drew nothing made no drawing call');
        assert.equal(await plateChanges(page), 0, 'meters and numbers untouched at rest');
        check();
        await context.close();
    });

    test('at rest the flames move at every drawing, the drift at every other, and the pools of light hold', async () => {
        const { page, context, check } = await hostedFace();
        await page.clock.runFor(6000);
        // the regions a drawing clears and the images it lays there, as boxes of device pixels: a web view
        // takes an image's whole box as changed, whatever the clip
        await page.evaluate(() => {
            const c = document.getElementById('scene').getContext('2d'), drawImage = c.drawImage, clearRect = c.clearRect;
            const box = (m, x, y, w, h) => [m.e + m.a * x, m.f + m.d * y, m.e + m.a * (x + w), m.f + m.d * (y + h)];
            window.__laid = { regions: [], images: [], texts: [] };
            c.fillText = ((fillText) => function (text, ...a) {
                window.__laid.texts.push(text);
                return fillText.call(this, text, ...a);
            })(c.fillText);
            c.drawImage = function (image, ...a) {
                const [x, y, w, h] = a.length === 8 ? a.slice(4) : a.length === 4 ? a : [a[0], a[1], image.width, image.height];
                window.__laid.images.push(box(this.getTransform(), x, y, w, h));
                return drawImage.call(this, image, ...a);
            };
            c.clearRect = function (...a) {
                window.__laid.regions.push(box(this.getTransform(), ...a));
                return clearRect.apply(this, a);
            };
        });
        // the pixels of a patch of the courtyard, of each torch's light on the wall and of each flame
        const patches = () => page.evaluate(() => {
            const canvas = document.getElementById('scene'), c = canvas.getContext('2d');
            const g = GateLite.scene.geometry, r = GateLite.scene.ratio, y = g.torchY - 2;
            const read = (x, top, w, h) => c.getImageData(Math.round(x * r), Math.round(top * r), Math.round(w * r),
                                                          Math.round(h * r)).data.join();
            return { courtyard: read(g.CX - g.AW + 10, g.TOPY + 80, 2 * g.AW - 20, 200),
                     light: read(g.torchX[0] - 50, y + 25, 24, 24) + read(g.torchX[1] + 26, y + 25, 24, 24),
                     flames: read(g.torchX[0] - 6, y - 16, 12, 16) + read(g.torchX[1] - 6, y - 16, 12, 16) };
        });
        const shots = [await patches()], drawings = [];
        const laid = () => page.evaluate(() => {
            const l = window.__laid;
            window.__laid = { regions: [], images: [], texts: [] };
            return l;
        });
        await laid();
        for (let i = 0; i < 200 && shots.length < 13; i++) {
            const drawn = (await counts(page)).drawn;
            await page.clock.runFor(16);
            if ((await counts(page)).drawn !== drawn) {
                shots.push(await patches());
                drawings.push(await laid());
            }
        }
        const moved = (key) => shots.slice(1).map((s, k) => s[key] !== shots[k][key]);
        assert.deepEqual(moved('flames'), Array(12).fill(true));
        const courtyard = moved('courtyard');
        assert.deepEqual(courtyard, courtyard.map((m, k) => k % 2 === (courtyard[0] ? 0 : 1)), 'every other drawing');
        // where no sound comes the lights stand at their flames' mean
        assert.deepEqual(moved('light'), Array(12).fill(false), 'the pools of light hold at rest');
        // no image reaches beyond the regions its drawing redraws (the fog's layer, at half the scale, by a
        // pixel of its own at most): a drawing that moves only the flames stays inside their small boxes, and
        // one that moves the drift lays the lights only where they reach into the opening
        const [ratio, W, H] = await page.evaluate(() => {
            const canvas = document.getElementById('scene');
            return [GateLite.scene.ratio, canvas.width, canvas.height];
        });
        const slack = 2 * ratio, onCanvas = (b) => [Math.max(0, b[0]), Math.max(0, b[1]), Math.min(W, b[2]), Math.min(H, b[3])];
        const inside = (b, r) => b[0] >= r[0] - slack && b[1] >= r[1] - slack && b[2] <= r[2] + slack && b[3] <= r[3] + slack;
        const beyond = drawings.flatMap(({ regions, images }, k) => images.map(onCanvas)
            .filter((b) => !regions.some((r) => inside(b, r))).map((b) => `drawing ${k + 1}: ${b.map(Math.round)}`));
        assert.deepEqual(beyond, [], 'images laid beyond the regions redrawn');
        // no text is drawn again at rest: the engraving's ink lies clear of the left pool of light, and the
        // pools hold (a web view would take a text's whole box as changed, and show the wall between again)
        const texts = [...new Set(drawings.flatMap((d) => d.texts))].sort();
        assert.deepEqual(texts, [], 'texts drawn at rest');
        check();
        await context.close();
    });

    test('a report wakes the sleeping loop at once; the numbers follow from the next frame', async () => {
        const { page, context, check } = await hostedFace();
        await page.clock.runFor(6000);
        // right after a drawing, when the loop has gone to sleep for the next
        const drawn = (await counts(page)).drawn;
        while ((await counts(page)).drawn === drawn) await page.clock.runFor(16);
        await deliver(page, state({}, live(0.5, 20)));
        await page.clock.runFor(17);
        assert.deepEqual(await page.evaluate(() => [GateLite.face.active, document.getElementById('nGr').textContent]),
                         [true, `${MINUS}20.0`]);
        check();
        await context.close();
    });
});

describe('inside the plug-in while the sound plays', () => {
    test('the face draws at most once per state message, and at nearly every one', async () => {
        const { page, context, check } = await hostedFace();
        await page.clock.runFor(6000);
        const start = await counts(page);
        // hits and quiet in turn, a message every 33 ms: the gate opens and closes, the portcullis glides
        // between messages that repeat the same report
        let messages = 0;
        for (let i = 0; i < 60; i++) {
            const hit = i % 10 < 3;
            await deliver(page, state({}, live(hit ? 0.5 : 0.01, hit ? 0 : 30)));
            messages += 1;
            await page.clock.runFor(33);
        }
        const end = await counts(page);
        const drawn = end.drawn - start.drawn, frames = end.frames - start.frames;
        assert.ok(drawn <= messages, `${drawn} drawings for ${messages} messages`);
        assert.ok(frames <= messages + 1, `${frames} frames for ${messages} messages: the loop sleeps between them`);
        assert.ok(drawn >= 0.8 * messages, `only ${drawn} drawings for ${messages} messages`);
        check();
        await context.close();
    });

    test('when the stream pauses the face draws on what still moves, the portcullis coming down', async () => {
        const { page, context, check } = await hostedFace();
        await page.clock.runFor(6000);
        for (let i = 0; i < 20; i++) {
            await deliver(page, state({}, live(0.5, 0)));
            await page.clock.runFor(33);
        }
        // the host stops: no message from here on. The face stays live for half a second, then the gate
        // shuts, drawn on as it comes down
        const lift = await page.evaluate(() => GateLite.face.disp.lift);
        const paused = await counts(page);
        await page.clock.runFor(400);
        const live400 = (await counts(page)).drawn - paused.drawn;
        assert.ok(live400 >= 6, `${live400} drawings in the 400 ms after the last message, the fog still pouring out`);
        await page.clock.runFor(120);
        const start = await counts(page);
        await page.clock.runFor(400);
        const end = await counts(page);
        assert.ok(end.drawn - start.drawn >= 12, `${end.drawn - start.drawn} drawings while the gate shuts`);
        assert.ok(await page.evaluate(() => GateLite.face.disp.lift) < lift - 0.1, 'the portcullis comes down');
        check();
        await context.close();
    });
});

describe('inside a host that runs on silence', () => {
    // the plug-in's stream: a message every 33 ms, each with a live report of silence, the gate shut
    async function streamSilence(page, ms) {
        for (let t = 0; t < ms; t += 33) {
            await deliver(page, state({}, live(0, 40)));
            await page.clock.runFor(33);
        }
    }
    const shown = (page) => page.evaluate(() => [GateLite.face.active, document.getElementById('nGr').textContent]);

    test('the face sleeps through reports that repeat what it shows, as at rest', async () => {
        const { page, context, check } = await hostedFace();
        await page.clock.runFor(6000);
        await streamSilence(page, 1000);
        assert.deepEqual(await shown(page), [true, `${MINUS}40.0`], 'live: the gate shut by the whole range');
        await watchPlate(page);
        const start = await counts(page);
        await streamSilence(page, 1980);
        assertRestingLoop(start, await counts(page), 1.98);
        assert.equal(await plateChanges(page), 0, 'meters and numbers untouched');
        check();
        await context.close();
    });

    test('asleep, the face stops being live half a second after the last report, and wakes for sound', async () => {
        const { page, context, check } = await hostedFace();
        await page.clock.runFor(6000);
        await streamSilence(page, 1000);
        // the host stops (its last report came 33 ms ago): the face stays live for 500 ms after the last
        // report and says so at the next display frame, though asleep
        let ms = 33;
        while (ms < 700 && (await shown(page))[0]) {
            await page.clock.runFor(1);
            ms += 1;
        }
        assert.ok(ms >= 500 && ms <= 518, `the face stopped being live ${ms} ms after the last report`);
        assert.deepEqual(await shown(page), [false, '\u2014']);

        await streamSilence(page, 1000);
        // right after a drawing, when the loop has gone to sleep for the next
        const drawn = (await counts(page)).drawn;
        while ((await counts(page)).drawn === drawn) await streamSilence(page, 1);
        await deliver(page, state({}, live(0.5, 20)));
        await page.clock.runFor(17);
        assert.deepEqual(await shown(page), [true, `${MINUS}20.0`]);
        check();
        await context.close();
    });
});

describe('while the page or the window is hidden', () => {
    const setVisibility = (page, hidden) => page.evaluate((h) => {
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
        document.dispatchEvent(new Event('visibilitychange'));
    }, hidden);
    // [what hides the face, how it is hidden and shown again]; the plug-in's editor marks its last message
    // "hidden" when its window goes out of sight, and its stream then rests until the window shows
    const ways = [
        ['the page behind another tab', (page, hidden) => setVisibility(page, hidden)],
        ['the plug-in window out of sight',
         (page, hidden) => deliver(page, { ...state({ range: 80 }), ...(hidden ? { hidden: true } : {}) })],
    ];

    for (const [name, hide] of ways) {
        test(`${name}: no frame runs; shown again, everything moves on as after a pause of 0.1 s`, async () => {
            const { page, context, check } = await hostedFace();
            await page.clock.runFor(6000);
            await hide(page, true);
            const hidden = await counts(page);
            const lift = await page.evaluate(() => GateLite.face.disp.lift);
            await page.evaluate(() => GateLite.kit.set('range', 80));   // shut to the ground at Range 80
            await page.clock.runFor(3000);
            assert.deepEqual(await counts(page), hidden, 'hidden: no frame, no drawing');
            assert.equal(await page.evaluate(() => GateLite.face.disp.lift), lift);

            // shown again: up to the first display frame, whatever the clock's phase against the frames
            await hide(page, false);
            let shown = await counts(page);
            for (let ms = 0; ms < 40 && shown.frames === hidden.frames; ms++) {
                await page.clock.runFor(1);
                shown = await counts(page);
            }
            assert.equal(shown.frames, hidden.frames + 1);
            assert.equal(shown.drawn, hidden.drawn + 1);
            // the portcullis falls at the rate of 7 per second: a tenth of a second's fall, not three seconds'
            const after = await page.evaluate(() => GateLite.face.disp.lift);
            assert.ok(Math.abs(after - lift * (1 - 0.7)) < 1e-9, `lift ${lift} → ${after}`);
            check();
            await context.close();
        });
    }
});
