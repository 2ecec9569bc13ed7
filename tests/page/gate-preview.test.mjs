// The product's page played in Chromium with a real audio context, as a visitor to the preview hears it:
// the take through the script engine, the meters and the portcullis following it, Stop, and files.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchChromium, openPage, audioFlags } from './support/chromium.mjs';
import { servePage } from '../../tools/page-server.mjs';

let server, browser;
before(async () => { server = await servePage(); browser = await launchChromium(audioFlags); });
after(async () => { await browser?.close(); await server?.close(); });

const designWindow = { width: 916, height: 576 };

// what the page posts to the processor, recorded once the engine exists
const recordPosts = () => {
    const port = GateLite.face.preview.node.port, post = port.postMessage.bind(port);
    window.__posted = [];
    port.postMessage = (m) => { window.__posted.push(JSON.parse(JSON.stringify(m))); post(m); };
};

test('?play&rate=44100 plays the take at 44.1 kHz; meters and scene follow; Stop stops the song and the audio', async () => {
    const { page, context, errors } = await openPage(browser, server.url + '?play&rate=44100', { viewport: designWindow });
    await page.waitForFunction(() => document.getElementById('status').textContent !== 'Press Play', null, { timeout: 60000 });
    assert.equal(await page.locator('#status').textContent(), 'Noisy drum take \u00b7 44.1 kHz');
    assert.equal(await page.locator('#play').textContent(), 'Stop');
    assert.equal(await page.evaluate(() => GateLite.face.preview.ctx.sampleRate), 44100);

    // the take's hits open the gate and its hiss shuts it: the portcullis moves both ways, the meters read
    await page.waitForFunction(() => {
        const d = GateLite.face.disp;
        window.__lifts = window.__lifts || { lo: 1, hi: 0 };
        window.__lifts.lo = Math.min(window.__lifts.lo, d.lift);
        window.__lifts.hi = Math.max(window.__lifts.hi, d.lift);
        return window.__lifts.hi > 0.8 && window.__lifts.lo < 0.2 && GateLite.face.active;
    }, null, { timeout: 60000, polling: 16 });
    assert.notEqual(await page.locator('#nIn').textContent(), '\u2014');
    assert.notEqual(await page.locator('#nGr').textContent(), '\u2014');
    assert.ok(await page.evaluate(() => GateLite.scene.puffs) > 0, 'fog has poured out under the portcullis');

    // the knobs reach the script engine
    await page.evaluate(recordPosts);
    await page.evaluate(() => GateLite.kit.set('range', 12));
    const state = (await page.evaluate(() => window.__posted)).find((m) => m.type === 'state');
    assert.equal(state.state.range, 12);
    assert.equal(state.state.mode, 'gate');
    assert.equal(state.state.bypass, false);

    // a fault the processor recovered from is told in the status line
    await page.evaluate(() => GateLite.face.preview.node.port.onmessage({ data: { type: 'fault', message: 'output was not a number' } }));
    assert.equal(await page.locator('#status').textContent(), 'Audio engine recovered: output was not a number');

    await page.click('#play');
    assert.equal(await page.locator('#status').textContent(), 'Audio idle');
    assert.equal(await page.locator('#play').textContent(), 'Play');
    assert.deepEqual((await page.evaluate(() => window.__posted)).at(-1), { type: 'host', playing: false });
    await page.waitForFunction(() => !GateLite.face.active && document.getElementById('nGr').textContent === '\u2014');
    // and the audio stops working: its context is suspended, not left to process silence
    await page.waitForFunction(() => GateLite.face.preview.ctx.state === 'suspended');
    assert.deepEqual(errors, []);
    await context.close();
});

test('a rate outside 8000 to 192000 is ignored', async () => {
    const { page, context } = await openPage(browser, server.url + '?play&rate=4000', { viewport: designWindow });
    await page.waitForFunction(() => / kHz$/.test(document.getElementById('status').textContent), null, { timeout: 60000 });
    const rate = await page.evaluate(() => GateLite.face.preview.ctx.sampleRate);
    assert.notEqual(rate, 4000);
    assert.equal(await page.locator('#status').textContent(), `Noisy drum take \u00b7 ${(rate / 1000).toFixed(1)} kHz`);
    await context.close();
});

test('"Audio file…" before any file opens the picker; a file that is not audio says so', async () => {
    const { page, context } = await openPage(browser, server.url, { viewport: designWindow });
    const chooser = page.waitForEvent('filechooser');
    await page.selectOption('#source', 'file');
    const picker = await chooser;
    assert.equal(await page.evaluate(() => !!(GateLite.face.preview.playing)), false, 'nothing plays yet');
    await picker.setFiles({ name: 'notes.wav', mimeType: 'audio/wav', buffer: Buffer.from('not a sound at all') });
    await page.waitForFunction(() => document.getElementById('status').textContent === 'That file could not be read as audio',
                               null, { timeout: 30000 });
    await context.close();
});
