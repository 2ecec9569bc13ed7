// The preview's gate processor (web/gate-dsp.js on the frame of Shared/web/zelvo-worklet.js), run in node
// from the module text the page adds: sample by sample against the native engine (through the built
// renderer), and its own behaviour as a worklet: settings, meters, song, faults.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { gateModuleText, loadProcessor, pageFunctions, renderSignal } from './support/worklet-host.mjs';
import { readFloatWav, writeFloatWav } from './support/wav.mjs';
import { root } from '../../tools/page-server.mjs';

const renderer = process.env.ZELVO_GATE || path.join(root, 'build/bin/zelvo-gate');
const moduleText = gateModuleText();

function newGate(rate = 48000) {
    return loadProcessor('zelvo-gate', moduleText, rate);
}

// A few seconds that make the gate open and close many times: decaying tones of several pitches and
// pans over low noise, and a tone whose level swings around the default threshold (hysteresis at work).
function testSignal(rate, seconds = 4) {
    const n = Math.round(rate * seconds), L = new Float32Array(n), R = new Float32Array(n);
    let seed = 4242;
    const noise = () => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 1073741823 - 1; };
    for (let i = 0; i < n; ++i) { L[i] = 0.002 * noise(); R[i] = 0.002 * noise(); }
    for (let i = Math.round(2.8 * rate); i < Math.round(3.3 * rate); ++i) {
        const t = i / rate, a = 0.05 * Math.exp(0.7 * Math.sin(2 * Math.PI * 9 * t)) * Math.sin(2 * Math.PI * 400 * t);
        L[i] += a;
        R[i] += 0.8 * a;
    }
    const hits = [ // start s, Hz, decay s, left, right
        [0.1, 220, 0.08, 0.7, 0.2], [0.5, 90, 0.1, 0.3, 0.9], [0.9, 660, 0.05, 0.6, 0.5], [1.3, 55, 0.12, 0.5, 0.5],
        [1.75, 1500, 0.04, 0.4, 0.1], [2.1, 330, 0.06, 0.1, 0.4], [2.5, 120, 0.09, 0.5, 0.6], [3.4, 3000, 0.05, 0.3, 0.3]];
    for (const [t0, f, decay, gl, gr] of hits)
        for (let i = Math.round(t0 * rate); i < n; ++i) {
            const t = i / rate - t0, v = Math.sin(2 * Math.PI * f * t) * Math.exp(-t / decay);
            L[i] += gl * v;
            R[i] += gr * v;
        }
    return [L, R];
}

// One table of settings for both sides: the script's state object, and the renderer's --full text.
function nativeText(settings) {
    const text = (k, v) => (k === 'mode' ? v[0].toUpperCase() + v.slice(1) : typeof v === 'boolean' ? (v ? 'on' : 'off') : v);
    return Object.entries(settings).map(([k, v]) => `${k}=${text(k, v)}`).join(',');
}

