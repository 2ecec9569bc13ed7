// The preview's audio engine in Debian's Chromium with a real audio context: the test page
// (fixtures/preview) runs Zelvo.preview with a pass-through processor that echoes what it is told and
// reports its input peaks, or with the real gate processor.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchChromium, openPage, audioFlags } from './support/chromium.mjs';
import { servePage, assemblePage, root } from '../../tools/page-server.mjs';
import { writeFloatWav } from './support/wav.mjs';

const fixture = path.join(root, 'tests/page/fixtures/preview');
const backendDouble = path.join(root, 'tests/page/support/backend-double.js');
const wait = { timeout: 15000 };
let server, browser, defaultRate;

before(async () => {
    server = await servePage([fixture]);
    browser = await launchChromium(audioFlags);
    const { page, context } = await openPage(browser, server.url + 'preview.html');
    defaultRate = await page.evaluate(async () => {
        const ctx = new AudioContext();
        const rate = ctx.sampleRate;
        await ctx.close();
        return rate;
    });
    await context.close();
});

after(async () => {
    await browser?.close();
    await server?.close();
});

/** The test page at `base` with the address query; `hosted` puts the plug-in's bridge double in first. */
async function open(query = '', { hosted = false, base = server.url } = {}) {
    const { page, context, errors } = await openPage(browser, base + 'preview.html' + query,
                                                     { init: hosted ? { path: backendDouble } : undefined });
    return { page, errors, close: () => context.close() };
}

const kHz = (rate) => `${(rate / 1000).toFixed(1)} kHz`;
const status = (page) => page.textContent('#status');
const waitStatus = (page, text) => page.waitForFunction((t) => document.getElementById('status').textContent === t, text, wait);

/** Waits until the processor has echoed a "host" message equal to `m` after the first `since` echoes. */
function waitHost(page, m, since = 0) {
    return page.waitForFunction(([m, since]) => window.__got.slice(since).some((d) =>
        d.type === 'echo' && JSON.stringify(d.m) === JSON.stringify(m)), [m, since], wait);
}

/** Waits for a meter report passing `check` (a function source run on the report d). */
function waitMeter(page, check) {
    return page.waitForFunction((check) => window.__meter && new Function('d', 'return ' + check)(window.__meter), check, wait);
}

async function button(page) {
    return page.$eval('#play', (b) => ({ text: b.textContent, on: b.classList.contains('on') }));
}

test('start and stop: the rate query, the status, the play button and the song', async (t) => {
    const cases = [
        { query: '?rate=44100', rate: 44100 },
        { query: '?rate=22050', rate: 22050 },
        { query: '?rate=5000', rate: null },
        { query: '?rate=200000', rate: null },
        { query: '?rate=fast', rate: null },
    ];
    for (const c of cases) {
        await t.test(c.query, async () => {
            const { page, errors, close } = await open(c.query);
            const rate = c.rate || defaultRate;
            await page.click('#play');
            await waitStatus(page, `Drum loop · ${kHz(rate)}`);
            assert.equal(await page.evaluate(() => preview.ctx.sampleRate), rate);
            assert.deepEqual(await button(page), { text: 'Stop', on: true });
            await waitHost(page, { type: 'host', playing: true, ppq: 0 });
            await waitMeter(page, 'd.inPk > 0.05 && d.channels === 2');
            assert.deepEqual(await page.evaluate(() => [preview.playing, __ready, __taps]), [true, 1, 1]);

            await page.click('#play');
            assert.equal(await status(page), 'Audio idle');
            assert.deepEqual(await button(page), { text: 'Play', on: false });
            assert.equal(await page.evaluate(() => preview.playing), false);
            await waitHost(page, { type: 'host', playing: false });
            // stopped, the engine does no work: its context is suspended until Play resumes it
            await page.waitForFunction(() => preview.ctx.state === 'suspended', null, wait);
            const stoppedAt = await page.evaluate(() => [preview.ctx.currentTime, window.__meters]);

            // starting again starts the song at its beginning again, on the same engine, running again
            const since = await page.evaluate(() => __got.length);
            await page.click('#play');
            await waitHost(page, { type: 'host', playing: true, ppq: 0 }, since);
            assert.deepEqual(await page.evaluate(() => [preview.playing, __ready, __taps, preview.ctx.state]),
                             [true, 1, 2, 'running']);
            await page.waitForFunction(([t, n]) => preview.ctx.currentTime > t && window.__meters > n, stoppedAt, wait);
            assert.deepEqual(errors, []);
            await close();
        });
    }
});

