// The preview's test sounds, made in node from the page scripts themselves: the take equals the
// renderer's demo sound sample for sample; the drum loop and pink noise follow their recipes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import vm from 'node:vm';
import { root } from '../../tools/page-server.mjs';
import { readFloatWav } from './support/wav.mjs';

const renderer = process.env.ZELVO_GATE || path.join(root, 'build/bin/zelvo-gate');

/** The page's sound scripts loaded into one fresh global, as the page loads them. */
function loadScripts() {
    const g = {};
    g.window = g;
    vm.createContext(g);
    for (const file of ['Shared/web/zelvo-audio.js', 'web/gate-take.js'])
        vm.runInContext(fs.readFileSync(path.join(root, file), 'utf8'), g, { filename: file });
    return g;
}

const page = loadScripts();
const makers = {
    take: (rate) => page.GateTake.samples(rate),
    loop: (rate) => page.Zelvo.sounds.drumLoop.samples(rate),
    pink: (rate) => page.Zelvo.sounds.pinkNoise.samples(rate),
};
const made = new Map();
/** Each sound made once per rate (they take a moment). */
function sound(name, rate) {
    const key = `${name}@${rate}`;
    if (!made.has(key)) made.set(key, makers[name](rate));
    return made.get(key);
}

function peakOf(...channels) {
    let peak = 0;
    for (const x of channels) for (const v of x) peak = Math.max(peak, Math.abs(v));
    return peak;
}

function rmsDb(x) {
    let sum = 0;
    for (const v of x) sum += v * v;
    return 10 * Math.log10(sum / x.length);
}

/** Normalised correlation of a and b over n samples from the given starts (a read round its end). */
function correlation(a, aStart, b, bStart, n) {
    let ab = 0, aa = 0, bb = 0;
    for (let i = 0; i < n; i++) {
        const x = a[(aStart + i) % a.length], y = b[bStart + i];
        ab += x * y; aa += x * x; bb += y * y;
    }
    return ab / Math.sqrt(aa * bb);
}

/** Power spectrum of x averaged over Hann-windowed frames of 2^bits samples (Welch). */
function powerSpectrum(x, bits) {
    const n = 1 << bits, power = new Float64Array(n / 2), re = new Float64Array(n), im = new Float64Array(n);
    let frames = 0;
    for (let start = 0; start + n <= x.length; start += n / 2, frames++) {
        for (let i = 0; i < n; i++) {
            re[i] = x[start + i] * (0.5 - 0.5 * Math.cos((2 * Math.PI * i) / n));
            im[i] = 0;
        }
        fft(re, im, bits);
        for (let k = 0; k < n / 2; k++) power[k] += re[k] * re[k] + im[k] * im[k];
    }
    return power.map((p) => p / frames);
}

function fft(re, im, bits) {
    const n = re.length;
    for (let i = 0; i < n; i++) {
        let j = 0;
        for (let b = 0; b < bits; b++) j |= ((i >> b) & 1) << (bits - 1 - b);
        if (j > i) { [re[i], re[j]] = [re[j], re[i]]; [im[i], im[j]] = [im[j], im[i]]; }
    }
    for (let size = 2; size <= n; size *= 2) {
        const step = (-2 * Math.PI) / size;
        for (let start = 0; start < n; start += size)
            for (let k = 0; k < size / 2; k++) {
                const c = Math.cos(step * k), s = Math.sin(step * k), a = start + k, b = a + size / 2;
                const tr = re[b] * c - im[b] * s, ti = re[b] * s + im[b] * c;
                re[b] = re[a] - tr; im[b] = im[a] - ti;
                re[a] += tr; im[a] += ti;
            }
    }
}

test('the noisy drum take equals the renderer\'s demo sound', async (t) => {
    assert.ok(fs.existsSync(renderer), `the renderer at ${renderer}`);
    for (const rate of [48000, 44100, 22051]) { // 22051: the kick at 1.5 s falls on half a sample
        await t.test(`${rate} Hz`, () => {
            const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zelvo-demo-'));
            try {
                execFileSync(renderer, ['demo', dir, '--rate', String(rate)], { stdio: 'pipe' });
                const wav = readFloatWav(path.join(dir, 'noisy-drum-take.wav'));
                assert.equal(wav.rate, rate);
                const ours = sound('take', rate);
                assert.equal(wav.channels.length, 2);
                for (let c = 0; c < 2; c++) {
                    assert.equal(ours[c].length, wav.channels[c].length);
                    let worst = 0, where = 0;
                    for (let i = 0; i < ours[c].length; i++) {
                        const d = Math.abs(ours[c][i] - wav.channels[c][i]);
                        if (d > worst) { worst = d; where = i; }
                    }
                    assert.ok(worst <= 1e-6, `channel ${c} differs by ${worst} at sample ${where}`);
                }
            } finally {
                fs.rmSync(dir, { recursive: true, force: true });
            }
        });
    }
});

