// The Motion choice: Full, Calm and Still, offered in the header beside the size menu, kept on this
// machine, Still where the desktop asks for less motion; and what each draws inside the plug-in (the
// bridge's stand-in), on a clock the test moves.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { kitSession, deliver } from './support/kit-page.mjs';
import { state, live, faceIn, counts, partialAgainstWhole } from './support/face-page.mjs';

const session = kitSession();
const KEY = 'qzmotion.qz-gate-lite';
// a machine where this motion was chosen before the page opened
const chosen = (motion) => [(m) => { if (m) localStorage.setItem('qzmotion.qz-gate-lite', m); }, motion];
const motionOf = (page) => page.evaluate(() => [document.getElementById('motion').value, GateLite.face.motion]);

// the plug-in's stream for ms: a message every 33 ms, hits and quiet in turn (the gate opens and closes)
async function streamTake(page, ms) {
    let messages = 0;
    for (let t = 0; t < ms; t += 33, messages++) {
        const hit = messages % 10 < 3;
        await deliver(page, state({}, live(hit ? 0.5 : 0.01, hit ? 0 : 30)));
        await page.clock.runFor(33);
    }
    return messages;
}
// and one of silence, every report the same
async function streamSilence(page, ms) {
    for (let t = 0; t < ms; t += 33) {
        await deliver(page, state({}, live(0, 40)));
        await page.clock.runFor(33);
    }
}

describe('the Motion choice', () => {
    test('offered beside the size menu, named for screen readers, kept and restored', async () => {
        const { page, context, check } = await faceIn(session);
        const menu = await page.evaluate(() => {
            const m = document.getElementById('motion');
            return { label: m.getAttribute('aria-label'), next: m.nextElementSibling && m.nextElementSibling.id,
                     inHeader: !!m.closest('.liteTop'), tab: m.tabIndex,
                     options: [...m.options].map((o) => [o.value, o.textContent]) };
        });
        assert.deepEqual(menu, { label: 'Motion', next: 'winSize', inHeader: true, tab: 0,
                                 options: [['full', 'Full'], ['calm', 'Calm'], ['still', 'Still']] });
        assert.deepEqual(await motionOf(page), ['full', 'full'], 'Full where nothing was chosen');

        // by keyboard, as a user without a mouse picks it
        await page.focus('#motion');
        await page.keyboard.press('ArrowDown');
        assert.deepEqual(await motionOf(page), ['calm', 'calm']);
        assert.equal(await page.evaluate((k) => localStorage.getItem(k), KEY), 'calm');
        await page.reload();
        assert.deepEqual(await motionOf(page), ['calm', 'calm'], 'the choice is kept on this machine');

        await page.evaluate((k) => localStorage.setItem(k, 'wild'), KEY);
        await page.reload();
        assert.deepEqual(await motionOf(page), ['full', 'full'], 'a stored value that is no setting counts as none');
        check();
        await context.close();
    });

    // [the desktop asks for less motion, chosen before, the motion]
    const cases = [[true, null, 'still'], [true, 'calm', 'calm'], [true, 'full', 'full'], [false, 'still', 'still']];
    for (const [reduce, before, motion] of cases) {
        test(`${reduce ? 'a desktop that asks for less motion' : 'any desktop'}, ${before || 'nothing'} chosen: ${motion}`,
             async () => {
            const { page, context, check } = await faceIn(session, { reducedMotion: reduce ? 'reduce' : undefined,
                                                                      init: chosen(before) });
            assert.deepEqual(await motionOf(page), [motion, motion]);
            check();
            await context.close();
        });
    }
});

describe('what each motion draws inside the plug-in', () => {
    // [motion, drawings at most while 60 messages of the take arrive in 2 s, drawings over 2 s long at rest]
    const rows = [['full', 60, [20, 27]], ['calm', 31, [0, 0]], ['still', 11, [0, 0]]];
    for (const [motion, playing, [leastAtRest, mostAtRest]] of rows) {
        test(`${motion}: at most ${playing} drawings for 60 messages, ${mostAtRest} at rest`, async () => {
            const { page, context, check } = await faceIn(session, { init: chosen(motion) });
            await page.clock.runFor(6000);
            let start = await counts(page);
            const messages = await streamTake(page, 1980);
            let end = await counts(page);
            const drawn = end.drawn - start.drawn;
            assert.equal(messages, 60);
            assert.ok(drawn <= playing && drawn >= playing / 3, `${drawn} drawings for ${messages} messages`);

            await page.clock.runFor(8000); // the sound stopped long ago: the fog is gone, the gate shut
            start = await counts(page);
            await page.clock.runFor(2000);
            end = await counts(page);
            const resting = end.drawn - start.drawn;
            assert.ok(resting >= leastAtRest && resting <= mostAtRest, `${resting} drawings in 2 s at rest`);
            if (mostAtRest === 0) assert.ok(end.frames - start.frames <= 1, 'and the loop sleeps');
            check();
            await context.close();
        });
    }

    for (const motion of ['calm', 'still']) {
        test(`${motion} draws nothing in a host that runs on silence`, async () => {
            const { page, context, check } = await faceIn(session, { init: chosen(motion) });
            await page.clock.runFor(6000);
            await streamSilence(page, 1000);
            const start = await counts(page);
            await streamSilence(page, 2000);
            const end = await counts(page);
            assert.equal(end.drawn - start.drawn, 0, 'no drawing for reports of silence');
            assert.ok(end.frames - start.frames <= 1, `${end.frames - start.frames} frames: the loop sleeps`);
            check();
            await context.close();
        });
    }

    test('Still makes no puffs while the gate is open', async () => {
        const { page, context, check } = await faceIn(session, { init: chosen('still') });
        await page.clock.runFor(6000);
        await streamTake(page, 1000);
        assert.equal(await page.evaluate(() => GateLite.scene.puffs), 0, 'no puffs');
        check();
        await context.close();
    });

    for (const motion of ['calm', 'still']) {
        test(`${motion}: every drawing, playing, stopping and at rest, leaves the pixels a whole redraw would`, async () => {
            const { page, context, check } = await faceIn(session, { init: chosen(motion) });
            await page.clock.runFor(3000);
            let compared = 0;
            for (let i = 0; i < 150; i++) {
                // the take for 100 frames of 16 ms (a report every other one), then its tail and rest
                if (i < 100 && i % 2 === 0)
                    await deliver(page, state({}, live(i % 36 < 6 ? 0.6 : 0.004, i % 36 < 6 ? 0 : 38)));
                const before = await counts(page);
                await page.clock.runFor(16);
                if ((await counts(page)).drawn === before.drawn) continue;
                compared += 1;
                assert.equal(await partialAgainstWhole(page), 0, `frame ${i}: only the changed parts redrawn`);
            }
            assert.ok(compared > 15, `drawings compared: ${compared}`);
            check();
            await context.close();
        });
    }
});