test('the source menu: each sound under its label, one source at a time, a custom side-chain', async () => {
    const { page, errors, close } = await open('?rate=48000');
    await page.click('#play');
    await waitStatus(page, 'Drum loop · 48.0 kHz');

    for (const [value, label] of [['pink', 'Pink noise'], ['take', 'Noisy drum take'], ['loop', 'Drum loop']]) {
        await page.selectOption('#source', value);
        await waitStatus(page, `${label} · 48.0 kHz`);
        assert.equal(await page.evaluate(() => preview.sources.length), 1);
    }

    // main and side start together: the side-chain input hears the key tone, the main input only
    // the 0.25 main tone (the loop before it is gone)
    await page.selectOption('#source', 'duo');
    await waitStatus(page, 'Tone with key · 48.0 kHz');
    await page.evaluate(() => { __meter = null; });
    await waitMeter(page, 'Math.abs(d.inPk - 0.25) < 0.01 && Math.abs(d.sidePk - 0.5) < 0.01');
    assert.equal(await page.evaluate(() => preview.sources.length), 2);
    assert.equal(await page.evaluate(() => __taps), 5);

    // custom sounds are made once and kept
    const same = await page.evaluate(async () => {
        const first = preview.sources[0].buffer;
        await preview.start();
        return preview.sources[0].buffer === first;
    });
    assert.ok(same);

    // stopped, a new choice waits for Play
    await page.click('#play');
    await page.selectOption('#source', 'pink');
    await page.waitForTimeout(300);
    assert.equal(await page.evaluate(() => preview.playing), false);
    assert.equal(await status(page), 'Audio idle');
    assert.deepEqual(errors, []);
    await close();
});

test('a sound chosen while the first Play is still starting is the one that plays', async (t) => {
    // [menu value chosen at once after Play, status once started]
    const cases = [['pink', 'Pink noise'], ['take', 'Noisy drum take'], ['loop', 'Drum loop']];
    for (const [value, label] of cases) {
        await t.test(value, async () => {
            const { page, errors, close } = await open('?rate=48000');
            await page.$eval('#source', (s) => { s.value = 'duo'; });
            // in one go, so the engine is surely still being made when the menu changes
            await page.evaluate((v) => {
                document.getElementById('play').click();
                const menu = document.getElementById('source');
                menu.value = v;
                menu.dispatchEvent(new Event('change'));
            }, value);
            await waitStatus(page, `${label} · 48.0 kHz`);
            assert.deepEqual(await page.evaluate(() => [preview.playing, preview.sources.length,
                                                        __statusLog.filter((s) => s.startsWith('Tone'))]),
                             [true, 1, []], 'only the sound the menu shows has played');
            assert.deepEqual(errors, []);
            await close();
        });
    }
});

test('"Audio file…" before any file opens the picker and plays nothing', async (t) => {
    // [way, whether it makes the engine ready for the file: Play does, the menu alone does not]
    const ways = [
        ['Play with "Audio file…" chosen', true, async (page) => {
            await page.$eval('#source', (s) => { s.value = 'file'; });
            await page.click('#play');
        }],
        ['choosing "Audio file…" in the menu', false, async (page) => {
            await page.focus('#source');
            await page.keyboard.press('End'); // a real key press: the picker needs a user gesture
        }],
    ];
    for (const [name, ready, act] of ways) {
        await t.test(name, async () => {
            const { page, errors, close } = await open();
            const chooser = page.waitForEvent('filechooser', wait);
            await act(page);
            await chooser;
            assert.equal(await page.$eval('#source', (s) => s.value), 'file');
            assert.equal(await page.evaluate(() => preview.playing), false);
            // an engine made ready for the file does no work while the picker is open
            if (ready) await page.waitForFunction(() => preview.ctx && preview.ctx.state === 'suspended', null, wait);
            else assert.equal(await page.evaluate(() => preview.ctx), null);
            assert.equal(await status(page), 'Press Play');
            assert.deepEqual(await button(page), { text: 'Play', on: false });
            assert.deepEqual(errors, []);
            await close();
        });
    }
});

test('audio files: junk is refused, a WAV plays under its name, the picker is cleared', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zelvo-preview-'));
    const tone = new Float32Array(24000).map((v, i) => 0.5 * Math.sin((2 * Math.PI * 441 * i) / 48000));
    writeFloatWav(path.join(dir, 'tone.wav'), 48000, [tone, tone]);
    fs.writeFileSync(path.join(dir, 'junk.wav'), Buffer.from('RIFF, but not really an audio file at all'));
    const { page, errors, close } = await open('?rate=48000');
    try {
        await page.setInputFiles('#audioFile', path.join(dir, 'junk.wav'));
        await waitStatus(page, 'That file could not be read as audio');
        assert.ok((await page.evaluate(() => __statusLog)).includes('Reading junk.wav…'));
        assert.equal(await page.evaluate(() => preview.playing), false);
        assert.equal(await page.$eval('#audioFile', (f) => f.value), '');

        for (const round of [1, 2]) { // the same file can be picked again
            await page.evaluate(() => { __meter = null; });
            await page.setInputFiles('#audioFile', path.join(dir, 'tone.wav'));
            await waitStatus(page, 'tone.wav · 48.0 kHz');
            assert.equal(await page.$eval('#source', (s) => s.value), 'file');
            assert.equal(await page.$eval('#audioFile', (f) => f.value), '', `cleared after pick ${round}`);
            await waitMeter(page, 'Math.abs(d.inPk - 0.5) < 0.01');
        }

        // once a file is loaded, Play with "Audio file…" plays it again
        await page.click('#play');
        await page.click('#play');
        await waitStatus(page, 'tone.wav · 48.0 kHz');
        assert.deepEqual(errors, []);
    } finally {
        await close();
        fs.rmSync(dir, { recursive: true, force: true });
    }
});

