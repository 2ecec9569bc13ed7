/*
 * The effect frame of the browser preview, the script twin of the plug-in's native frame. It runs in the
 * browser's audio thread: zelvoWorkletBase is turned into source text, joined with an effect's own
 * script and added as an audio worklet module, where calling it returns the frame's building blocks.
 *
 * The frame cleans the input, keeps an untouched copy lined up with the engine's output, glides mix,
 * output gain and bypass, hides delay changes behind a 10 ms S-shaped fade, silences and restarts a
 * broken engine, and posts meters. Each block the browser hands it (128 samples) is rendered whole.
 * Arithmetic on samples is in double precision; the delay lines store floats.
 *
 * An effect extends ZelvoProcessor, passes its settings declaration to the constructor and overrides
 * the hooks it needs: start, reset, latencyFor, changed, run (required), extra, after, other.
 *
 * Short names, as the native frame uses them: p the block's settings, fs the sample rate, lat the delay
 * the engine reports and the dry path applies, dpos the dry ring's position; inL and inR the cleaned
 * input; mix, gain and byp the glides of mix, output gain and bypass.
 */
function zelvoWorkletBase() {
    'use strict';

    const DRY_LENGTH = 131072; // a power of two: positions wrap with DRY_MASK
    const DRY_MASK = DRY_LENGTH - 1;
    const MAX_LATENCY = DRY_LENGTH - 4096;
    const INPUT_LIMIT = 64;
    const SMALLEST = 1e-20;
    const OUTPUT_LIMIT = 1e9;
    const LATENCY_FADE_SECONDS = 0.010;
    const GLIDE_SECONDS = 0.020;
    const GLIDE_SNAP = 1e-5;
    const METER_SAMPLES = 512;
    const FAULTS_REPORTED = 3;
    const NAN_TEXT = 'output was not a number';

    // Input as the engine sees it: NaN and denormal-sized values to 0, held to +-64.
    function clean(x) {
        if (!(Math.abs(x) >= SMALLEST)) return 0; // NaN too
        return x > INPUT_LIMIT ? INPUT_LIMIT : (x < -INPUT_LIMIT ? -INPUT_LIMIT : x);
    }

    // Times become sample counts by rounding to the nearest integer, halves up.
    function samplesOf(seconds, fs) {
        return Math.round(seconds * fs);
    }

    // Per-block factor of a one-pole glide with the given time constant.
    function glideFactor(n, fs, seconds) {
        return 1 - Math.exp(-n / (seconds * fs));
    }

    function glideTo(value, target, k) {
        const next = value + (target - value) * k;
        return Math.abs(target - next) < GLIDE_SNAP ? target : next;
    }

    // The frame's own settings; an effect declares its others the same way.
    function frameSettings() {
        return [
            { id: 'mix', kind: 'number', min: 0, max: 100, def: 100 },
            { id: 'out', kind: 'number', min: -48, max: 48, def: 0 },
            { id: 'bypass', kind: 'bool', def: false },
        ];
    }

    // A setting's new value from what arrived: a boolean is on only for true, a choice must be one of
    // its options, a number is held to its range; anything else keeps the previous value.
    function accept(spec, value, previous) {
        if (spec.kind === 'bool') return value === true;
        if (spec.kind === 'choice') return spec.options.includes(value) ? value : previous;
        if (typeof value !== 'number' || Number.isNaN(value)) return previous;
        return Math.min(spec.max, Math.max(spec.min, value));
    }

    function defaults(specs) {
        const p = {};
        for (const s of specs) p[s.id] = s.def;
        return p;
    }

    function freshSong() {
        return { bpm: 120, hasBpm: false, playing: false, hasPosition: false, ppq: 0, numerator: 4, denominator: 4 };
    }

    // The song as the preview tells it: a tempo between 1 and 2000 (exclusive) is taken, null clears it;
    // a finite position is taken, null clears it.
    function applySong(host, m) {
        if (m.bpm === null) { host.bpm = 120; host.hasBpm = false; }
        else if (typeof m.bpm === 'number' && m.bpm > 1 && m.bpm < 2000) { host.bpm = m.bpm; host.hasBpm = true; }
        if (typeof m.playing === 'boolean') host.playing = m.playing;
        if (m.ppq === null) { host.ppq = 0; host.hasPosition = false; }
        else if (typeof m.ppq === 'number' && Number.isFinite(m.ppq)) { host.ppq = m.ppq; host.hasPosition = true; }
    }

    function errorText(e) {
        return e && typeof e.message === 'string' ? e.message : String(e);
    }

    class ZelvoProcessor extends AudioWorkletProcessor {
        constructor(options, settings = []) {
            super(options);
            this.specs = frameSettings().concat(settings);
            this.p = defaults(this.specs);
            this.fs = sampleRate;
            this.host = freshSong();
            this.size = 0;
            this.grow(128);
            this.hasSide = false;
            this.lat = 0;
            this.byp = 0;
            this.mix = 1;
            this.gain = 1;
            this.gate = 1;
            this.told = false;   // the first "state" message has arrived
            this.started = false;
            this.wait = 0;
            this.dpos = 0;
            this.dryRingL = new Float32Array(DRY_LENGTH);
            this.dryRingR = new Float32Array(DRY_LENGTH);
            this.meter = { inPk: 0, outPk: 0, span: 0 };
            this.busyMs = 0;
            this.spanSeconds = 0;
            this.load = 0;
            this.overruns = 0;
            this.faults = 0;
            this.port.onmessage = (e) => this.onMessage(e.data);
            this.start();
            this.reset();
            this.changed();
        }

        // Hooks an effect overrides.
        start() {}
        reset() {}
        latencyFor() { return 0; }
        changed() {}
        run() { throw new Error('the effect has no run'); }
        extra() {}
        after() {}
        other() {}

        // Sub-block arrays sized for the largest block seen; the browser hands 128 samples.
        grow(n) {
            if (n <= this.size) return;
            this.size = n;
            for (const k of ['inL', 'inR', 'dryL', 'dryR', 'sideL', 'sideR']) this[k] = new Float64Array(n);
        }

        onMessage(m) {
            if (!m || typeof m !== 'object') return;
            if (m.type === 'state') this.takeState(m.state);
            else if (m.type === 'host') applySong(this.host, m);
            else this.other(m);
        }

        takeState(state) {
            if (state && typeof state === 'object')
                for (const s of this.specs)
                    if (Object.prototype.hasOwnProperty.call(state, s.id))
                        this.p[s.id] = accept(s, state[s.id], this.p[s.id]);
            if (!this.told) {
                // the first state starts at its settings, without gliding in
                this.mix = this.mixTarget();
                this.gain = this.gainTarget();
                this.byp = this.bypassTarget();
                this.told = true;
            }
            this.changed();
        }

        mixTarget() { return this.p.mix / 100; }
        gainTarget() { return Math.pow(10, this.p.out / 20); }
        bypassTarget() { return this.p.bypass ? 1 : 0; }

        clearDry() {
            this.dryRingL.fill(0);
            this.dryRingR.fill(0);
        }

        clampedLatency() {
            const l = Math.trunc(this.latencyFor());
            return l > MAX_LATENCY ? MAX_LATENCY : (l > 0 ? l : 0);
        }

        process(inputs, outputs) {
            const out = outputs[0] || [];
            const input = inputs[0] || [];
            const n = out.length ? out[0].length : (input.length ? input[0].length : 128);
            const t0 = Date.now();
            this.grow(n);
            try {
                this.render(input, inputs[1] || [], out, n);
            } catch (e) {
                this.passThrough(input, out, n);
                this.recover(errorText(e));
            }
            if (this.host.playing && this.host.hasPosition) this.host.ppq += n / this.fs * this.host.bpm / 60;
            this.measure(Date.now() - t0, n);
            this.meter.span += n;
            if (this.told && this.meter.span >= METER_SAMPLES) this.postMeter();
            return true;
        }

        // Reads the block's input, cleaned, into inL and inR (a mono block on both sides) and the side chain.
        readInput(input, side, n) {
            const l = input[0], r = input[1] || l;
            let peak = this.meter.inPk;
            for (let i = 0; i < n; ++i) {
                const a = l ? clean(l[i]) : 0, b = r ? clean(r[i]) : 0;
                this.inL[i] = a;
                this.inR[i] = b;
                peak = Math.max(peak, Math.abs(a), Math.abs(b));
            }
            this.meter.inPk = peak;
            this.hasSide = side.length > 0;
            const sl = side[0], sr = side[1] || sl;
            for (let i = 0; i < n; ++i) {
                this.sideL[i] = sl ? clean(sl[i]) : 0;
                this.sideR[i] = sr ? clean(sr[i]) : 0;
            }
        }

        // A change of delay fades the output down, switches, waits until sound has come back through the
        // emptied delay, then fades up. The first block takes its delay at once. Returns [g0, g1].
        latencyFade(n) {
            const want = this.clampedLatency();
            const step = n / (this.fs * LATENCY_FADE_SECONDS);
            const g0 = this.gate;
            let waiting = false;
            if (this.wait > 0) {
                this.wait -= n;
                waiting = this.wait > 0;
            }
            let g1;
            if (want === this.lat) g1 = waiting ? Math.max(0, g0 - step) : Math.min(1, g0 + step);
            else if (this.started && g0 !== 0) g1 = Math.max(0, g0 - step);
            else {
                this.lat = want;
                this.wait = this.started ? want : 0;
                this.reset();
                this.clearDry();
                g1 = this.started ? 0 : 1;
            }
            this.gate = g1;
            this.started = true;
            return [g0, g1];
        }

        alignDry(n) {
            const lat = this.lat;
            for (let i = 0; i < n; ++i) {
                const w = (this.dpos + i) & DRY_MASK;
                this.dryRingL[w] = this.inL[i];
                this.dryRingR[w] = this.inR[i];
                const r = (this.dpos + i - lat) & DRY_MASK;
                this.dryL[i] = this.dryRingL[r];
                this.dryR[i] = this.dryRingR[r];
            }
            this.dpos = (this.dpos + n) & DRY_MASK;
        }

        render(input, side, out, n) {
            this.readInput(input, side, n);
            const [g0, g1] = this.latencyFade(n);
            this.alignDry(n);
            this.run(this.inL, this.inR, n);
            const k = glideFactor(n, this.fs, GLIDE_SECONDS);
            const m0 = this.mix, a0 = this.gain, b0 = this.byp;
            this.mix = glideTo(m0, this.mixTarget(), k);
            this.gain = glideTo(a0, this.gainTarget(), k);
            this.byp = glideTo(b0, this.bypassTarget(), k);
            const broken = this.write(out, n, [m0, this.mix], [a0, this.gain], [b0, this.byp], [g0, g1]);
            if (broken) this.recover(NAN_TEXT);
            this.after(out[0] || this.inL, out[1] || out[0] || this.inR, n);
        }

        // The output, blending the engine's sound with the untouched signal; a sample that fails the
        // check is silenced on both sides. Returns whether any failed.
        write(out, n, [m0, m1], [a0, a1], [b0, b1], [g0, g1]) {
            const left = out[0], right = out[1];
            let broken = false, peak = this.meter.outPk;
            for (let i = 0; i < n; ++i) {
                const t = (i + 1) / n;
                const b = b0 + (b1 - b0) * t;
                const w = (m0 + (m1 - m0) * t) * (1 - b); // wet share
                const a = a0 + (a1 - a0) * t;             // output gain
                const G = a + b * (1 - a);                // bypass also fades the output gain out
                const s = g0 + (g1 - g0) * t;
                const S = (3 - 2 * s) * s * s;            // smooth step: no corner, so no click
                let l = (this.dryL[i] + w * (this.inL[i] - this.dryL[i])) * G * S;
                let r = (this.dryR[i] + w * (this.inR[i] - this.dryR[i])) * G * S;
                if (!(Math.abs(l) < OUTPUT_LIMIT && Math.abs(r) < OUTPUT_LIMIT)) {
                    l = r = 0;
                    broken = true;
                }
                if (left) left[i] = l;
                if (right) right[i] = r;
                peak = Math.max(peak, Math.abs(l), Math.abs(r));
            }
            this.meter.outPk = peak;
            return broken;
        }

        // After an error thrown while rendering, the block's output is the cleaned input.
        passThrough(input, out, n) {
            const l = input[0], r = input[1] || l;
            for (let i = 0; i < n; ++i) {
                if (out[0]) out[0][i] = l ? clean(l[i]) : 0;
                if (out[1]) out[1][i] = r ? clean(r[i]) : 0;
            }
        }

        // A broken engine restarts clean and the frame carries on; the page hears of the first few faults.
        recover(text) {
            try {
                this.reset();
            } catch (e) {
                // the clean start of the next block sets the engine up again
            }
            this.clearDry();
            if (!Number.isFinite(this.mix)) this.mix = 1;
            if (!Number.isFinite(this.gain)) this.gain = 1;
            if (!Number.isFinite(this.byp)) this.byp = 0;
            this.faults += 1;
            if (this.faults <= FAULTS_REPORTED) this.port.postMessage({ type: 'fault', message: text });
        }

        // Processing time over audio time, with a millisecond clock summed over a second of audio; a block
        // that takes its own duration (rounded up) plus 1 ms is an overrun.
        measure(ms, n) {
            if (ms >= Math.ceil(n / this.fs * 1000) + 1) this.overruns += 1;
            this.busyMs += ms;
            this.spanSeconds += n / this.fs;
            if (this.spanSeconds >= 1) {
                this.load = this.busyMs / 1000 / this.spanSeconds;
                this.busyMs = 0;
                this.spanSeconds = 0;
            }
        }

        postMeter() {
            const m = {
                type: 'meter', inPk: this.meter.inPk, outPk: this.meter.outPk, latency: this.lat,
                load: this.load, overruns: this.overruns, span: this.meter.span,
            };
            this.meter.inPk = this.meter.outPk = this.meter.span = 0;
            this.extra(m);
            this.port.postMessage(m);
        }
    }

    return { ZelvoProcessor, clean, samplesOf, glideFactor, frameSettings, accept, NL: 0.11512925464970229,
             LN: 8.685889638065035, MAX_LATENCY, NAN_TEXT };
}