describe('the script gate renders what the native engine renders', () => {
    let dir;
    before(() => { dir = fs.mkdtempSync(path.join(os.tmpdir(), 'gate-dsp-')); });
    after(() => fs.rmSync(dir, { recursive: true, force: true }));

    // The native side: the real plug-in processor in host blocks of 128, its look-ahead delay kept in.
    function renderNative(rate, input, settings) {
        const inFile = path.join(dir, `in-${rate}.wav`), outFile = path.join(dir, 'out.wav');
        if (!fs.existsSync(inFile)) writeFloatWav(inFile, rate, input);
        const args = ['render', inFile, outFile, '--block', '128'];
        const full = nativeText(settings);
        if (full) args.push('--full', full);
        const told = execFileSync(renderer, args, { encoding: 'utf8' });
        const out = readFloatWav(outFile);
        assert.equal(out.rate, rate);
        return { channels: out.channels, latency: Number(/latency\s+(\d+) samples/.exec(told)[1]) };
    }

    // The script side: the state posted before the first block, as the page does before sound starts.
    function renderScript(rate, input, settings) {
        const gate = newGate(rate);
        gate.post({ type: 'state', state: settings });
        const channels = renderSignal(gate, input[0], input[1]);
        const meters = gate.sent.filter((m) => m.type === 'meter');
        return { channels, gate, flips: meters.at(-1).flips };
    }

    function largestDifference(a, b, shift = 0) {
        let largest = 0;
        for (let c = 0; c < 2; ++c)
            for (let i = 0; i + shift < a[c].length && i < b[c].length; ++i)
                largest = Math.max(largest, Math.abs(a[c][i + shift] - b[c][i]));
        return largest;
    }

    const steady = [
        { name: 'the product\'s defaults', settings: {} },
        { name: 'an expander with both key filters and half link',
          settings: { mode: 'expander', threshold: -30, ratio: 3, knee: 10, keyhp: 150, keylp: 4000, link: 50 } },
        { name: 'a ducker with a slow attack and short hold',
          settings: { mode: 'duck', threshold: -20, range: 20, attack: 5, release: 300, hold: 20 } },
        { name: 'mix, output gain, 5 ms look-ahead, wide hysteresis, no link',
          settings: { mix: 60, out: -6, look: 5, hyst: 8, link: 0 } },
        { name: 'key listen through the key filters', settings: { listen: true, keyhp: 400, keylp: 2500 } },
    ];

    describe('at 48 kHz, where every time is a whole number of samples, to float rounding', () => {
        const input = testSignal(48000);
        for (const c of steady)
            test(c.name, () => {
                const native = renderNative(48000, input, c.settings);
                const script = renderScript(48000, input, c.settings);
                assert.equal(script.gate.processor.lat, native.latency);
                assert.ok(script.flips >= 10, `the gate opened and closed only ${script.flips} times`);
                const d = largestDifference(script.channels, native.channels);
                assert.ok(d < 1e-6, `largest difference ${d}`);
                // the comparison means something: the output is not the (delayed) input
                const lat = native.latency;
                assert.ok(largestDifference(native.channels, input.map((x) => x.subarray(0, x.length - lat)), lat) > 0.005);
            });
    });

    describe('at 44.1 kHz, where the script rounds halves up and the native engine halves to even', () => {
        const input = testSignal(44100);

        // The 5 ms window is 221 samples in the script (220.5 rounded up), 220 natively; the hold count is
        // one shorter to match, so a gate that holds longer than the window closes on the same sample.
        test('the one-sample longer window is made up by the hold: the same output', () => {
            for (const c of steady.slice(0, 3)) {
                const script = renderScript(44100, input, c.settings);
                const p = script.gate.processor;
                if (c.settings.mode !== 'expander') assert.equal(p.holdN, Math.round((c.settings.hold ?? 60) * 44.1) - 221 + 88);
                const d = largestDifference(script.channels, renderNative(44100, input, c.settings).channels);
                assert.ok(d < 1e-6, `${c.name}: largest difference ${d}`);
            }
        });

        // Where the window or the look-ahead matters, the script's gain is at most one attack step plus one
        // release step from the native gain, sample for sample of the sound that both let through.
        const differing = [
            { name: 'no hold and no look-ahead: the script closes one sample later', script: { look: 0, hold: 0 },
              native: { look: 0, hold: 1 }, latencies: [0, 0] },
            { name: 'a 5 ms look-ahead: 221 samples of latency in the script, 220 natively',
              script: { look: 5, attack: 5 }, native: { look: 5, attack: 5 }, latencies: [221, 220] },
        ];
        for (const c of differing)
            test(c.name, () => {
                const native = renderNative(44100, input, c.native);
                const script = renderScript(44100, input, c.script);
                const p = script.gate.processor;
                assert.deepEqual([p.lat, native.latency], c.latencies);
                const shift = p.lat - native.latency, step = p.stepA + (1 - p.kDown);
                let differs = 0;
                for (let ch = 0; ch < 2; ++ch)
                    for (let i = 0; i < native.channels[ch].length - shift; ++i) {
                        const d = Math.abs(script.channels[ch][i + shift] - native.channels[ch][i]);
                        const x = Math.abs(input[ch][i - native.latency] ?? 0);
                        assert.ok(d <= x * step + 1e-6, `channel ${ch} sample ${i}: ${d} for input ${x}`);
                        if (d > 1e-6) differs += 1;
                    }
                assert.ok(differs > 0, 'the rounding made no difference at all: the case tests nothing');
            });
    });
});