test('lengths, stereo and determinism of every sound', async (t) => {
    const seconds = { take: 4.8, loop: (8 * 60) / 104, pink: 8 };
    for (const name of Object.keys(makers))
        for (const rate of [48000, 44100]) {
            await t.test(`${name} at ${rate} Hz`, () => {
                const [l, r] = sound(name, rate);
                for (const x of [l, r]) assert.equal(Object.prototype.toString.call(x), '[object Float32Array]');
                assert.equal(l.length, Math.round(seconds[name] * rate));
                assert.equal(r.length, l.length);
                const again = makers[name](rate);
                assert.deepEqual(again[0], l);
                assert.deepEqual(again[1], r);
                assert.ok(l.every(Number.isFinite) && r.every(Number.isFinite));
            });
        }
});

test('the drum loop: 0.7 peak, kicks where the pattern puts them', () => {
    const rate = 48000, beat = (60 / 104) * rate;
    const [l, r] = sound('loop', rate);
    assert.ok(Math.abs(peakOf(l, r) - 0.7) < 1e-6, `peak ${peakOf(l, r)}`);

    // The kick's own shape, matched against the middle of the sound at every quarter beat: it is
    // there at the kicks' beats and nowhere else (snares, hats and bass look nothing like it).
    const n = Math.round(0.15 * rate), kick = new Float64Array(n), mid = l.map((v, i) => (v + r[i]) / 2);
    for (let j = 0; j < n; j++) {
        const t = j / rate;
        kick[j] = Math.sin(2 * Math.PI * (45 * t + 3.6 * (1 - Math.exp(-t / 0.03)))) * Math.exp(-t / 0.2);
    }
    const kicks = [0, 1.5, 2, 4, 5.5, 6, 6.75];
    for (let q = 0; q < 32; q++) {
        const at = Math.round((q / 4) * beat), match = correlation(mid, at, kick, 0, n);
        if (kicks.includes(q / 4)) assert.ok(match > 0.85, `kick at beat ${q / 4}: ${match}`);
        else assert.ok(match < 0.5, `no kick at beat ${q / 4}: ${match}`);
    }

    // snares at beats 1, 3, 5 and 7 lean right (pan 0.1: left 0.9 of right) over a centred bed
    for (const b of [1, 3, 5, 7]) {
        const at = Math.round(b * beat) + Math.round(0.3 * rate), m = Math.round(0.01 * rate);
        const side = l.subarray(at, at + m).map((v, i) => v - r[at + i]);
        assert.ok(peakOf(side) > 0.002, `snare at beat ${b} is off centre`);
    }
});

test('pink noise: −18 dB RMS per channel, independent channels, −3 dB per octave, no short repeat', () => {
    const rate = 48000, [l, r] = sound('pink', rate);
    for (const x of [l, r]) assert.ok(Math.abs(rmsDb(x) + 18) < 0.01, `RMS ${rmsDb(x)} dB`);
    assert.ok(Math.abs(correlation(l, 0, r, 0, l.length)) < 0.02, 'left and right are independent');
    for (const lag of [10466, rate])
        assert.ok(Math.abs(correlation(l, 0, l, lag, l.length - lag)) < 0.05, `no repeat at ${lag} samples`);

    // density per hertz in octave bands from 100 Hz to 12.8 kHz falls about 3 dB per octave
    for (const x of [l, r]) {
        const bits = 13, spectrum = powerSpectrum(x, bits), hz = rate / (1 << bits), levels = [];
        for (let f = 100; f < 12800; f *= 2) {
            let sum = 0, count = 0;
            for (let k = Math.ceil(f / hz); k * hz < 2 * f; k++) { sum += spectrum[k]; count++; }
            levels.push(10 * Math.log10(sum / count));
        }
        const steps = levels.slice(1).map((v, i) => v - levels[i]);
        const slope = steps.reduce((a, b) => a + b) / steps.length;
        assert.ok(Math.abs(slope + 3) < 0.5, `slope ${slope.toFixed(2)} dB per octave`);
        for (const s of steps) assert.ok(Math.abs(s + 3) < 1.5, `octave step ${s.toFixed(2)} dB`);
    }
});
