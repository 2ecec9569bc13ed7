// The gate face's own preview sound, "Noisy drum take": 8 beats of 0.6 s with kicks, snares and toms,
// scaled to a 0.7 peak, over hiss and 50 Hz hum. The renderer's "demo" command makes the same sound
// sample for sample, so the noise is drawn in the same order: one value per snare sample in beat
// order, then per sample the left hiss and the right hiss.
//   GateTake.samples(rate) -> [left, right] Float32Arrays (pure; needs only Zelvo.synth)
//   GateTake.buffer(ctx)   -> an AudioBuffer at the context's rate, for the preview's custom sound "take"
var GateTake = (function () {
    "use strict";

    const TWO_PI = 6.283185307179586;
    const BEAT = 0.6, BEATS = 8, SEED = 4242;
    const HIT_PEAK = 0.7, HISS = 0.0045, HUM = 0.0028, HUM_HZ = 50;

    // A sine falling from about 161 Hz to 48 Hz.
    function kick(t) {
        const cycles = 48 * t + 3.4 * (1 - Math.exp(-t / 0.03));
        return Math.sin(TWO_PI * cycles) * Math.exp(-t / 0.16);
    }

    // Noise smoothed by one pole (each step moves 0.6 of the way) over a 185 Hz body.
    function snare(next) {
        let smoothed = 0;
        return function (t) {
            smoothed += (next() - smoothed) * 0.6;
            return 0.9 * (0.6 * smoothed * Math.exp(-t / 0.09) + 0.5 * Math.sin(TWO_PI * 185 * t) * Math.exp(-t / 0.06));
        };
    }

    // A sine starting 30 % above f and settling on it.
    function tom(f) {
        return function (t) {
            const cycles = f * t + 0.012 * f * (1 - Math.exp(-t / 0.04));
            return 0.8 * Math.sin(TWO_PI * cycles) * Math.exp(-t / 0.22);
        };
    }

    function samples(rate) {
        const synth = window.Zelvo.synth, next = synth.noise(SEED);
        const b = synth.bed(BEATS * BEAT, rate, true);
        [0, 2.5, 4, 5.5].forEach(function (beat) { synth.addHit(b, beat * BEAT, 0.9, 0.0006, 0, kick); });
        [1, 3, 5].forEach(function (beat) { synth.addHit(b, beat * BEAT, 0.6, 0.0005, 0.08, snare(next)); });
        [[7, 165, -0.3], [7.33, 125, 0], [7.66, 92, 0.3]].forEach(function (h) {
            synth.addHit(b, h[0] * BEAT, 1.1, 0.0008, h[2], tom(h[1]));
        });
        const k = synth.scaleTo(b, HIT_PEAK), n = b.l.length;
        const left = new Float32Array(n), right = new Float32Array(n);
        for (let i = 0; i < n; i++) {
            const hum = HUM * Math.sin(TWO_PI * HUM_HZ * i / rate);
            const hissL = HISS * next();
            const hissR = HISS * next();
            left[i] = b.l[i] * k + hissL + hum;
            right[i] = b.r[i] * k + hissR + hum;
        }
        return [left, right];
    }

    function buffer(ctx) { return window.Zelvo.synth.toBuffer(ctx, samples(ctx.sampleRate)); }

    return { samples: samples, buffer: buffer };
})();