test('the monitor: the slider glides the gain, −60 is silence, the live input mutes it first', async () => {
    const { page, errors, close } = await open();
    const slide = (db) => page.$eval('#monitor', (m, db) => {
        m.value = String(db);
        m.dispatchEvent(new Event('input', { bubbles: true }));
    }, db);
    const waitGain = (g) => page.waitForFunction((g) => Math.abs(preview.monitor.gain.value - g) < 1e-4, g, wait);

    await page.click('#play');
    await waitStatus(page, `Drum loop · ${kHz(defaultRate)}`);
    assert.ok(Math.abs(await page.evaluate(() => preview.monitor.gain.value) - 10 ** (-10 / 20)) < 1e-6);
    await slide(-20);
    await waitGain(0.1);
    await slide(0);
    await waitGain(1);
    await slide(-60);
    await waitGain(0);

    await slide(-6);
    await waitGain(10 ** (-6 / 20));
    await page.selectOption('#source', 'input');
    await waitStatus(page, `Live input · monitor muted · ${kHz(defaultRate)}`);
    assert.equal(await page.$eval('#monitor', (m) => m.value), '-60');
    assert.equal(await page.evaluate(() => preview.monitor.gain.value), 0);
    const settings = await page.evaluate(() => preview.stream.getAudioTracks()[0].getSettings());
    assert.deepEqual([settings.echoCancellation, settings.noiseSuppression, settings.autoGainControl], [false, false, false]);
    const tracks = await page.evaluate(() => (window.__tracks = preview.stream.getTracks()).length);
    assert.ok(tracks > 0);

    await slide(-20); // heard once the user raises the monitor
    await waitGain(0.1);
    await page.click('#play');
    assert.deepEqual(await page.evaluate(() => [preview.stream, __tracks.map((k) => k.readyState)]),
                     [null, Array(tracks).fill('ended')]);
    assert.deepEqual(errors, []);
    await close();
});

test('a processor that does not load: the error in the status line, the engine stopped', async () => {
    const { page, close } = await open('?bad');
    await page.click('#play');
    await page.waitForFunction(() => /^Audio could not start: ./.test(document.getElementById('status').textContent), null, wait);
    assert.deepEqual(await button(page), { text: 'Play', on: false });
    assert.deepEqual(await page.evaluate(() => [preview.playing, preview.node, __ready]), [false, null, 0]);
    await close();
});

test('opened from disk, the real gate processor loads and reports', async () => {
    const dir = assemblePage([fixture]);
    const { page, errors, close } = await open('?gate&rate=44100', { base: 'file://' + dir + '/' });
    try {
        await page.selectOption('#source', 'take');
        await page.click('#play');
        await waitStatus(page, 'Noisy drum take · 44.1 kHz');
        await page.evaluate(() => preview.post({ type: 'state', state: { threshold: -30 } }));
        await waitMeter(page, 'd.inPk > 0.05');
        assert.deepEqual(errors, []);
    } finally {
        await close();
        fs.rmSync(dir, { recursive: true, force: true });
    }
});

test('inside the plug-in: the substitute talks to the plug-in instead', async () => {
    const { page, errors, close } = await open('', { hosted: true });
    await page.waitForFunction(() => __ready === 1, null, wait);
    assert.deepEqual(await page.evaluate(() => [QZHost.active, __readyAfterReturn, preview.ctx.sampleRate, preview.node, preview.playing]),
                     [true, true, 48000, null, false]);

    // settings go to the face, anything else to the plug-in's engine as a "msg"
    await page.evaluate(() => {
        preview.post({ type: 'state', state: { threshold: -30, bypass: true } });
        preview.post({ type: 'probe', data: new Float32Array([0.5, -1]) });
    });
    assert.deepEqual(await page.evaluate(() => [__states, __sent]), [
        [{ threshold: -30, bypass: true }],
        [{ id: 'qz', message: { t: 'msg', v: { type: 'probe', data: [0.5, -1] } } }],
    ]);
    await page.evaluate(() => preview.feed({ type: 'meter', inPk: 0.25 }));
    assert.deepEqual(await page.evaluate(() => __meter), { type: 'meter', inPk: 0.25 });

    // nothing of the browser's audio runs
    await page.evaluate(() => Promise.all([preview.ensure(), preview.start(), preview.loadFile(new Blob([]))]));
    await page.click('#play');
    assert.deepEqual(await page.evaluate(() => [preview.playing, preview.node, __taps, __got.length]), [false, null, 0, 0]);
    assert.equal(await status(page), 'Press Play');
    assert.deepEqual(errors, []);
    await close();
});