describe('the processor as a worklet', () => {
    const silence = () => [new Float32Array(128), new Float32Array(128)];

    test('settings are checked on arrival', () => {
        const cases = [ // setting, value sent, value kept (the previous value is the default)
            ['threshold', -30, -30], ['threshold', -200, -80], ['threshold', 5, 0], ['threshold', '−10', -26],
            ['threshold', NaN, -26], ['threshold', null, -26], ['threshold', Infinity, 0], ['hold', 0, 0],
            ['hold', -1, 0], ['hold', 2500, 2000], ['mix', 150, 100], ['out', -60, -48], ['out', 60, 48],
            ['mode', 'duck', 'duck'], ['mode', 'Duck', 'gate'], ['mode', 2, 'gate'], ['mode', 'expander', 'expander'],
            ['ext', true, true], ['ext', 1, false], ['ext', 'true', false], ['listen', true, true],
            ['bypass', true, true], ['bypass', 1, false],
        ];
        for (const [key, sent, kept] of cases) {
            const gate = newGate();
            gate.post({ type: 'state', state: { [key]: sent } });
            assert.equal(gate.processor.p[key], kept, `${key} = ${String(sent)}`);
        }
        const gate = newGate();
        gate.post({ type: 'state', state: { threshold: -40, unknown: 3 } });
        gate.post({ type: 'state', state: { range: 20 } });
        assert.equal(gate.processor.p.threshold, -40, 'a setting not sent keeps its value');
        assert.equal(gate.processor.p.unknown, undefined);
    });

    test('the first state sets mix, output gain and bypass at once; later ones glide', () => {
        const gate = newGate();
        gate.render(silence()); // blocks before any state run at the defaults
        gate.post({ type: 'state', state: { mix: 50, out: -6, bypass: true } });
        const p = gate.processor;
        assert.deepEqual([p.mix, p.gain, p.byp], [0.5, Math.pow(10, -6 / 20), 1]);
        gate.post({ type: 'state', state: { mix: 100, out: 0, bypass: false } });
        gate.render(silence());
        assert.ok(p.mix > 0.5 && p.mix < 1 && p.byp > 0 && p.byp < 1, 'the second state glides');
    });

    test('meters: none before the first state, then at least 512 samples apart, all fields present', () => {
        const gate = newGate();
        for (let k = 0; k < 20; ++k) gate.render(silence());
        assert.equal(gate.sent.length, 0);
        gate.post({ type: 'state', state: {} });
        const tone = () => [0, 1].map(() => Float32Array.from({ length: 128 }, (_, i) => 0.5 * Math.sin(i / 5)));
        for (let k = 0; k < 40; ++k) gate.render(tone());
        const meters = gate.sent.filter((m) => m.type === 'meter');
        assert.ok(meters.length >= 8);
        for (const m of meters.slice(1)) assert.ok(m.span >= 512 && m.span < 512 + 128, `span ${m.span}`);
        const last = meters.at(-1);
        for (const k of ['inPk', 'outPk', 'latency', 'load', 'overruns', 'span', 'red', 'redMin', 'key', 'open', 'flips', 'ext'])
            assert.equal(typeof last[k], 'number', k);
        assert.equal(last.sr, undefined);
        assert.equal(last.live, undefined);
        assert.equal(last.latency, 96);
        assert.ok(Math.abs(last.inPk - 0.5) < 1e-3 && last.open === 1 && last.key > 0.49);
    });

    test('the report restarts after each meter message', () => {
        const gate = newGate();
        gate.post({ type: 'state', state: {} });
        const loud = () => [0, 1].map(() => new Float32Array(128).fill(0.5));
        for (let k = 0; k < 8; ++k) gate.render(loud());
        for (let k = 0; k < 150; ++k) gate.render(silence()); // 0.4 s: past hold and release
        const meters = gate.sent.filter((m) => m.type === 'meter');
        assert.ok(meters[0].key >= 0.5 && meters[0].red > 39, 'the opening from the floor is reported');
        const quiet = meters.at(-1);
        assert.equal(quiet.key, 0, 'the key peak restarts at 0');
        assert.ok(quiet.red > 39.9 && quiet.redMin > 39.9, 'lowest and highest gain restart at the current gain');
    });

    test('host messages set the preview\'s own song', () => {
        const gate = newGate();
        const song = () => gate.processor.host;
        assert.deepEqual([song().bpm, song().hasBpm, song().playing], [120, false, false]);
        const tempos = [[1, 120, false], [2000, 120, false], [1.5, 1.5, true], [1999, 1999, true], [0, 1999, true],
                        [-5, 1999, true], ['90', 1999, true], [null, 120, false], [90, 90, true]];
        for (const [bpm, kept, has] of tempos) {
            gate.post({ type: 'host', bpm });
            assert.deepEqual([song().bpm, song().hasBpm], [kept, has], `bpm ${bpm}`);
        }
        gate.post({ type: 'host', playing: true, ppq: 0 });
        for (let k = 0; k < 375; ++k) gate.render(silence()); // one second at 48 kHz: 1.5 beats at 90
        assert.ok(Math.abs(song().ppq - 1.5) < 1e-9, `ppq ${song().ppq}`);
        gate.post({ type: 'host', playing: false });
        gate.render(silence());
        assert.ok(Math.abs(song().ppq - 1.5) < 1e-9, 'a stopped song stays put');
        gate.post({ type: 'host', ppq: null });
        assert.deepEqual([song().ppq, song().hasPosition, song().bpm], [0, false, 90]);
        gate.post({ type: 'host', ppq: Infinity });
        assert.equal(song().hasPosition, false);
    });

    test('an error thrown while rendering: cleaned input out, a clean restart, three fault messages at most', () => {
        const gate = newGate();
        gate.post({ type: 'state', state: { look: 0 } });
        const p = gate.processor, run = p.run;
        p.run = () => { throw new Error('engine broke'); };
        const input = [Float32Array.from({ length: 128 }, (_, i) => (i === 3 ? NaN : i === 4 ? 100 : 0.25)),
                       new Float32Array(128).fill(-0.5)];
        for (let k = 0; k < 5; ++k) {
            p.fresh = false;
            const [l, r] = gate.render(input);
            assert.deepEqual([l[0], l[3], l[4], r[0]], [0.25, 0, 64, -0.5]);
            assert.equal(p.fresh, true, 'the engine was reset');
        }
        const faults = gate.sent.filter((m) => m.type === 'fault');
        assert.deepEqual(faults, Array(3).fill({ type: 'fault', message: 'engine broke' }));
        p.run = run;
        gate.render(silence());
        assert.equal(p.fresh, false, 'the next block renders normally');
    });

    test('an output that is not a number is silenced and the engine restarts', () => {
        const gate = newGate();
        gate.post({ type: 'state', state: { look: 0, threshold: -80 } });
        const p = gate.processor, run = p.run;
        const loud = () => [0, 1].map(() => new Float32Array(128).fill(0.5));
        for (let k = 0; k < 4; ++k) gate.render(loud());
        p.run = function (L, R, n) { run.call(this, L, R, n); R[7] = NaN; L[9] = 1e10; };
        const [l, r] = gate.render(loud());
        assert.deepEqual([l[7], r[7], l[9], r[9]], [0, 0, 0, 0], 'both sides of a broken sample are silenced');
        assert.ok(Math.abs(l[8] - 0.5) < 1e-6 && Math.abs(r[10] - 0.5) < 1e-6, 'the other samples pass');
        assert.equal(p.fresh, true);
        assert.deepEqual(gate.sent.filter((m) => m.type === 'fault'), [{ type: 'fault', message: 'output was not a number' }]);
        p.run = run;
        const [l2] = gate.render(loud());
        assert.ok(l2.every(Number.isFinite));
    });

    test('a change of look-ahead fades down, waits for sound through the new delay, fades up', () => {
        const gate = newGate();
        gate.post({ type: 'state', state: { threshold: -80, look: 2 } });
        const steady = () => [0, 1].map(() => new Float32Array(128).fill(0.5));
        for (let k = 0; k < 20; ++k) gate.render(steady());
        gate.post({ type: 'state', state: { look: 5 } });
        const peaks = [];
        for (let k = 0; k < 20; ++k) peaks.push(Math.max(...gate.render(steady())[0].map(Math.abs)));
        // 10 ms down in four blocks (steps of 128 / 480); the switch; 240 samples of wait; then up again
        assert.ok(peaks[0] < 0.5 && peaks[1] < peaks[0] && peaks[2] < peaks[1] && peaks[3] < peaks[2], peaks.join());
        assert.deepEqual(peaks.slice(4, 6), [0, 0], 'the switch, then silence while sound comes through');
        assert.ok(peaks[6] > 0 && Math.abs(peaks[19] - 0.5) < 1e-6, peaks.join());
        assert.equal(gate.processor.lat, 240);
    });

    test('the side chain is the key when "ext" is on and a side input is connected', () => {
        const quiet = () => [0, 1].map(() => new Float32Array(128).fill(0.001));
        const loud = () => [0, 1].map(() => new Float32Array(128).fill(0.5));
        const cases = [ // ext, side connected, output level after a while, report "ext"
            [true, true, 0.001, 1], [true, false, 0.00001, 0], [false, true, 0.00001, 0]];
        for (const [ext, side, level, reported] of cases) {
            const gate = newGate();
            gate.post({ type: 'state', state: { ext, look: 0 } });
            let out;
            for (let k = 0; k < 40; ++k) out = gate.render(quiet(), side ? loud() : []);
            assert.ok(Math.abs(out[0][127] - level) < 1e-7, `ext ${ext}, side ${side}: ${out[0][127]}`);
            assert.equal(gate.sent.at(-1).ext, reported);
        }
    });

    test('each file defines only its own top-level functions', () => {
        const frame = pageFunctions(['Shared/web/zelvo-worklet.js']);
        const gate = pageFunctions(['web/gate-dsp.js']);
        assert.deepEqual(Object.keys(frame), ['zelvoWorkletBase']);
        assert.deepEqual(Object.keys(gate).sort(), ['zelvoGateMath', 'zelvoGateWorklet']);
        const math = gate.zelvoGateMath();
        assert.deepEqual([...math.modes.map((m) => m.name)], ['Gate', 'Expander', 'Duck']);
        // the static curves: defaults, -40 dB in and out of an expander, a ducker under a loud key
        const s = { mode: 'expander', threshold: -26, ratio: 2, knee: 6, range: 40 };
        assert.equal(math.reductionDb(-40, s), 14);
        assert.equal(math.reductionDb(-26, s), 0.75);
        assert.equal(math.reductionDb(-23, s), 0);
        assert.equal(math.reductionDb(-120, s), 40);
        assert.equal(math.reductionDb(-10, { ...s, mode: 'duck' }), 40);
        assert.equal(math.reductionDb(-30, { ...s, mode: 'gate' }), 40);
    });
});
