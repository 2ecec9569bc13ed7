// The gate's module text as the page adds it, from a data address, in Chromium's real audio worklet: it
// loads, renders the same samples as node's stand-in of the worklet scope, and posts meters once told
// its state. Served over http and opened from disk.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import fs from 'node:fs';
import { pathToFileURL } from 'node:url';
import { launchChromium, openPage } from './support/chromium.mjs';
import { assemblePage, servePage, root } from '../../tools/page-server.mjs';
import { gateModuleText, loadProcessor, renderSignal } from './support/worklet-host.mjs';

const fixtures = [path.join(root, 'tests/page/fixtures/gate-worklet')];
const RATE = 48000, FRAMES = 48000;

// Tone bursts that open the gate, with quiet gaps where it shuts, made the same way in node and the page.
function burst(rate, frames, side) {
    const x = new Float32Array(frames);
    for (let i = 0; i < frames; ++i) {
        const t = i / rate, phase = t % 0.5;
        x[i] = (phase < 0.08 ? 0.5 : 0.003) * Math.sin(2 * Math.PI * (side ? 330 : 220) * t);
    }
    return x;
}

// In the page: an offline context renders the burst through the gate; the state is posted part way.
async function renderInChromium(page) {
    return page.evaluate(async ({ RATE, FRAMES, burstText }) => {
        const burst = new Function(`return ${burstText}`)();
        const text = '(' + zelvoGateWorklet + ')(' + zelvoWorkletBase + ', ' + zelvoGateMath + ');';
        const ctx = new OfflineAudioContext(2, FRAMES, RATE);
        await ctx.audioWorklet.addModule('data:text/javascript;charset=utf-8,' + encodeURIComponent(text));
        const node = new AudioWorkletNode(ctx, 'zelvo-gate', {
            numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [2], channelCount: 2, channelCountMode: 'explicit',
        });
        const messages = [];
        node.port.onmessage = (e) => messages.push(e.data);
        const buffer = ctx.createBuffer(2, FRAMES, RATE);
        buffer.copyToChannel(burst(RATE, FRAMES, 0), 0);
        buffer.copyToChannel(burst(RATE, FRAMES, 1), 1);
        const source = new AudioBufferSourceNode(ctx, { buffer });
        source.connect(node).connect(ctx.destination);
        source.start(0);
        ctx.suspend(0.25).then(() => { node.port.postMessage({ type: 'state', state: {} }); ctx.resume(); });
        const out = await ctx.startRendering();
        // the worklet's messages cross to this thread after the rendering: waited for, up to 30 s
        for (let k = 0; k < 600 && !messages.some((m) => m.type === 'meter'); ++k)
            await new Promise((r) => setTimeout(r, 50));
        return { left: Array.from(out.getChannelData(0)), right: Array.from(out.getChannelData(1)), messages };
    }, { RATE, FRAMES, burstText: burst.toString() });
}

function renderInNode() {
    const gate = loadProcessor('zelvo-gate', gateModuleText(), RATE);
    return renderSignal(gate, burst(RATE, FRAMES, 0), burst(RATE, FRAMES, 1)); // the defaults, as in the page
}

async function check(url) {
    const browser = await launchChromium();
    try {
        const { page, errors } = await openPage(browser, url);
        const got = await renderInChromium(page);
        const [left, right] = renderInNode();
        let largest = 0;
        for (let i = 0; i < FRAMES; ++i)
            largest = Math.max(largest, Math.abs(got.left[i] - left[i]), Math.abs(got.right[i] - right[i]));
        assert.ok(largest < 1e-6, `Chromium and node differ by up to ${largest}`);
        const peak = (a, from, to) => a.slice(from, to).reduce((m, x) => Math.max(m, Math.abs(x)), 0);
        assert.ok(peak(got.left, 1000, 3800) > 0.4, 'a burst passes');
        assert.ok(peak(got.left, 0.42 * RATE, 0.5 * RATE) < 1e-4, 'the gap is shut');
        const meters = got.messages.filter((m) => m.type === 'meter');
        assert.ok(meters.length > 0, 'meters follow the state message');
        assert.equal(meters[0].latency, 96);
        assert.deepEqual(errors, []);
    } finally {
        await browser.close();
    }
}

test('the gate runs as an audio worklet from a data address, over http', async () => {
    const server = await servePage(fixtures);
    try {
        await check(server.url + 'worklet.html');
    } finally {
        await server.close();
    }
});

test('the gate runs as an audio worklet from a data address, opened from disk', async () => {
    const dir = assemblePage(fixtures);
    try {
        await check(pathToFileURL(path.join(dir, 'worklet.html')).href);
    } finally {
        fs.rmSync(dir, { recursive: true, force: true });
    }
});
